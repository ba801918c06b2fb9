#pragma once
// Helpers that the input checks, the stage and the workflow share: messages
// on one line, and the files that belong to a data file.

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace cli {

// Text on one line: line breaks become "; ", tabs and repeated blanks one blank.
[[nodiscard]] std::string OneLine(const std::string& text);

// A failure's description on one line.
[[nodiscard]] std::string HostMessage(const std::exception& e);

// The system's words for the last failure of a call.
[[nodiscard]] std::string Errno();

// The data file and the files that belong to it: a Shapefile's parts, a
// raster's world file and metadata, a GeoPackage's journal.
[[nodiscard]] std::vector<std::filesystem::path> Companions(const std::filesystem::path& file);

}  // namespace cli

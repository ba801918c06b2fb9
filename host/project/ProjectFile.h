#pragma once
// The project file: the map document on disk, as JSON. It holds the layers
// with their data sources (path and layer name), kinds, names, visibility and
// renderers; the map units, XY tolerance and view extent; and the stream of
// typed values of every persisting extension under its persistence identifier.
//
// Reading opens the data sources it names (nothing else: a path names a file
// or folder, a layer name a layer in it) and never writes to them. Relative
// paths resolve against the project file's folder; on writing, sources inside
// that folder are written relative to it.

#include <string>
#include <utility>
#include <vector>

#include "host/framework/IProjectFile.h"

namespace host {

// The JSON project file. Read and Write are the format itself (the command
// line and the generators use them directly); an application takes one as its
// IProjectFile.
class ProjectFile final : public IProjectFile {
public:
    // FileError naming the file and what is wrong when it cannot be read, is not
    // JSON, or holds values of the wrong type. A missing or unreadable data
    // source is not an error: its layer is a BrokenLayer, with a warning.
    [[nodiscard]] static ProjectContents Read(const std::string& path);
    // Writes beside the file, then renames over it: a failure (SaveFailed)
    // leaves any earlier file as it was.
    static void Write(const std::string& path, const Map& map,
                      const std::vector<std::pair<std::string, VariantStream>>& streams);

    [[nodiscard]] ProjectContents ReadProject(const std::string& path) const override { return Read(path); }
    void WriteProject(const std::string& path, const Map& map,
                      const std::vector<std::pair<std::string, VariantStream>>& streams) const override {
        Write(path, map, streams);
    }
};

}  // namespace host

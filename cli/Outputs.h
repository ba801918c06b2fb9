#pragma once
// What a run leaves for other programs besides the data: each result layer's
// look kept in its file, the way a GIS keeps a layer's default style (roads
// with their ditch flow arrows, culverts in classes of the sediment they
// receive, streams blue), and where the results are.

#include <filesystem>

#include "host/framework/Application.h"

namespace cli {

// Writes the styles of the roads, culverts and streams the workflow used:
// into the layer_styles table of a GeoPackage, or as .qml and .sld files
// beside any other file (when no such file is there). takeDefault: the
// styles become the layers' default ones (the run's own copies); otherwise
// only where a layer has none, and no files are put beside the data (the
// user's own files, edited in place). CliError when a file cannot take them.
void StyleOutputs(host::Application& app, bool takeDefault);

// The distance-to-streams raster the analysis wrote (empty: none).
[[nodiscard]] std::filesystem::path DistanceRasterPath(host::Application& app);

}  // namespace cli

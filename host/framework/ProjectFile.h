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

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data/SpatialReference.h"
#include "host/framework/VariantStream.h"
#include "host/map/ILayer.h"

namespace host {

class Map;

struct ProjectContents {
    std::vector<LayerPtr> Layers;  // in map order; a layer that could not be opened is a BrokenLayer
    Units MapUnits = Units::Unknown;
    double XYTolerance = 0.001;
    std::optional<Envelope> Extent;
    std::vector<std::pair<std::string, VariantStream>> Streams;  // by persistence identifier
    std::vector<std::string> Warnings;                           // one per layer that could not be opened
};

class ProjectFile {
public:
    // FileError naming the file and what is wrong when it cannot be read, is not
    // JSON, or holds values of the wrong type. A missing or unreadable data
    // source is not an error: its layer is a BrokenLayer, with a warning.
    [[nodiscard]] static ProjectContents Read(const std::string& path);
    // Writes beside the file, then renames over it: a failure (SaveFailed)
    // leaves any earlier file as it was.
    static void Write(const std::string& path, const Map& map,
                      const std::vector<std::pair<std::string, VariantStream>>& streams);
};

}  // namespace host

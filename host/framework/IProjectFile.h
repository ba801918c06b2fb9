#pragma once
// The map document on disk, as the application reads and writes it. The
// format (host/project's ProjectFile) is given to the application by whoever
// makes it, so the framework itself needs no file library.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data/SpatialReference.h"
#include "host/framework/VariantStream.h"
#include "host/geometry/Geometry.h"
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

class IProjectFile {
public:
    virtual ~IProjectFile() = default;
    // The document's layers, settings and extension streams; FileError when the
    // file is not a readable project.
    [[nodiscard]] virtual ProjectContents ReadProject(const std::string& path) const = 0;
    // Atomic: a failure (SaveFailed) leaves any earlier file as it was.
    virtual void WriteProject(const std::string& path, const Map& map,
                              const std::vector<std::pair<std::string, VariantStream>>& streams) const = 0;
};

}  // namespace host

#pragma once
// The desktop's own map tools, hosted like any other tool by the command
// host: select features by click and by box, identify, pan, zoom in and out,
// and the full-extent command. A click hits every feature whose symbol, as
// drawn, lies under it (or within a few pixels). They work through the host's interfaces (the
// display's transformation and not-XOR drawing for the rubber band); only the
// pan preview and the identify results reach the desktop, through the
// services given at registration.

#include <functional>
#include <string>
#include <vector>

#include "host/framework/ClassRegistry.h"
#include "host/geometry/Geometry.h"

namespace app {

class MapCanvas;

inline constexpr const char* kSelectToolProgID = "Desktop.SelectFeatures";
inline constexpr const char* kIdentifyToolProgID = "Desktop.Identify";
inline constexpr const char* kPanToolProgID = "Desktop.Pan";
inline constexpr const char* kZoomInToolProgID = "Desktop.ZoomIn";
inline constexpr const char* kZoomOutToolProgID = "Desktop.ZoomOut";
inline constexpr const char* kFullExtentProgID = "Desktop.FullExtent";

// One identified feature or raster cell.
struct IdentifyItem {
    std::string Layer;
    std::string Title;  // "OBJECTID 12", or the cell value
    std::vector<std::pair<std::string, std::string>> Attributes;
    host::Geometry Shape;  // the feature's shape, or the cell's outline
};

struct DesktopServices {
    MapCanvas* Canvas = nullptr;
    std::function<void(const std::vector<IdentifyItem>&)> ShowIdentify;
};

// Registers the tools above; the services must outlive every object created.
void RegisterStandardTools(host::ClassRegistry& registry, DesktopServices* services);

// The ProgIDs of the standard tools and commands, in toolbar order.
[[nodiscard]] std::vector<std::string> StandardToolProgIDs();

}  // namespace app

#pragma once
// A view of the map on a screen display: its extent, and redraws, whole or by
// drawing phase. Every redraw asked for is logged.

#include <memory>
#include <optional>
#include <vector>

#include "host/map/ILayer.h"
#include "host/map/IScreenDisplay.h"

namespace host {

// Drawing phases of a view (host codes; combine with |).
enum class ViewPhase : int {
    None = 0,
    Background = 1,
    Geography = 2,
    GeoSelection = 4,
    Graphics = 8,
    GraphicSelection = 16,
    Foreground = 32,
    All = 63,
};
[[nodiscard]] constexpr ViewPhase operator|(ViewPhase a, ViewPhase b) {
    return static_cast<ViewPhase>(static_cast<int>(a) | static_cast<int>(b));
}
[[nodiscard]] constexpr bool HasPhase(ViewPhase set, ViewPhase phase) {
    return (static_cast<int>(set) & static_cast<int>(phase)) != 0;
}

struct RefreshRecord {
    bool Full = false;                 // Refresh(): everything
    ViewPhase Phase = ViewPhase::All;  // PartialRefresh: the phases
    LayerPtr Layer;                    // PartialRefresh: the layer, or none for every layer
    std::optional<Envelope> Area;      // PartialRefresh: the area, or none for the whole view
};

class IActiveView {
public:
    virtual ~IActiveView() = default;
    [[nodiscard]] virtual ScreenDisplayPtr ScreenDisplay() const = 0;
    // The extent shown (the asked extent fitted to the device).
    [[nodiscard]] virtual Envelope Extent() const = 0;
    virtual void SetExtent(const Envelope& extent) = 0;
    [[nodiscard]] virtual Envelope FullExtent() const = 0;
    virtual void Refresh() = 0;
    virtual void PartialRefresh(ViewPhase phase, const LayerPtr& layer, const Envelope* area) = 0;

    [[nodiscard]] virtual const std::vector<RefreshRecord>& RefreshLog() const = 0;
    virtual void ClearRefreshLog() = 0;
};
using ActiveViewPtr = std::shared_ptr<IActiveView>;

}  // namespace host

#pragma once
// The legend: for every layer of the map what its symbols mean, read from the
// layers' renderers (one symbol, unique values, the culverts' sediment
// classes) and rasters (their colour ramp from the lowest to the highest
// value). The layers panel shows it as swatches beside the layers; the map
// and the exported picture show it of the visible layers in a box in the
// bottom-right corner.

#include <QIcon>
#include <QPainter>
#include <QRect>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/map/Symbol.h"

namespace host {
class ILayer;
class IMap;
class Raster;
}  // namespace host

namespace app {

struct LegendEntry {
    enum class Swatch { Symbol, RasterRamp };
    Swatch Kind = Swatch::Symbol;
    host::Symbol Symbol;  // Symbol swatches
    std::string Label;    // empty: the layer's only symbol, named by the layer
    friend bool operator==(const LegendEntry&, const LegendEntry&) = default;
};

struct LegendGroup {
    const host::ILayer* Layer = nullptr;  // which layer (compared, never followed)
    std::string Name;                     // the layer's name
    std::string Title;                    // what the entries show; empty for one symbol
    bool Visible = true;                  // the layer and the groups around it are drawn
    int Depth = 0;                        // inside how many group layers
    std::vector<LegendEntry> Entries;     // none for a group layer
    friend bool operator==(const LegendGroup&, const LegendGroup&) = default;
};

struct Legend {
    std::vector<LegendGroup> Groups;   // the map's layers, top first, groups opened
    [[nodiscard]] bool Empty() const;  // nothing visible to show
    [[nodiscard]] const LegendGroup* Find(const host::ILayer* layer) const;
    friend bool operator==(const Legend&, const Legend&) = default;
};

// The lowest and highest value of a raster as drawn; nothing when it has none.
using RasterRange = std::function<std::optional<std::pair<double, double>>(const host::Raster&)>;

[[nodiscard]] Legend BuildLegend(const host::IMap& map, const RasterRange& range);

// The text of a raster's value range, with decimals fitting its size.
[[nodiscard]] std::string RangeLabel(double lo, double hi);

void PaintSwatch(QPainter& painter, const QRectF& box, const LegendEntry& entry);
[[nodiscard]] QIcon SwatchIcon(const LegendEntry& entry, int size = 16);

// The legend of the visible layers, in a box in the bottom-right corner of
// the area; returns the box (empty when there is nothing to show).
QRect PaintLegend(QPainter& painter, const QRect& area, const Legend& legend);

}  // namespace app

#pragma once
// What the map shows over its layers, on the screen and in the exported
// picture alike: the legend (bottom right), a scale bar (bottom left) and a
// north arrow (top right; the map is never rotated, so north is up).

#include <QPainter>
#include <QRect>
#include <string>

#include "app/Legend.h"
#include "host/data/SpatialReference.h"

namespace app {

struct DecorationOptions {
    bool ShowLegend = true;
    bool ShowScaleBar = true;
    bool ShowNorthArrow = true;
};

// "metres", "feet", "decimal degrees", ... ("unknown units" for none).
[[nodiscard]] std::string UnitName(host::Units units);
// "m", "ft", "°", ... ("map units" for none).
[[nodiscard]] std::string UnitSymbol(host::Units units);

struct ScaleBarLength {
    double Pixels = 0.0;  // the bar's length on the device
    std::string Label;    // what it stands for, e.g. "500 m", "2 km", "1 mi"
};
// The longest round length (1, 2 or 5 times a power of ten, in the unit that
// reads best: m or km, ft or mi, ...) that fits in maxPixels at the
// resolution (map units per pixel).
[[nodiscard]] ScaleBarLength ChooseScaleBar(double unitsPerPixel, host::Units units, int maxPixels);

void PaintScaleBar(QPainter& painter, const QRect& area, double unitsPerPixel, host::Units units);
void PaintNorthArrow(QPainter& painter, const QRect& area);

// Everything the options ask for, over a map drawn into the area.
void PaintDecorations(QPainter& painter, const QRect& area, double unitsPerPixel, host::Units units,
                      const Legend& legend, const DecorationOptions& options);

}  // namespace app

#include "app/MapDecorations.h"

#include <fmt/format.h>

#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace app {

namespace {

// The largest 1, 2 or 5 times a power of ten not above x (x > 0).
double RoundDown(double x) {
    const double p = std::pow(10.0, std::floor(std::log10(x)));
    for (double m : {5.0, 2.0, 1.0}) {
        if (m * p <= x * (1 + 1e-12)) return m * p;
    }
    return p;
}

std::string Number(double v) { return fmt::format("{:g}", v); }

}  // namespace

std::string UnitName(host::Units units) {
    switch (units) {
        case host::Units::Inches:
            return "inches";
        case host::Units::Points:
            return "points";
        case host::Units::Feet:
            return "feet";
        case host::Units::Yards:
            return "yards";
        case host::Units::Miles:
            return "miles";
        case host::Units::NauticalMiles:
            return "nautical miles";
        case host::Units::Millimeters:
            return "millimetres";
        case host::Units::Centimeters:
            return "centimetres";
        case host::Units::Meters:
            return "metres";
        case host::Units::Kilometers:
            return "kilometres";
        case host::Units::DecimalDegrees:
            return "decimal degrees";
        case host::Units::Decimeters:
            return "decimetres";
        case host::Units::Unknown:
            break;
    }
    return "unknown units";
}

std::string UnitSymbol(host::Units units) {
    switch (units) {
        case host::Units::Inches:
            return "in";
        case host::Units::Points:
            return "pt";
        case host::Units::Feet:
            return "ft";
        case host::Units::Yards:
            return "yd";
        case host::Units::Miles:
            return "mi";
        case host::Units::NauticalMiles:
            return "nmi";
        case host::Units::Millimeters:
            return "mm";
        case host::Units::Centimeters:
            return "cm";
        case host::Units::Meters:
            return "m";
        case host::Units::Kilometers:
            return "km";
        case host::Units::DecimalDegrees:
            return "\u00B0";
        case host::Units::Decimeters:
            return "dm";
        case host::Units::Unknown:
            break;
    }
    return "map units";
}

ScaleBarLength ChooseScaleBar(double unitsPerPixel, host::Units units, int maxPixels) {
    if (!(unitsPerPixel > 0) || maxPixels <= 0 || !std::isfinite(unitsPerPixel)) return {};
    const double most = unitsPerPixel * maxPixels;  // in map units
    // Lengths are chosen in a reading unit: `per` map units make one of it.
    struct Reading {
        double Per;
        const char* Symbol;
    };
    const auto choose = [&](std::initializer_list<Reading> readings) {
        // The largest reading unit of which at least one fits.
        Reading use = *readings.begin();
        for (const Reading& r : readings) {
            if (most >= r.Per) use = r;
        }
        const double length = RoundDown(most / use.Per);
        return ScaleBarLength{length * use.Per / unitsPerPixel, Number(length) + " " + use.Symbol};
    };
    switch (units) {
        case host::Units::Millimeters:
            return choose({{1000.0, "m"}, {1000.0 * 1000.0, "km"}});
        case host::Units::Centimeters:
            return choose({{100.0, "m"}, {100.0 * 1000.0, "km"}});
        case host::Units::Decimeters:
            return choose({{10.0, "m"}, {10.0 * 1000.0, "km"}});
        case host::Units::Meters:
            return choose({{1.0, "m"}, {1000.0, "km"}});
        case host::Units::Kilometers:
            return choose({{0.001, "m"}, {1.0, "km"}});
        case host::Units::Inches:
            return choose({{12.0, "ft"}, {12.0 * 5280.0, "mi"}});
        case host::Units::Feet:
            return choose({{1.0, "ft"}, {5280.0, "mi"}});
        case host::Units::Yards:
            return choose({{1.0 / 3.0, "ft"}, {1760.0, "mi"}});
        case host::Units::Miles:
            return choose({{1.0 / 5280.0, "ft"}, {1.0, "mi"}});
        case host::Units::NauticalMiles:
            return choose({{1.0, "nmi"}});
        case host::Units::DecimalDegrees: {
            const double length = RoundDown(most);
            return {length / unitsPerPixel, Number(length) + "\u00B0"};
        }
        case host::Units::Points:
        case host::Units::Unknown:
            break;
    }
    const double length = RoundDown(most);
    return {length / unitsPerPixel, Number(length) + " map units"};
}

void PaintScaleBar(QPainter& painter, const QRect& area, double unitsPerPixel, host::Units units) {
    const ScaleBarLength bar = ChooseScaleBar(unitsPerPixel, units, std::clamp(area.width() / 4, 40, 260));
    if (bar.Pixels < 1.0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont font = painter.font();
    font.setPointSizeF(8.5);
    painter.setFont(font);
    const QFontMetrics fm(font);
    const QString label = QString::fromStdString(bar.Label);
    const int textHeight = fm.height();
    const double left = area.left() + 16, barHeight = 6;
    const double bottom = area.bottom() - 12;
    const double top = bottom - barHeight;
    const QRectF back(left - 8, top - textHeight - 6, bar.Pixels + 16 + fm.horizontalAdvance(label) / 2.0,
                      barHeight + textHeight + 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawRoundedRect(back, 3, 3);
    // Four segments, black and white in turn.
    const double seg = bar.Pixels / 4.0;
    for (int i = 0; i < 4; ++i) {
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(i % 2 == 0 ? QColor(Qt::black) : QColor(Qt::white));
        painter.drawRect(QRectF(left + i * seg, top, seg, barHeight));
    }
    painter.setPen(Qt::black);
    painter.drawText(QPointF(left - fm.horizontalAdvance("0") / 2.0, top - 4), "0");
    painter.drawText(QPointF(left + bar.Pixels - fm.horizontalAdvance(label) / 2.0, top - 4), label);
    painter.restore();
}

void PaintNorthArrow(QPainter& painter, const QRect& area) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double cx = area.right() - 28, top = area.top() + 12;
    const double h = 34, w = 12;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawRoundedRect(QRectF(cx - 16, top - 4, 32, h + 26), 3, 3);
    QFont font = painter.font();
    font.setPointSizeF(10);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(cx - 10, top - 2, 20, 18), Qt::AlignCenter, "N");
    const double tip = top + 18, base = tip + h;
    QPainterPath left, right;
    left.moveTo(cx, tip);
    left.lineTo(cx - w / 2, base);
    left.lineTo(cx, base - h * 0.28);
    left.closeSubpath();
    right.moveTo(cx, tip);
    right.lineTo(cx + w / 2, base);
    right.lineTo(cx, base - h * 0.28);
    right.closeSubpath();
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::black);
    painter.drawPath(left);
    painter.setBrush(Qt::white);
    painter.drawPath(right);
    painter.restore();
}

void PaintDecorations(QPainter& painter, const QRect& area, double unitsPerPixel, host::Units units,
                      const Legend& legend, const DecorationOptions& options) {
    if (options.ShowLegend) PaintLegend(painter, area, legend);
    if (options.ShowScaleBar) PaintScaleBar(painter, area, unitsPerPixel, units);
    if (options.ShowNorthArrow) PaintNorthArrow(painter, area);
}

}  // namespace app

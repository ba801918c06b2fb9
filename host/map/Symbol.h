#pragma once
// Symbols: how a point or a line is drawn. A symbol is a value; renderers hold
// them and the screen display draws with the one set last.

#include <cstdint>
#include <vector>

namespace host {

struct RgbColor {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

// Raster operation codes of the host (binary raster operations of the pen).
enum class RasterOp : int {
    NotXOrPen = 10,  // drawing twice at one place restores what was there
    CopyPen = 13,    // plain drawing
};

// A marker drawn along a line, at a relative position (0 start, 1 end),
// pointing along the line.
struct ArrowMarker {
    double Size = 7.0;
    RgbColor Color;
    double Position = 1.0;
    friend bool operator==(const ArrowMarker&, const ArrowMarker&) = default;
};

enum class SymbolKind : int { Marker = 0, Line = 1 };

// The shape of a marker.
enum class MarkerStyle : int { Circle = 0, Square = 1, Cross = 2 };

struct Symbol {
    SymbolKind Kind = SymbolKind::Marker;
    RgbColor Color;
    double Size = 8.0;   // markers, in points
    MarkerStyle Style = MarkerStyle::Circle;  // markers
    double Width = 1.0;  // lines, in points
    RasterOp Rop = RasterOp::CopyPen;
    std::vector<ArrowMarker> Arrows;  // lines only

    static Symbol Marker(RgbColor color, double size, RasterOp rop = RasterOp::CopyPen) {
        Symbol s;
        s.Kind = SymbolKind::Marker;
        s.Color = color;
        s.Size = size;
        s.Rop = rop;
        return s;
    }
    static Symbol Line(RgbColor color, double width, RasterOp rop = RasterOp::CopyPen) {
        Symbol s;
        s.Kind = SymbolKind::Line;
        s.Color = color;
        s.Width = width;
        s.Rop = rop;
        return s;
    }
    friend bool operator==(const Symbol&, const Symbol&) = default;
};

}  // namespace host

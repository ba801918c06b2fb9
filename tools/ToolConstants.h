#pragma once
// The numbers and the look that the map tools share.

#include "host/map/Symbol.h"

namespace tools {

// The host lists the system's commands and tools under this category.
inline constexpr const char* kCategory = "Kestrune";

// How far the marker jumps onto a road line, a segment end or a culvert (map
// units).
inline constexpr double kSnapTolerance = 100.0;

// Half the side of the square searched around a click by the tools that pick
// a segment without a marker (flip, segment grade), in map units.
inline constexpr double kSearchDistance = 10.0;

// Points closer than this are one place (the culvert at a press point).
inline constexpr double kCoincident = 1e-9;

// The marker shown where a click will act: black, size 8, drawn not-XOR, so
// that drawing it twice at one place erases it.
[[nodiscard]] inline host::Symbol MarkerSymbol() {
    return host::Symbol::Marker(host::RgbColor{0, 0, 0}, 8.0, host::RasterOp::NotXOrPen);
}

}  // namespace tools

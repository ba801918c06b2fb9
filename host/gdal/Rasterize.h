#pragma once
// Lines burnt onto a raster's grid, through GDAL's rasteriser.

#include <cstdint>
#include <vector>

#include "host/data/Raster.h"
#include "host/geometry/Geometry.h"

namespace host::gdal {

// Marks the cells of the grid's raster that the lines touch: 1 for every cell a
// line passes through (GDAL's all-touched rule, so a line never skips a cell
// it crosses), 0 for the others, row-major like Raster::Data(). The lines are
// in the grid's coordinate system; parts outside the grid are ignored.
[[nodiscard]] std::vector<uint8_t> RasterizeLines(const std::vector<Polyline>& lines, const Raster& grid);

}  // namespace host::gdal

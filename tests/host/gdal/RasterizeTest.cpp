#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "host/gdal/Rasterize.h"

namespace host::gdal {
namespace {

using Cells = std::set<std::pair<int, int>>;  // (col, row)

Cells Touched(const std::vector<uint8_t>& mask, const Raster& grid) {
    Cells out;
    for (int r = 0; r < grid.Rows(); ++r)
        for (int c = 0; c < grid.Cols(); ++c)
            if (mask[static_cast<size_t>(r) * grid.Cols() + c]) out.insert({c, r});
    return out;
}

TEST(Rasterize, LinesMarkEveryCellTheyPassThrough) {
    // 5 x 4 cells of 10, upper-left corner at (0, 40).
    const Raster grid(5, 4, 0.0, 40.0, 10.0);
    struct Case {
        const char* name;
        std::vector<Polyline> lines;
        Cells cells;
    };
    const std::vector<Case> cases = {
        {"along row 1", {Polyline(Path{{5, 25}, {35, 25}})}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        // Through (1, 0) and (1, 1), which a centre-only rule would skip.
        {"slanted", {Polyline(Path{{2, 38}, {24, 21}})}, {{0, 0}, {1, 0}, {1, 1}, {2, 1}}},
        {"partly off the grid", {Polyline(Path{{-20, 5}, {15, 5}})}, {{0, 3}, {1, 3}}},
        {"two parts and a point", {Polyline({Path{{45, 35}, {45, 25}}, Path{{5, 5}}, Path{{25, 15}, {26, 15}}})},
         {{4, 0}, {4, 1}, {2, 2}}},
        {"off the grid", {Polyline(Path{{100, 100}, {200, 100}})}, {}},
        {"no lines", {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> mask = RasterizeLines(c.lines, grid);
        ASSERT_EQ(mask.size(), 20u) << c.name;
        EXPECT_EQ(Touched(mask, grid), c.cells) << c.name;
    }
}

}  // namespace
}  // namespace host::gdal

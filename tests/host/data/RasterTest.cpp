#include <gtest/gtest.h>

#include "host/data/Raster.h"

namespace host {
namespace {

// 3 x 2 cells of 10 m, upper-left corner at (100, 200):
//   row 0: 523.25  7      NoData
//   row 1: -1.5    0.1    42
Raster Dem(bool integral) {
    Raster r(3, 2, 100.0, 200.0, 10.0, -9999.0);
    const float values[] = {523.25f, 7.0f, -9999.0f, -1.5f, 0.1f, 42.0f};
    r.Data().assign(std::begin(values), std::end(values));
    r.SetIntegral(integral);
    return r;
}

TEST(RasterTest, IdentifyAtCellsNoDataAndOutside) {
    struct Case {
        Point p;
        std::optional<std::string> floatText, integralText;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {{105, 195}, "523.25", "523"},  {{100, 200}, "523.25", "523"},  // upper-left corner is inside
        {{110, 200}, "7", "7"},  // a line between cells belongs to the right cell
        {{119.999, 190.001}, "7", "7"}, {{115, 190}, "0.1", "0"},  // ... and to the cell below
        {{125, 195}, none, none},                                  // NoData
        {{129.99, 180.01}, "42", "42"}, {{105, 185}, "-1.5", "-2"},
        {{130, 185}, none, none},  // right edge
        {{105, 180}, none, none},  // bottom edge
        {{99.99, 195}, none, none},     {{105, 200.01}, none, none},
    };
    const Raster f = Dem(false), i = Dem(true);
    for (const auto& c : cases) {
        EXPECT_EQ(f.Identify(c.p), c.floatText) << c.p.X << " " << c.p.Y;
        EXPECT_EQ(i.Identify(c.p), c.integralText) << c.p.X << " " << c.p.Y;
    }
    EXPECT_EQ(f.CellOf({115, 190}), std::make_pair(1, 1));
    EXPECT_EQ(f.ValueAt({105, 195}), 523.25);
    EXPECT_EQ(f.Extent(), Envelope(100, 180, 130, 200));
}

TEST(RasterTest, EdgesHoldUnderRounding) {
    // Origins and cells that are not binary fractions: every cell centre and
    // boundary computed the way Extent computes it must land in its cell.
    Raster r(1000, 700, 412345.7, 6543210.3, 0.1);
    for (int k = 0; k < 1000; k += 37) {
        const double x = 412345.7 + k * 0.1;
        EXPECT_EQ(r.CellOf({x, 6543210.3})->first, k);
    }
    for (int k = 0; k < 700; k += 23) {
        const double y = 6543210.3 - k * 0.1;
        EXPECT_EQ(r.CellOf({412345.7, y})->second, k);
    }
    EXPECT_FALSE(r.CellOf({r.Extent().XMax(), 6543210.0}));
    EXPECT_FALSE(r.CellOf({412346.0, r.Extent().YMin()}));
}

}  // namespace
}  // namespace host

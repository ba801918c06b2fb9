#include "sedmodel/Hydrology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace sedmodel {
namespace {

Grid MakeGrid(int cols, int rows, double cellSize, const std::function<float(int, int)>& f) {
    Grid g;
    g.cols = cols;
    g.rows = rows;
    g.cellSize = cellSize;
    g.z.resize(static_cast<std::size_t>(cols) * rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) g.At(c, r) = f(c, r);
    }
    return g;
}

int Index(const Grid& g, int c, int r) { return r * g.cols + c; }

bool Inside(const Grid& g, int c, int r) { return c >= 0 && r >= 0 && c < g.cols && r < g.rows; }

// On the edge or touching NoData: water leaving such a cell leaves the grid.
bool IsOutlet(const Grid& g, int c, int r) {
    for (int d = 0; d < 8; ++d) {
        const int nc = c + kD8Dc[d];
        const int nr = r + kD8Dr[d];
        if (!Inside(g, nc, nr) || g.IsNoDataAt(nc, nr)) return true;
    }
    return false;
}

// Follows the D8 path from (c, r); returns the last cell's index and the number of steps.
std::pair<int, int> WalkToEnd(const std::vector<int8_t>& dirs, int cols, int rows, int c, int r) {
    int steps = 0;
    while (dirs[r * cols + c] >= 0) {
        const int d = dirs[r * cols + c];
        c += kD8Dc[d];
        r += kD8Dr[d];
        ++steps;
        if (steps > cols * rows) return {-1, steps};  // a cycle
    }
    return {r * cols + c, steps};
}

// Every data cell that is not an outlet flows to a strictly lower neighbour, and
// every path ends on an outlet.
void ExpectDrainsToOutlets(const Grid& filled, const std::vector<int8_t>& dirs) {
    for (int r = 0; r < filled.rows; ++r) {
        for (int c = 0; c < filled.cols; ++c) {
            const int i = Index(filled, c, r);
            if (filled.IsNoDataAt(c, r)) {
                EXPECT_EQ(dirs[i], kNoFlow) << "NoData cell " << c << "," << r;
                continue;
            }
            if (!IsOutlet(filled, c, r)) {
                ASSERT_GE(dirs[i], 0) << "cell " << c << "," << r << " has no way out";
            }
            if (dirs[i] >= 0) {
                const int nc = c + kD8Dc[dirs[i]];
                const int nr = r + kD8Dr[dirs[i]];
                ASSERT_TRUE(Inside(filled, nc, nr));
                EXPECT_LT(filled.At(nc, nr), filled.At(c, r)) << "cell " << c << "," << r;
            }
            const auto [end, steps] = WalkToEnd(dirs, filled.cols, filled.rows, c, r);
            ASSERT_GE(end, 0) << "cycle from " << c << "," << r;
            EXPECT_TRUE(IsOutlet(filled, end % filled.cols, end / filled.cols));
        }
    }
}

uint64_t OutletTotal(const std::vector<int8_t>& dirs, const std::vector<uint32_t>& acc) {
    uint64_t total = 0;
    for (std::size_t i = 0; i < acc.size(); ++i) {
        if (dirs[i] < 0) total += acc[i];
    }
    return total;
}

int DataCells(const Grid& g) {
    return static_cast<int>(std::count_if(g.z.begin(), g.z.end(), [&](float v) { return !g.IsNoData(v); }));
}

// ---- Planes: one direction everywhere, counts rising downslope -------------

struct PlaneCase {
    std::string name;
    float gc, gr;  // z = gc * c + gr * r
    int8_t expected;
    std::function<uint32_t(int, int, int, int)> acc;  // (c, r, cols, rows), or empty
};

class PlaneTest : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(PlaneTest, FlowsDownTheSlope) {
    const PlaneCase& p = GetParam();
    const Grid dem = MakeGrid(6, 5, 2.0, [&](int c, int r) { return 50.0f + p.gc * c + p.gr * r; });
    const Grid filled = FillDepressions(dem);
    EXPECT_EQ(filled.z, dem.z) << "a plane has nothing to fill";
    const auto dirs = FlowDirectionsD8(filled);
    for (int r = 1; r < dem.rows - 1; ++r) {
        for (int c = 1; c < dem.cols - 1; ++c) {
            EXPECT_EQ(dirs[Index(dem, c, r)], p.expected) << c << "," << r;
        }
    }
    ExpectDrainsToOutlets(filled, dirs);
    if (p.acc) {
        const auto acc = FlowAccumulation(dirs, dem.cols, dem.rows);
        for (int r = 0; r < dem.rows; ++r) {
            for (int c = 0; c < dem.cols; ++c) {
                EXPECT_EQ(acc[Index(dem, c, r)], p.acc(c, r, dem.cols, dem.rows)) << c << "," << r;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hydrology, PlaneTest,
    ::testing::Values(
        PlaneCase{"East", -1, 0, 0, [](int c, int, int, int) { return uint32_t(c + 1); }},
        PlaneCase{"SouthEast", -1, -1, 1, {}},
        PlaneCase{"South", 0, -1, 2, [](int, int r, int, int) { return uint32_t(r + 1); }},
        PlaneCase{"SouthWest", 1, -1, 3, {}},
        PlaneCase{"West", 1, 0, 4, [](int c, int, int cols, int) { return uint32_t(cols - c); }},
        PlaneCase{"NorthWest", 1, 1, 5, {}},
        PlaneCase{"North", 0, 1, 6, [](int, int r, int, int rows) { return uint32_t(rows - r); }},
        PlaneCase{"NorthEast", -1, 1, 7, {}}),
    [](const auto& info) { return info.param.name; });

TEST(Hydrology, EqualSlopesGoToTheFirstNeighbourInOrder) {
    // Centre 5 with two equally steep ways out; everything else high.
    const Grid eastSouth = MakeGrid(3, 3, 1.0, [](int c, int r) {
        return (c == 1 && r == 1) ? 5.0f : ((c == 2 && r == 1) || (c == 1 && r == 2)) ? 4.0f : 9.0f;
    });
    EXPECT_EQ(FlowDirectionsD8(eastSouth)[4], 0);
    const Grid westNorth = MakeGrid(3, 3, 1.0, [](int c, int r) {
        return (c == 1 && r == 1) ? 5.0f : ((c == 0 && r == 1) || (c == 1 && r == 0)) ? 4.0f : 9.0f;
    });
    EXPECT_EQ(FlowDirectionsD8(westNorth)[4], 4);
    // A diagonal drop must beat a straight one by sqrt(2) to win: east drops 1, south-east 1.3 or 1.5.
    for (const auto& [southEastHeight, expected] : {std::pair{3.7f, 0}, std::pair{3.5f, 1}}) {
        const float southEast = southEastHeight;  // a named copy: lambdas capture it in every compiler
        const Grid diagonal = MakeGrid(3, 3, 1.0, [&](int c, int r) {
            return (c == 1 && r == 1) ? 5.0f : (c == 2 && r == 1) ? 4.0f : (c == 2 && r == 2) ? southEast : 9.0f;
        });
        EXPECT_EQ(FlowDirectionsD8(diagonal)[4], expected) << "south-east at " << southEast;
    }
}

// ---- V valley: streams in the bottom, distances across the slopes ----------

Grid Valley() {
    // 7 x 6, cell 10 m; sides fall 10 per cell towards column 3, which falls 1 per cell to row 0.
    return MakeGrid(7, 6, 10.0, [](int c, int r) { return 10.0f * std::abs(c - 3) + r; });
}

TEST(Hydrology, ValleyBottomCarriesTheStream) {
    const Grid dem = Valley();
    const auto dirs = FlowDirectionsD8(FillDepressions(dem));
    const auto acc = FlowAccumulation(dirs, dem.cols, dem.rows);
    for (int r = 0; r < dem.rows; ++r) {
        EXPECT_EQ(acc[Index(dem, 3, r)], uint32_t(7 * (dem.rows - r))) << "row " << r;
    }
    // Threshold exactly at three rows' worth of cells (7 * 3 * 100 m2): it counts.
    const auto streams = StreamCells(acc, 100.0, 2100.0);
    const auto distance = DistanceToStreams(dirs, streams, dem.cols, dem.rows, dem.cellSize);
    for (int r = 0; r < dem.rows; ++r) {
        for (int c = 0; c < dem.cols; ++c) {
            const int i = Index(dem, c, r);
            EXPECT_EQ(streams[i], (c == 3 && r <= 3) ? 1 : 0) << c << "," << r;
            EXPECT_FLOAT_EQ(distance.z[i], 10.0f * std::abs(c - 3) + 10.0f * std::max(0, r - 3)) << c << "," << r;
        }
    }

    // The whole chain with the DEM in half-metre units: a cell is 25 m2.
    const HydrologyResult result = Analyze(dem, 525.0, 0.5);
    EXPECT_EQ(result.streams, streams);
    EXPECT_EQ(result.distance.z, distance.z);
    EXPECT_EQ(OutletTotal(result.directions, result.accumulation), 42u);
}

TEST(Hydrology, BurntStreamsTakeTheWaterAndAreTheChannels) {
    // A mapped stream down column 2, beside the DEM's valley in column 3.
    Grid dem = Valley();
    dem.hasNoData = true;
    dem.At(2, 5) = dem.noData;  // the stream's lowest cell is a hole in the DEM
    std::vector<uint8_t> mapped(dem.z.size(), 0);
    for (int r = 0; r < dem.rows; ++r) mapped[Index(dem, 2, r)] = 1;

    const Grid burnt = BurnStreams(dem, mapped, 25.0);
    for (int r = 0; r < dem.rows; ++r) {
        for (int c = 0; c < dem.cols; ++c) {
            const int i = Index(dem, c, r);
            if (dem.IsNoData(dem.z[i])) {
                EXPECT_TRUE(burnt.IsNoData(burnt.z[i]));
            } else {
                EXPECT_EQ(burnt.z[i], dem.z[i] - (c == 2 ? 25.0f : 0.0f)) << c << "," << r;
            }
        }
    }

    const HydrologyResult result = Analyze(dem, mapped, ChannelSource::MappedStreams, 1e9, 1.0, 25.0);
    EXPECT_TRUE(result.accumulation.empty());
    for (int r = 0; r < dem.rows; ++r) {
        for (int c = 0; c < dem.cols; ++c) {
            const int i = Index(dem, c, r);
            EXPECT_EQ(result.streams[i], (c == 2 && r != 5) ? 1 : 0) << c << "," << r;
        }
        // The valley (column 3) and both hillsides drain into the burnt stream.
        if (r < 5) {
            EXPECT_EQ(result.distance.z[Index(dem, 2, r)], 0.0f);
            EXPECT_FLOAT_EQ(result.distance.z[Index(dem, 0, r)], 20.0f) << "row " << r;
            EXPECT_FLOAT_EQ(result.distance.z[Index(dem, 3, r)], 10.0f) << "row " << r;
            EXPECT_FLOAT_EQ(result.distance.z[Index(dem, 6, r)], 40.0f) << "row " << r;
        }
    }
    // DemChannels ignores the mask: the chain without it.
    EXPECT_EQ(Analyze(dem, mapped, ChannelSource::DemChannels, 2100.0, 1.0).distance.z,
              Analyze(dem, 2100.0, 1.0).distance.z);
    EXPECT_THROW((void)BurnStreams(dem, std::vector<uint8_t>(3, 1)), std::invalid_argument);
}

// ---- Depressions and flats ----------------------------------------------------

TEST(Hydrology, PitIsFilledAndDrainsThroughTheSpill) {
    const Grid dem = MakeGrid(5, 5, 1.0, [](int c, int r) {
        if (c == 2 && r == 4) return 4.0f;  // the spill, on the edge
        if (c == 2 && r == 2) return 1.0f;  // the pit
        return (c == 0 || r == 0 || c == 4 || r == 4) ? 9.0f : 6.0f;
    });
    const Grid filled = FillDepressions(dem);
    EXPECT_GT(filled.At(2, 2), 6.0f);
    EXPECT_LE(filled.At(2, 2), 6.01f);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            EXPECT_GE(filled.At(c, r), dem.At(c, r));
            if (IsOutlet(dem, c, r)) {
                EXPECT_EQ(filled.At(c, r), dem.At(c, r)) << c << "," << r;
            } else {
                EXPECT_LE(filled.At(c, r), 6.01f) << c << "," << r;
            }
        }
    }
    const auto dirs = FlowDirectionsD8(filled);
    ExpectDrainsToOutlets(filled, dirs);
    EXPECT_EQ(WalkToEnd(dirs, 5, 5, 2, 2).first, Index(dem, 2, 4));
    EXPECT_EQ(FlowAccumulation(dirs, 5, 5)[Index(dem, 2, 4)], 25u) << "everything leaves by the spill";
}

struct FlatCase {
    std::string name;
    float level;
    double epsilon;
};

class FlatTest : public ::testing::TestWithParam<FlatCase> {};

TEST_P(FlatTest, RisesRingByRingTowardsTheMiddle) {
    const FlatCase& p = GetParam();
    const Grid dem = MakeGrid(8, 7, 1.0, [&](int, int) { return p.level; });
    const Grid filled = FillDepressions(dem, p.epsilon);
    const auto dirs = FlowDirectionsD8(filled);
    ExpectDrainsToOutlets(filled, dirs);

    auto ring = [&](int c, int r) { return std::min({c, r, dem.cols - 1 - c, dem.rows - 1 - r}); };
    std::vector<float> ringLevel(4, std::numeric_limits<float>::quiet_NaN());
    for (int r = 0; r < dem.rows; ++r) {
        for (int c = 0; c < dem.cols; ++c) {
            const int k = ring(c, r);
            if (std::isnan(ringLevel[k])) ringLevel[k] = filled.At(c, r);
            EXPECT_EQ(filled.At(c, r), ringLevel[k]) << "ring " << k << " is not level at " << c << "," << r;
            EXPECT_EQ(WalkToEnd(dirs, dem.cols, dem.rows, c, r).second, k) << "not the shortest way out";
        }
    }
    EXPECT_EQ(ringLevel[0], p.level);
    for (int k = 1; k < 4; ++k) EXPECT_GT(ringLevel[k], ringLevel[k - 1]);
    // No steeper than needed: each ring sits epsilon (or one float step) above the last.
    const double step = std::nextafter(p.level, 1e9f) - p.level;
    EXPECT_LE(ringLevel[3] - p.level, 3.0 * (std::max(p.epsilon, step) + step));
}

INSTANTIATE_TEST_SUITE_P(Hydrology, FlatTest,
                         ::testing::Values(FlatCase{"Epsilon", 5.0f, 1e-4},
                                           FlatCase{"SmallestStep", 5.0f, 0.0},
                                           FlatCase{"EpsilonBelowFloatStep", 2000.0f, 1e-7}),
                         [](const auto& info) { return info.param.name; });

// ---- NoData --------------------------------------------------------------------

class NoDataTest : public ::testing::TestWithParam<bool> {};

TEST_P(NoDataTest, HoleStaysNoDataAndTakesTheWater) {
    // A square bowl whose bottom is missing: the level ring around the hole is all outlets.
    Grid dem = MakeGrid(7, 7, 1.0, [](int c, int r) { return float(std::max(std::abs(c - 3), std::abs(r - 3))); });
    if (GetParam()) {
        dem.hasNoData = true;
        dem.noData = -9999.0f;
        dem.At(3, 3) = dem.noData;
    } else {
        dem.At(3, 3) = std::numeric_limits<float>::quiet_NaN();
    }
    const Grid filled = FillDepressions(dem);
    EXPECT_TRUE(filled.IsNoDataAt(3, 3));
    for (int i = 0; i < 49; ++i) {
        if (i != 24) {
            EXPECT_EQ(filled.z[i], dem.z[i]) << "cell " << i << " was raised";
        }
    }
    const auto dirs = FlowDirectionsD8(filled);
    ExpectDrainsToOutlets(filled, dirs);
    const auto acc = FlowAccumulation(filled, dirs);
    EXPECT_EQ(acc[24], 0u);
    uint64_t intoHole = 0;
    for (int d = 0; d < 8; ++d) {
        const int i = Index(dem, 3 + kD8Dc[d], 3 + kD8Dr[d]);
        EXPECT_EQ(dirs[i], kNoFlow);
        intoHole += acc[i];
    }
    EXPECT_EQ(intoHole, 48u) << "the whole bowl drains into the hole";
    EXPECT_EQ(OutletTotal(dirs, acc), 48u);

    const auto streams = StreamCells(acc, 1.0, 0.0);
    EXPECT_EQ(streams[24], 0) << "NoData is never a stream";
    EXPECT_TRUE(DistanceToStreams(dirs, streams, 7, 7, 1.0).IsNoDataAt(3, 3));
}

INSTANTIATE_TEST_SUITE_P(Hydrology, NoDataTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NoDataValue" : "NaN"; });

// ---- Small and malformed grids -------------------------------------------------

TEST(Hydrology, GridsWithoutInteriorAreAllOutlets) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 10.0f);
    for (const auto& [cols, rows] : {std::pair{1, 1}, {5, 1}, {1, 5}, {2, 2}, {2, 4}}) {
        const Grid dem = MakeGrid(cols, rows, 1.0, [&](int, int) { return u(rng); });
        const Grid filled = FillDepressions(dem);
        EXPECT_EQ(filled.z, dem.z) << cols << "x" << rows;
        const auto dirs = FlowDirectionsD8(filled);
        ExpectDrainsToOutlets(filled, dirs);
        EXPECT_EQ(OutletTotal(dirs, FlowAccumulation(dirs, cols, rows)), uint64_t(cols * rows));
    }
    const HydrologyResult empty = Analyze(Grid{});
    EXPECT_TRUE(empty.directions.empty());
    EXPECT_TRUE(empty.distance.z.empty());
}

TEST(Hydrology, MalformedInputIsRefused) {
    Grid wrongSize = MakeGrid(3, 3, 1.0, [](int, int) { return 1.0f; });
    wrongSize.z.pop_back();
    EXPECT_THROW((void)FillDepressions(wrongSize), std::invalid_argument);
    EXPECT_THROW((void)FlowDirectionsD8(wrongSize), std::invalid_argument);
    Grid noCell = MakeGrid(3, 3, 0.0, [](int, int) { return 1.0f; });
    EXPECT_THROW((void)FlowDirectionsD8(noCell), std::invalid_argument);

    const std::vector<int8_t> cycle = {0, 4};  // two cells draining into each other
    EXPECT_THROW((void)FlowAccumulation(cycle, 2, 1), std::invalid_argument);
    EXPECT_THROW((void)DistanceToStreams(cycle, {0, 0}, 2, 1, 1.0), std::invalid_argument);
    EXPECT_THROW((void)FlowAccumulation(std::vector<int8_t>{8, -1}, 2, 1), std::invalid_argument);
    EXPECT_THROW((void)FlowAccumulation(std::vector<int8_t>{-1, -1}, 3, 1), std::invalid_argument);
    EXPECT_THROW((void)DistanceToStreams({-1, -1}, {0}, 2, 1, 1.0), std::invalid_argument);
}

// ---- Random DEMs against brute force -----------------------------------------

struct RandomCase {
    std::string name;
    unsigned seed;
    int cols, rows;
    double cellSize;
    int levels;           // 0: continuous heights; else heights rounded to this many levels (flats)
    double noDataShare;   // share of cells made NoData
    float shift = 0.0f;   // added to every height
};

Grid RandomDem(const RandomCase& p) {
    std::mt19937 rng(p.seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Grid g = MakeGrid(p.cols, p.rows, p.cellSize, [&](int, int) {
        const double v = u(rng);
        return static_cast<float>(p.levels > 0 ? std::floor(v * p.levels) : 100.0 * v) + p.shift;
    });
    g.hasNoData = true;
    g.noData = -9999.0f;
    for (float& v : g.z) {
        if (u(rng) < p.noDataShare) v = g.noData;
    }
    return g;
}

// Water level without the epsilon gradient: the lowest possible highest point on
// any path to an outlet, relaxed until nothing changes.
std::vector<double> ReferenceWaterLevel(const Grid& g) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> w(g.z.size(), inf);
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.cols; ++c) {
            if (!g.IsNoDataAt(c, r) && IsOutlet(g, c, r)) w[Index(g, c, r)] = g.At(c, r);
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (int r = 0; r < g.rows; ++r) {
            for (int c = 0; c < g.cols; ++c) {
                if (g.IsNoDataAt(c, r) || IsOutlet(g, c, r)) continue;
                double lowest = inf;
                for (int d = 0; d < 8; ++d) lowest = std::min(lowest, w[Index(g, c + kD8Dc[d], r + kD8Dr[d])]);
                const double level = std::max<double>(g.At(c, r), lowest);
                if (level < w[Index(g, c, r)]) {
                    w[Index(g, c, r)] = level;
                    changed = true;
                }
            }
        }
    }
    return w;
}

class RandomDemTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomDemTest, FillIsMinimalAndDrains) {
    const Grid dem = RandomDem(GetParam());
    const Grid filled = FillDepressions(dem);
    const auto level = ReferenceWaterLevel(dem);
    // The epsilon gradient can stack at most one raise per cell on top of the water level.
    const double slack = static_cast<double>(dem.z.size()) * (kDefaultFillEpsilon + 1e-5);
    for (std::size_t i = 0; i < dem.z.size(); ++i) {
        if (dem.IsNoData(dem.z[i])) {
            EXPECT_TRUE(filled.IsNoData(filled.z[i]));
            continue;
        }
        EXPECT_GE(filled.z[i], level[i]) << "cell " << i << " left below its spill level";
        EXPECT_LE(filled.z[i], level[i] + slack) << "cell " << i << " overfilled";
    }
    const auto dirs = FlowDirectionsD8(filled);
    ExpectDrainsToOutlets(filled, dirs);
    // No neighbour is steeper than the one chosen.
    const double diag = std::sqrt(2.0) * dem.cellSize;
    for (int r = 0; r < dem.rows; ++r) {
        for (int c = 0; c < dem.cols; ++c) {
            const int d = dirs[Index(dem, c, r)];
            if (d < 0) continue;
            auto slope = [&](int k) {
                return (double(filled.At(c, r)) - filled.At(c + kD8Dc[k], r + kD8Dr[k])) /
                       ((kD8Dc[k] && kD8Dr[k]) ? diag : dem.cellSize);
            };
            for (int k = 0; k < 8; ++k) {
                const int nc = c + kD8Dc[k];
                const int nr = r + kD8Dr[k];
                if (Inside(dem, nc, nr) && !filled.IsNoDataAt(nc, nr)) {
                    EXPECT_LE(slope(k), slope(d));
                }
            }
        }
    }
}

TEST_P(RandomDemTest, AccumulationAndDistanceMatchPathWalks) {
    const Grid dem = RandomDem(GetParam());
    const Grid filled = FillDepressions(dem);
    const auto dirs = FlowDirectionsD8(filled);
    const auto acc = FlowAccumulation(filled, dirs);

    std::vector<uint32_t> walked(acc.size(), 0);
    for (int r = 0; r < dem.rows; ++r) {
        for (int c = 0; c < dem.cols; ++c) {
            if (dem.IsNoDataAt(c, r)) continue;
            int pc = c, pr = r;
            for (;;) {
                ++walked[Index(dem, pc, pr)];
                const int d = dirs[Index(dem, pc, pr)];
                if (d < 0) break;
                pc += kD8Dc[d];
                pr += kD8Dr[d];
            }
        }
    }
    EXPECT_EQ(acc, walked);
    EXPECT_EQ(OutletTotal(dirs, acc), uint64_t(DataCells(dem)));
    // Without the DEM every cell counts, NoData included.
    EXPECT_EQ(OutletTotal(dirs, FlowAccumulation(dirs, dem.cols, dem.rows)), dem.z.size());

    const double cellArea = dem.cellSize * dem.cellSize;
    const auto streams = StreamCells(acc, cellArea, 6 * cellArea);
    const Grid distance = DistanceToStreams(dirs, streams, dem.cols, dem.rows, dem.cellSize);
    int reached = 0;
    for (int r = 0; r < dem.rows; ++r) {
        for (int c = 0; c < dem.cols; ++c) {
            int pc = c, pr = r;
            double length = 0.0;
            bool found = false;
            for (;;) {
                if (streams[Index(dem, pc, pr)]) {
                    found = true;
                    break;
                }
                const int d = dirs[Index(dem, pc, pr)];
                if (d < 0) break;
                length += (kD8Dc[d] && kD8Dr[d]) ? std::sqrt(2.0) * dem.cellSize : dem.cellSize;
                pc += kD8Dc[d];
                pr += kD8Dr[d];
            }
            const float got = distance.At(c, r);
            if (found) {
                ++reached;
                EXPECT_NEAR(got, length, 1e-4 * (1.0 + length)) << c << "," << r;
            } else {
                EXPECT_TRUE(distance.IsNoData(got)) << c << "," << r << " got " << got;
            }
        }
    }
    EXPECT_GT(reached, 0) << "the case has no streams to measure to";
}

INSTANTIATE_TEST_SUITE_P(Hydrology, RandomDemTest,
                         ::testing::Values(RandomCase{"Continuous", 1, 20, 15, 1.0, 0, 0.0},
                                           RandomCase{"ContinuousCell25", 2, 20, 15, 2.5, 0, 0.0},
                                           RandomCase{"ManyFlats", 3, 20, 15, 1.0, 4, 0.0},
                                           RandomCase{"TwoLevels", 4, 15, 20, 10.0, 2, 0.0},
                                           RandomCase{"NoDataHoles", 5, 20, 15, 1.0, 0, 0.08},
                                           RandomCase{"FlatsAndHoles", 6, 20, 15, 3.0, 3, 0.15},
                                           RandomCase{"Tall", 7, 3, 30, 1.0, 0, 0.05},
                                           RandomCase{"AroundSeaLevel", 8, 20, 15, 1.0, 0, 0.05, -50.0f},
                                           RandomCase{"FlatsAroundSeaLevel", 9, 20, 15, 1.0, 6, 0.0, -3.0f}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sedmodel

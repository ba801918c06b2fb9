// Culvert flow paths to the stream reaches and the sums down the reaches, on
// small hand-made rasters and lines.

#include "report/ReachSediment.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/Fixtures.h"

namespace {

using report::CulvertSource;
using report::Delivery;
using report::DownstreamRule;
using report::StreamReach;
using test_support::MakeDem;
using test_support::ParseLine;

// A distance raster whose every cell drains straight south to the bottom row:
// 10 x 10 cells of 10 units, distance 10 per row above it.
host::RasterPtr SouthwardDistances() {
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < 10; ++r) rows.push_back(std::vector<double>(10, (9 - r) * 10.0));
    return MakeDem(rows, 0.0, 100.0, 10.0, -9999.0);
}

std::vector<StreamReach> Reaches(const std::vector<std::string>& lines) {
    std::vector<StreamReach> out;
    for (size_t i = 0; i < lines.size(); ++i) out.push_back({static_cast<host::OID>(i + 1), ParseLine(lines[i])});
    return out;
}

TEST(ReachSediment, CulvertsFollowTheRasterToTheNearestReach) {
    host::RasterPtr distance = SouthwardDistances();
    distance->Set(9, 0, 0.0);        // a channel cell that no mapped reach passes
    distance->Set(0, 0, -9999.0);    // NoData
    for (int r = 0; r < 9; ++r) distance->Set(5, r, 0.0);  // the tributary's cells
    const auto reaches = Reaches({"0 5, 100 5", "55 95, 55 5"});
    const std::vector<CulvertSource> culverts{
        {1, {25, 45}, 4.0},   // down its column to the main stream
        {2, {52, 75}, 3.0},   // in a tributary cell, 3 units beside its line
        {3, {30, 5}, 1.0},    // on the main stream's line
        {4, {95, 95}, 0.5},   // an unmapped channel cell
        {5, {5, 95}, 0.0},    // NoData
        {6, {150, 50}, 2.0},  // outside the raster
    };
    const report::ReachResult r = report::ComputeReachSediment(reaches, culverts, *distance, nullptr);
    ASSERT_EQ(r.Culverts.size(), 6u);
    const std::vector<Delivery> kinds{Delivery::Reach, Delivery::Reach,    Delivery::Reach,
                                      Delivery::Unmapped, Delivery::NoPath, Delivery::NoPath};
    for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(r.Culverts[i].Kind, kinds[i]) << i;
    EXPECT_EQ(r.Culverts[0].Reach, 0u);
    EXPECT_DOUBLE_EQ(r.Culverts[0].PathLength, 40.0);
    EXPECT_DOUBLE_EQ(r.Culverts[0].End.X, 25.0);
    EXPECT_DOUBLE_EQ(r.Culverts[0].End.Y, 5.0);
    EXPECT_EQ(r.Culverts[1].Reach, 1u);
    EXPECT_EQ(r.Culverts[2].Reach, 0u);
    EXPECT_DOUBLE_EQ(r.ToReaches, 8.0);
    EXPECT_DOUBLE_EQ(r.ToUnmapped, 0.5);
    EXPECT_DOUBLE_EQ(r.NoPath, 2.0);

    // The tributary ends on the main stream's interior and drains into it.
    EXPECT_EQ(r.Reaches[1].Rule, DownstreamRule::Junction);
    ASSERT_TRUE(r.Reaches[1].Downstream);
    EXPECT_EQ(*r.Reaches[1].Downstream, 0u);
    EXPECT_FALSE(r.Reaches[0].Downstream);
    EXPECT_DOUBLE_EQ(r.Reaches[0].Direct, 5.0);
    EXPECT_EQ(r.Reaches[0].Culverts, 2);
    EXPECT_DOUBLE_EQ(r.Reaches[1].Direct, 3.0);
    EXPECT_DOUBLE_EQ(r.Reaches[0].Accumulated, 8.0);
    EXPECT_EQ(r.Outlets, 1);
}

// The path takes the neighbour one flow step nearer, not a lower cell across
// a divide; a raster of other distances is followed by steepest descent; a
// pit stops the path.
TEST(ReachSediment, PathsTakeTheFlowStepAndStopInPits) {
    // Row 0 drains west along the row to the channel at column 0; row 1 next to it is
    // much nearer to a channel of its own at column 4 (across a divide).
    host::RasterPtr d = MakeDem({{0, 10, 20, 30, 40}, {30, 20, 15, 5, 0}, {-9999, -9999, -9999, -9999, -9999}}, 0,
                                30, 10, -9999.0);
    const auto reaches = Reaches({"5 25, 5 35", "45 15, 45 5"});
    report::ReachResult r = report::ComputeReachSediment(reaches, {{1, {35, 25}, 1.0}}, *d, nullptr);
    EXPECT_EQ(r.Culverts[0].Kind, Delivery::Reach);
    EXPECT_EQ(r.Culverts[0].Reach, 0u);
    EXPECT_DOUBLE_EQ(r.Culverts[0].PathLength, 30.0);

    // Distances that are not flow-path lengths: the steepest way down.
    d = MakeDem({{0, 3, 7, 9}}, 0, 10, 10, -9999.0);
    r = report::ComputeReachSediment(Reaches({"5 0, 5 10"}), {{1, {35, 5}, 1.0}}, *d, nullptr);
    EXPECT_EQ(r.Culverts[0].Kind, Delivery::Reach);
    EXPECT_DOUBLE_EQ(r.Culverts[0].End.X, 5.0);

    // A cell with no lower neighbour and a distance above 0.
    d = MakeDem({{0, 9, 5, 9}}, 0, 10, 10, -9999.0);
    r = report::ComputeReachSediment(Reaches({"5 0, 5 10"}), {{1, {25, 5}, 1.0}}, *d, nullptr);
    EXPECT_EQ(r.Culverts[0].Kind, Delivery::NoPath);
}

// How the downstream end of a reach is decided, and the sums down the links.
TEST(ReachSediment, DownstreamLinksAndSums) {
    const host::RasterPtr distance = MakeDem({{0}}, -1000, 1000, 2000, -9999.0);  // one cell: every culvert on 0
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::optional<size_t>> downstream;
        std::vector<DownstreamRule> rules;
    };
    const std::vector<Case> cases{
        {"a noded chain, digitised downstream", {"0 0, 100 0", "100 0, 200 0", "200 0, 300 0"},
         {1, 2, std::nullopt}, {DownstreamRule::Digitised, DownstreamRule::Digitised, DownstreamRule::Digitised}},
        {"a tributary drawn away from the stream it joins", {"0 0, 300 0", "150 0, 150 100"},
         {std::nullopt, 0}, {DownstreamRule::Digitised, DownstreamRule::Junction}},
        {"two reaches ending at one point drain into neither", {"0 0, 100 0", "200 0, 100 0"},
         {std::nullopt, std::nullopt}, {DownstreamRule::Digitised, DownstreamRule::Digitised}},
        {"two receivers: the one ending lower", {"0 0, 100 0", "100 0, 200 50", "100 0, 200 -50"},
         {2, std::nullopt, std::nullopt}, {DownstreamRule::Digitised, DownstreamRule::Digitised, DownstreamRule::Digitised}},
        {"a loop opens at its lowest reach", {"0 0, 100 0", "100 0, 0 0"},
         {std::nullopt, 0}, {DownstreamRule::Digitised, DownstreamRule::Digitised}},
    };
    // The DEM falls southwards: y = -50 lies below y = 50.
    test_support::DemOptions o;
    o.Cols = o.Rows = 100;
    o.OriginX = -500;
    o.OriginY = 500;
    o.CellSize = 10;
    o.Elevation = [](double, double y) { return 100.0 + 0.0001 * y; };
    const host::RasterPtr dem = MakeDem(o);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reaches = Reaches(c.lines);
        std::vector<CulvertSource> culverts;
        for (size_t i = 0; i < reaches.size(); ++i)
            culverts.push_back({static_cast<int32_t>(i + 1), reaches[i].Line.GetSubcurve(0, 10).ToPoint(), 1.0 + i});
        const report::ReachResult r = report::ComputeReachSediment(reaches, culverts, *distance, dem.get());
        double direct = 0.0, outlets = 0.0;
        for (size_t i = 0; i < reaches.size(); ++i) {
            EXPECT_EQ(r.Reaches[i].Downstream, c.downstream[i]) << i;
            EXPECT_EQ(r.Reaches[i].Rule, c.rules[i]) << i;
            direct += r.Reaches[i].Direct;
            if (!r.Reaches[i].Downstream) outlets += r.Reaches[i].Accumulated;
        }
        EXPECT_DOUBLE_EQ(outlets, direct);
    }
}

// A reach drawn upstream is turned by the DEM when its to end is clearly
// higher; a small rise on a flat valley floor leaves the digitised direction.
TEST(ReachSediment, TheDemTurnsAReachDrawnUpstream) {
    const host::RasterPtr distance = MakeDem({{0}}, -1000, 1000, 2000, -9999.0);
    test_support::DemOptions o;
    o.Cols = o.Rows = 100;
    o.OriginX = -500;
    o.OriginY = 500;
    o.CellSize = 10;
    o.Elevation = [](double x, double) { return 100.0 + 0.02 * x; };  // rises eastwards, 2 %
    const host::RasterPtr steep = MakeDem(o);
    o.Elevation = [](double x, double) { return 100.0 + 0.001 * x; };  // 0.1 %: 3 m over 3 km
    const host::RasterPtr flat = MakeDem(o);
    const auto reaches = Reaches({"0 0, 300 0", "300 0, 400 0"});
    report::ReachResult r = report::ComputeReachSediment(reaches, {}, *distance, steep.get());
    EXPECT_EQ(r.Reaches[0].Rule, DownstreamRule::Dem);
    EXPECT_TRUE(r.Reaches[0].DownstreamIsFromEnd);
    EXPECT_FALSE(r.Reaches[0].Downstream);
    ASSERT_TRUE(r.Reaches[1].Downstream);  // turned too: it drains into the first from its east end
    EXPECT_EQ(*r.Reaches[1].Downstream, 0u);
    r = report::ComputeReachSediment(reaches, {}, *distance, flat.get());
    EXPECT_EQ(r.Reaches[0].Rule, DownstreamRule::Digitised);
    EXPECT_EQ(r.Reaches[0].Downstream, std::optional<size_t>(1));
}

}  // namespace

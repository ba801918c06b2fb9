#include <gtest/gtest.h>

#include "host/geometry/Relations.h"
#include "host/map/FeatureSnapAgent.h"
#include "tests/host/Fixtures.h"

using namespace host;
using namespace host_test;

namespace {

struct SnapCase {
    const char* name;
    SnapHitType hit;
    Point from;
    double tolerance;
    bool snaps;
    Point to;  // where it lands (from when it does not snap)
};

class SnapTest : public testing::TestWithParam<SnapCase> {
protected:
    // A horizontal road, a vertical one and a two-part one far away.
    FeatureClassPtr roads = LineClass(
        "roads", {Line({{0, 0}, {100, 0}}), Line({{200, 0}, {200, 100}}),
                  Polyline(std::vector<Path>{{{1000, 0}, {1010, 0}}, {{1020, 0}, {1025, 5}, {1030, 0}}})});
};

}  // namespace

TEST_P(SnapTest, MovesOntoTheNearestHitWithinTolerance) {
    const auto& c = GetParam();
    FeatureSnapAgent agent(roads, c.hit);
    Point p = c.from;
    EXPECT_EQ(agent.Snap(p, c.tolerance), c.snaps);
    EXPECT_DOUBLE_EQ(p.X, c.to.X);
    EXPECT_DOUBLE_EQ(p.Y, c.to.Y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapTest,
    testing::Values(
        SnapCase{"BoundaryInsideLine", SnapHitType::Boundary, {50, 30}, 100, true, {50, 0}},
        SnapCase{"BoundaryAtTolerance", SnapHitType::Boundary, {50, 100}, 100, true, {50, 0}},
        SnapCase{"BoundaryBeyondTolerance", SnapHitType::Boundary, {50, 100.5}, 100, false, {50, 100.5}},
        SnapCase{"BoundaryNearerLineWins", SnapHitType::Boundary, {190, 10}, 100, true, {200, 10}},
        SnapCase{"EndpointTakesTheEnd", SnapHitType::Endpoint, {60, 30}, 100, true, {100, 0}},
        SnapCase{"EndpointIgnoresTheInterior", SnapHitType::Endpoint, {50, 5}, 20, false, {50, 5}},
        SnapCase{"EndpointOfInnerPart", SnapHitType::Endpoint, {1012, 3}, 5, true, {1010, 0}},
        SnapCase{"VertexInsideAPart", SnapHitType::Vertex, {1024, 4}, 3, true, {1025, 5}},
        SnapCase{"EndpointSkipsInnerVertex", SnapHitType::Endpoint, {1024, 4}, 3, false, {1024, 4}},
        SnapCase{"NothingNear", SnapHitType::Boundary, {500, 500}, 100, false, {500, 500}}),
    [](const auto& info) { return std::string(info.param.name); });

// The snapped point is the line's own nearest point, so the line is found at
// it by an intersects search and the point lies on the line.
TEST(SnapAgentTest, SnappedPointIntersectsAnOddLine) {
    const Polyline diagonal =
        Line({{612345.123, 5123456.789}, {612398.777, 5123501.003}, {612450.5, 5123470.25}});
    auto roads = LineClass("roads", {Line({{612000, 5123000}, {612100, 5123000}}), diagonal});
    FeatureSnapAgent agent(roads, SnapHitType::Boundary);

    Point p{612380.0, 5123470.0};
    ASSERT_TRUE(agent.Snap(p, 100.0));
    EXPECT_EQ(p, diagonal.QueryPointAndDistance(Point{612380.0, 5123470.0}).point);
    EXPECT_TRUE(Intersects(Geometry(p), Geometry(diagonal), kDefaultXYTolerance));

    SpatialFilter at;
    at.FilterGeometry = p;
    EXPECT_EQ(roads->Query(&at), std::vector<OID>{2});
}

TEST(SnapAgentTest, PointFeaturesAreHitsAndTiesGoToTheLowestId) {
    auto culverts = PointClass("culverts", {{10, 10}, {30, 10}, {20, 40}});
    FeatureSnapAgent agent(culverts, SnapHitType::Boundary);
    Point p{20, 10};  // as near to 1 as to 2
    ASSERT_TRUE(agent.Snap(p, 15));
    EXPECT_EQ(p, (Point{10, 10}));

    FeatureSnapAgent none;
    Point q{0, 0};
    EXPECT_EQ(CatchHostError([&] { (void)none.Snap(q, 1); }).Number, err::ObjectNotSet);
}

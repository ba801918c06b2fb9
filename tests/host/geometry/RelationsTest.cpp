#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "host/geometry/Relations.h"

namespace host {
namespace {

constexpr double kTol = 0.001;

Polyline Line(Path path) { return Polyline(std::move(path)); }
Polyline Lines(std::vector<Path> parts) { return Polyline(std::move(parts)); }

// --- relations --------------------------------------------------------------

struct RelationCase {
    std::string name;
    Geometry a, b;
    bool intersects, touches, within;  // of a with b
};

// L runs east from (0, 0) to an interior vertex at (10, 0), then north to (10, 10).
const Polyline kL = Line({{0, 0}, {10, 0}, {10, 10}});
const Polyline kTwoParts = Lines({{{0, 0}, {10, 0}}, {{20, 0}, {30, 0}}});
const Envelope kBox(0, 0, 10, 10);

const std::vector<RelationCase>& RelationCases() {
    static const std::vector<RelationCase> cases = {
        // A point against a line: ends, interior vertices, near misses around tol.
        {"point at the start", Point{0, 0}, kL, true, true, false},
        {"point 0.0009 before the start", Point{-0.0009, 0}, kL, true, true, false},
        {"point 0.0011 before the start", Point{-0.0011, 0}, kL, false, false, false},
        {"point 0.0009 beside the start", Point{0, 0.0009}, kL, true, true, false},
        {"point 0.0011 along from the start", Point{0.0011, 0}, kL, true, false, true},
        {"point at the end", Point{10, 10}, kL, true, true, false},
        {"point 0.0009 past the end", Point{10, 10.0009}, kL, true, true, false},
        {"point 0.0011 past the end", Point{10, 10.0011}, kL, false, false, false},
        {"point at the interior vertex", Point{10, 0}, kL, true, false, true},
        {"point beside the interior vertex", Point{10.0009, -0.0001}, kL, true, false, true},
        {"point 0.0009 off the middle", Point{5, 0.0009}, kL, true, false, true},
        {"point 0.0011 off the middle", Point{5, -0.0011}, kL, false, false, false},
        {"point at the start of a second part", Point{20, 0}, kTwoParts, true, true, false},
        {"point at the end of a first part", Point{10, 0}, kTwoParts, true, true, false},
        {"point inside a second part", Point{25, 0}, kTwoParts, true, false, true},
        {"point between the parts", Point{15, 0}, kTwoParts, false, false, false},

        // A line against a line.
        {"end on the interior (T)", Line({{5, 0}, {5, 5}}), kL, true, true, false},
        {"end 0.0009 short of the interior", Line({{5, 0.0009}, {5, 5}}), kL, true, true, false},
        {"end 0.0011 short of the interior", Line({{5, 0.0011}, {5, 5}}), kL, false, false, false},
        {"interiors cross", Line({{5, -5}, {5, 5}}), kL, true, false, false},
        {"crossing through the interior vertex", Line({{8, 2}, {12, -2}}), kL, true, false, false},
        {"interior vertices meet without crossing", Line({{8, -2}, {10, 0}, {12, -2}}), kL, true, false,
         false},
        {"end to end", Line({{10, 10}, {20, 10}}), kL, true, true, false},
        {"ends 0.0009 apart", Line({{10, 10.0009}, {10, 20}}), kL, true, true, false},
        {"ends 0.0011 apart", Line({{10, 10.0011}, {10, 20}}), kL, false, false, false},
        {"end on an interior vertex", Line({{10, 0}, {20, -5}}), kL, true, true, false},
        {"running along the interior", Line({{2, 0}, {8, 0}}), kL, true, false, true},
        {"doubling back from the end", Line({{10, 10}, {10, 5}}), kL, true, false, true},
        {"along, 0.0009 off", Line({{2, 0.0009}, {8, 0.0009}}), kL, true, false, true},
        {"around the corner", Line({{2, 0}, {10, 0}, {10, 3}}), kL, true, false, true},
        {"the same line", kL, kL, true, false, true},
        {"along and beyond the end", Line({{2, 0}, {12, 0}}), kL, true, false, false},
        {"apart", Line({{0, 5}, {5, 10}}), kL, false, false, false},

        // Anything against an envelope.
        {"point inside the box", Point{5, 5}, kBox, true, false, true},
        {"point on the border", Point{10, 5}, kBox, true, true, false},
        {"point 0.0009 outside", Point{10.0009, 5}, kBox, true, true, false},
        {"point 0.0011 outside", Point{10.0011, 5}, kBox, false, false, false},
        {"point 0.0011 inside", Point{9.9989, 5}, kBox, true, false, true},
        {"line through the box", Line({{-5, 5}, {15, 5}}), kBox, true, false, false},
        {"line ending on the border", Line({{10, 5}, {20, 5}}), kBox, true, true, false},
        {"line along the border", Line({{0, 10}, {10, 10}}), kBox, true, true, false},
        {"line inside", Line({{2, 2}, {8, 8}}), kBox, true, false, true},
        {"line through a corner only", Line({{9, 11}, {11, 9}}), kBox, true, true, false},
        {"line cutting a corner", Line({{8, 11}, {11, 8}}), kBox, true, false, false},
        {"boxes sharing an edge", Envelope(10, 0, 20, 10), kBox, true, true, false},
        {"boxes overlapping", Envelope(5, 5, 15, 15), kBox, true, false, false},
        {"box inside", Envelope(2, 2, 3, 3), kBox, true, false, true},
        {"boxes 0.0011 apart", Envelope(10.0011, 0, 20, 10), kBox, false, false, false},

        // Multipoints.
        {"points at both ends", Multipoint({{0, 0}, {10, 10}}), kL, true, true, false},
        {"points at an end and inside", Multipoint({{0, 0}, {5, 0}}), kL, true, false, true},
        {"points on and off", Multipoint({{5, 0}, {50, 50}}), kL, true, false, false},
        {"points off", Multipoint({{5, 1}, {50, 50}}), kL, false, false, false},
        {"points at one place", Multipoint({{1, 1}, {1.0005, 1}}), Point{1, 1}, true, false, true},
        {"point among points", Point{1, 1}, Multipoint({{0, 0}, {1.0005, 1}}), true, false, true},
        {"points in a box", Multipoint({{1, 1}, {2, 2}}), kBox, true, false, true},
        {"points on a border", Multipoint({{0, 5}, {20, 20}}), kBox, true, true, false},
        {"points apart", Multipoint({{0, 0}}), Multipoint({{0, 0.0011}}), false, false, false},

        // Nothing meets nothing.
        {"null against a line", Geometry{}, kL, false, false, false},
        {"empty line against a point", Polyline(), Point{0, 0}, false, false, false},
        {"empty multipoint against a box", Multipoint(), kBox, false, false, false},
        {"empty box against a point", Envelope(), Point{0, 0}, false, false, false},
    };
    return cases;
}

TEST(RelationsTest, CasesInBothOrders) {
    for (const auto& c : RelationCases()) {
        EXPECT_EQ(Intersects(c.a, c.b, kTol), c.intersects) << "intersects: " << c.name;
        EXPECT_EQ(Intersects(c.b, c.a, kTol), c.intersects) << "intersects, swapped: " << c.name;
        EXPECT_EQ(Touches(c.a, c.b, kTol), c.touches) << "touches: " << c.name;
        EXPECT_EQ(Touches(c.b, c.a, kTol), c.touches) << "touches, swapped: " << c.name;
        EXPECT_EQ(Within(c.a, c.b, kTol), c.within) << "within: " << c.name;
    }
}

TEST(RelationsTest, WithinIsNotSymmetric) {
    EXPECT_FALSE(Within(kL, Point{5, 0}, kTol));
    EXPECT_FALSE(Within(kL, Multipoint({{0, 0}, {5, 0}}), kTol));
    EXPECT_FALSE(Within(kBox, Point{5, 5}, kTol));
    EXPECT_FALSE(Within(kBox, Envelope(2, 2, 3, 3), kTol));
    EXPECT_FALSE(Within(kL, Line({{2, 0}, {8, 0}}), kTol));
}

TEST(RelationsTest, ToleranceIsTheWorkspaces) {
    const Geometry p = Point{-0.05, 0};
    EXPECT_FALSE(Touches(p, kL, 0.001));
    EXPECT_TRUE(Touches(p, kL, 0.1));
    EXPECT_FALSE(Within(Point{0.05, 0}, kL, 0.1));  // within 0.1 of the start: at the end
    EXPECT_TRUE(Within(Point{0.05, 0}, kL, 0.001));
}

TEST(RelationsTest, PointOnLineAndDistance) {
    EXPECT_TRUE(PointOnLine({0, 0}, kL, kTol));
    EXPECT_TRUE(PointOnLine({10, 0}, kL, kTol));
    EXPECT_TRUE(PointOnLine({10.0009, 5}, kL, kTol));
    EXPECT_FALSE(PointOnLine({10.0011, 5}, kL, kTol));
    EXPECT_FALSE(PointOnLine({0, 0}, Polyline(), kTol));
    EXPECT_DOUBLE_EQ(Distance({13, 4}, kL), 3);
    EXPECT_DOUBLE_EQ(Distance({-3, -4}, kL), 5);
    EXPECT_DOUBLE_EQ(Distance({5, 0}, kL), 0);
    EXPECT_TRUE(std::isinf(Distance({0, 0}, Polyline())));
}

TEST(RelationsTest, ASnappedPointIntersectsItsLine) {
    const Polyline road = Line({{500123.17, 4100456.91}, {500223.53, 4100517.33}, {500301.07, 4100498.2}});
    for (const Point q : {Point{500170.4, 4100490.1}, Point{500250, 4100400}, Point{500223.5, 4100600}}) {
        const Point snapped = road.QueryPointAndDistance(q).point;
        EXPECT_TRUE(Intersects(snapped, road, kTol));
        EXPECT_TRUE(PointOnLine(snapped, road, 1e-9));
    }
}

// --- union ------------------------------------------------------------------

struct UnionCase {
    std::string name;
    Polyline a, b, expected;
};

TEST(UnionTest, EndToEndInEitherOrientationKeepsTheFirstLinesDirection) {
    const Polyline a = Line({{0, 0}, {10, 0}});
    const UnionCase cases[] = {
        {"a's end at b's start", a, Line({{10, 0}, {20, 5}}), Line({{0, 0}, {10, 0}, {20, 5}})},
        {"a's end at b's end", a, Line({{20, 5}, {10, 0}}), Line({{0, 0}, {10, 0}, {20, 5}})},
        {"a's start at b's end", a, Line({{-10, 5}, {0, 0}}), Line({{-10, 5}, {0, 0}, {10, 0}})},
        {"a's start at b's start", a, Line({{0, 0}, {-10, 5}}), Line({{-10, 5}, {0, 0}, {10, 0}})},
        {"within tol: a's coordinates at the joint", a, Line({{10.0005, 0}, {20, 5}}),
         Line({{0, 0}, {10, 0}, {20, 5}})},
        {"several vertices", Line({{0, 0}, {5, 1}, {10, 0}}), Line({{20, 0}, {15, 1}, {10, 0}}),
         Line({{0, 0}, {5, 1}, {10, 0}, {15, 1}, {20, 0}})},
        {"disjoint: both parts", a, Line({{0, 5}, {10, 5}}), Lines({{{0, 0}, {10, 0}}, {{0, 5}, {10, 5}}})},
        {"b starting on a's interior", a, Line({{5, 0}, {5, 5}}),
         Lines({{{0, 0}, {10, 0}}, {{5, 0}, {5, 5}}})},
        {"three ends at one place are not joined", a, Lines({{{10, 0}, {20, 0}}, {{10, 0}, {10, 10}}}),
         Lines({{{0, 0}, {10, 0}}, {{10, 0}, {20, 0}}, {{10, 0}, {10, 10}}})},
        {"ends 0.0011 apart", a, Line({{10.0011, 0}, {20, 0}}),
         Lines({{{0, 0}, {10, 0}}, {{10.0011, 0}, {20, 0}}})},
        {"with nothing", a, Polyline(), a},
        {"nothing with a line", Polyline(), a, a},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Union(c.a, c.b, kTol), c.expected) << c.name;
    }
}

// --- cut --------------------------------------------------------------------

struct CutCase {
    std::string name;
    Polyline line, cutter;
    Polyline left, right;
};

TEST(CutTest, PiecesLeftAndRightOfTheCutter) {
    const Polyline road = Line({{0, 0}, {100, 0}});
    const Polyline bentRoad = Line({{0, 0}, {50, 0}, {100, 0}});
    const CutCase cases[] = {
        {"crossed once, cutter going north", road, Line({{50, -10}, {50, 10}}), Line({{0, 0}, {50, 0}}),
         Line({{50, 0}, {100, 0}})},
        {"crossed once, cutter going south", road, Line({{50, 10}, {50, -10}}), Line({{50, 0}, {100, 0}}),
         Line({{0, 0}, {50, 0}})},
        {"crossed twice: pieces 1 and 3 on one side", road, Line({{30, -10}, {30, 10}, {70, 10}, {70, -10}}),
         Lines({{{0, 0}, {30, 0}}, {{70, 0}, {100, 0}}}), Line({{30, 0}, {70, 0}})},
        {"crossed at a vertex of the line", bentRoad, Line({{50, -10}, {50, 10}}), Line({{0, 0}, {50, 0}}),
         Line({{50, 0}, {100, 0}})},
        {"crossed within tol of a vertex: cut at the vertex", bentRoad, Line({{50.0004, -10}, {50.0004, 10}}),
         Line({{0, 0}, {50, 0}}), Line({{50, 0}, {100, 0}})},
        {"crossed where both have a vertex", bentRoad, Line({{50, -10}, {50, 0}, {50, 10}}),
         Line({{0, 0}, {50, 0}}), Line({{50, 0}, {100, 0}})},
        {"crossed at a vertex of the cutter", road, Line({{50, -10}, {50, 0}, {50, 10}}),
         Line({{0, 0}, {50, 0}}), Line({{50, 0}, {100, 0}})},
        {"crossed at a cutter vertex within tol: the cutter's coordinates", road,
         Line({{49, -10}, {50.0002, 0.0003}, {51, 10}}), Line({{0, 0}, {50.0002, 0.0003}}),
         Line({{50.0002, 0.0003}, {100, 0}})},
        {"crossing through a shared stretch", road, Line({{40, -10}, {40, 0}, {60, 0}, {60, 10}}),
         Line({{0, 0}, {60, 0}}), Line({{60, 0}, {100, 0}})},
        {"a part not crossed goes right", Lines({{{0, 0}, {100, 0}}, {{0, 50}, {100, 50}}}),
         Line({{50, -10}, {50, 10}}), Line({{0, 0}, {50, 0}}),
         Lines({{{50, 0}, {100, 0}}, {{0, 50}, {100, 50}}})},
    };
    for (const auto& c : cases) {
        const auto cut = Cut(c.line, c.cutter, kTol);
        ASSERT_TRUE(cut.has_value()) << c.name;
        EXPECT_EQ(cut->left, c.left) << c.name;
        EXPECT_EQ(cut->right, c.right) << c.name;
    }
}

TEST(CutTest, NothingWhenTheCutterDoesNotCross) {
    const Polyline road = Line({{0, 0}, {100, 0}});
    const struct {
        std::string name;
        Polyline line, cutter;
    } cases[] = {
        {"touching the line's end", road, Line({{100, -10}, {100, 10}})},
        {"passing within tol of the line's end", road, Line({{100.0008, -10}, {100.0008, 10}})},
        {"crossing within tol of the line's start", road, Line({{0.0008, -10}, {0.0008, 10}})},
        {"ending on the interior", road, Line({{50, 0}, {50, 10}})},
        {"ending within tol past the line", road, Line({{50, 10}, {50, -0.0005}})},
        {"touching with a vertex", road, Line({{40, 10}, {50, 0}, {60, 10}})},
        {"touched by a vertex of the line", Line({{0, 0}, {50, 5}, {100, 0}}), Line({{0, 5}, {100, 5}})},
        {"running along and back to the same side", road, Line({{40, -10}, {40, 0}, {60, 0}, {60, -10}})},
        {"apart", road, Line({{0, 5}, {100, 5}})},
        {"empty cutter", road, Polyline()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Cut(c.line, c.cutter, kTol).has_value()) << c.name;
    }
}

TEST(CutTest, CrossingPointsAreSharedExactly) {
    const Polyline road = Line({{500123.17, 4100456.91}, {500223.53, 4100517.33}, {500301.07, 4100498.2}});
    const Polyline stream =
        Line({{500160.3, 4100400.1}, {500171.9, 4100600.7}, {500260.1, 4100610.3}, {500281.4, 4100300.9}});
    const auto cut = Cut(road, stream, kTol);
    ASSERT_TRUE(cut.has_value());
    ASSERT_EQ(cut->left.PartCount(), 2);
    ASSERT_EQ(cut->right.PartCount(), 1);
    // Pieces in order along the road: left (west of the stream going north),
    // right (inside its loop), left (east of it going south).
    const Polyline first = cut->left.Part(0);
    const Polyline& middle = cut->right;
    const Polyline last = cut->left.Part(1);
    EXPECT_EQ(first.ToPoint(), middle.FromPoint());
    EXPECT_EQ(middle.ToPoint(), last.FromPoint());
    EXPECT_NEAR(first.Length() + middle.Length() + last.Length(), road.Length(), 1e-6);
    for (const Point& end : {middle.FromPoint(), middle.ToPoint()}) {
        EXPECT_TRUE(PointOnLine(end, stream, kTol));
    }
    EXPECT_FALSE(PointOnLine(first.FromPoint(), stream, kTol));
    EXPECT_FALSE(PointOnLine(last.ToPoint(), stream, kTol));
    // Every piece touches the stream: it ends there and does not cross it.
    for (const Polyline* piece : {&first, &middle, &last}) {
        EXPECT_TRUE(Touches(*piece, stream, kTol));
        EXPECT_FALSE(Touches(road, stream, kTol));
    }
}

}  // namespace
}  // namespace host

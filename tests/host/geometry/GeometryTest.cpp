#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/Errors.h"
#include "host/geometry/Geometry.h"

namespace host {
namespace {

Polyline Line(std::vector<Path> parts) { return Polyline(std::move(parts)); }

// --- Point --------------------------------------------------------------

struct CompareCase {
    Point a, b;
    int expected;
};

TEST(PointTest, CompareOrdersByXThenYAndIsZeroOnlyWhenExactlyEqual) {
    const CompareCase cases[] = {
        {{1, 1}, {1, 1}, 0},  {{1, 1}, {1 + 1e-12, 1}, -1}, {{2, 0}, {1, 5}, 1},
        {{1, 2}, {1, 3}, -1}, {{1, 3}, {1, 2}, 1},          {{-0.0, 0}, {0.0, 0}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.Compare(c.b), c.expected) << c.a.X << "," << c.a.Y << " vs " << c.b.X << "," << c.b.Y;
    }
}

// --- Envelope -----------------------------------------------------------

TEST(EnvelopeTest, ConstructionNormalisesAndEmptyHasNoSize) {
    const Envelope e(10, 8, 2, 4);
    EXPECT_EQ(e, Envelope(2, 4, 10, 8));
    EXPECT_DOUBLE_EQ(e.Width(), 8);
    EXPECT_DOUBLE_EQ(e.Height(), 4);
    EXPECT_EQ(e.Centre(), (Point{6, 6}));
    const Envelope empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_FALSE(empty.Contains({0, 0}, 1));
    EXPECT_FALSE(empty.Intersects(e, 1));
}

struct ExpandCase {
    std::string name;
    Envelope start;
    double dx, dy;
    bool asRatio;
    Envelope expected;
};

TEST(EnvelopeTest, ExpandAbsoluteAndRelative) {
    const ExpandCase cases[] = {
        {"grow a point by 1", Envelope::OfPoint({5, 5}), 1, 1, false, {4, 4, 6, 6}},
        {"grow unevenly", {0, 0, 10, 4}, 2, 1, false, {-2, -1, 12, 5}},
        {"shrink past nothing", {0, 0, 10, 4}, -6, -1, false, {5, 1, 5, 3}},
        {"scale by 10 about the centre", {4, 4, 6, 6}, 10, 10, true, {-5, -5, 15, 15}},
        {"scale width and height apart", {0, 0, 10, 4}, 0.5, 2, true, {2.5, -2, 7.5, 6}},
        {"a point scaled stays a point", Envelope::OfPoint({3, 7}), 5, 5, true, Envelope::OfPoint({3, 7})},
    };
    for (const auto& c : cases) {
        Envelope e = c.start;
        e.Expand(c.dx, c.dy, c.asRatio);
        EXPECT_EQ(e, c.expected) << c.name;
    }
    Envelope empty;
    empty.Expand(1, 1, false);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(EnvelopeTest, SearchBoxAroundAPointIsASquareOfTwiceTheDistance) {
    Envelope box = Envelope::OfPoint({100, 200});
    box.Expand(1.0, 1.0, false);
    box.Expand(10, 10, true);
    EXPECT_EQ(box, Envelope(90, 190, 110, 210));
    EXPECT_TRUE(box.Contains({108, 208}));  // 11.3 away, but inside the square
}

TEST(EnvelopeTest, IncludeIntersectsAndContainsWithTolerance) {
    Envelope e;
    e.Include(Point{1, 1});
    EXPECT_EQ(e, Envelope::OfPoint({1, 1}));
    e.Include(Envelope(-1, 0, 0, 3));
    EXPECT_EQ(e, Envelope(-1, 0, 1, 3));
    e.Include(Envelope());
    EXPECT_EQ(e, Envelope(-1, 0, 1, 3));

    EXPECT_TRUE(e.Contains({1.0009, 3}, 0.001));
    EXPECT_FALSE(e.Contains({1.0011, 3}, 0.001));
    EXPECT_FALSE(e.Contains({1.0008, 3.0008}, 0.001));  // diagonal gap 0.00113
    EXPECT_TRUE(e.Intersects(Envelope(1.0009, 0, 2, 1), 0.001));
    EXPECT_FALSE(e.Intersects(Envelope(1.0011, 0, 2, 1), 0.001));
}

// --- Polyline -----------------------------------------------------------

TEST(PolylineTest, LengthEndsEnvelopeAndParts) {
    const Polyline l = Line({{{0, 0}, {3, 4}}, {}, {{10, 10}, {10, 0}, {12, 0}}});
    EXPECT_EQ(l.PartCount(), 2);  // the empty part is dropped
    EXPECT_DOUBLE_EQ(l.Length(), 5 + 10 + 2);
    EXPECT_EQ(l.FromPoint(), (Point{0, 0}));
    EXPECT_EQ(l.ToPoint(), (Point{12, 0}));
    EXPECT_EQ(l.GetEnvelope(), Envelope(0, 0, 12, 10));
    EXPECT_EQ(l.Part(1), Polyline(Path{{10, 10}, {10, 0}, {12, 0}}));
    EXPECT_DOUBLE_EQ(l.Part(0).Length(), 5);

    Polyline m;
    EXPECT_TRUE(m.IsEmpty());
    m.AddParts(l);
    m.AddPart({{20, 20}, {21, 20}});
    EXPECT_EQ(m.PartCount(), 3);
}

TEST(PolylineTest, EmptyPolylineRaisesOnEndsAndQueries) {
    const Polyline empty;
    EXPECT_THROW((void)empty.FromPoint(), HostError);
    EXPECT_THROW((void)empty.ToPoint(), HostError);
    EXPECT_THROW((void)empty.QueryPointAndDistance({0, 0}), HostError);
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_TRUE(empty.GetEnvelope().IsEmpty());
    EXPECT_TRUE(empty.GetSubcurve(0, 1).IsEmpty());
}

struct NearestCase {
    std::string name;
    Polyline line;
    Point query;
    Point point;
    double along, from;
    bool right;
};

TEST(PolylineTest, QueryPointAndDistance) {
    const Polyline straight(Path{{0, 0}, {100, 0}});
    const Polyline bend(Path{{0, 0}, {10, 0}, {10, 10}});  // turns left at (10, 0)
    const Polyline twoParts = Line({{{0, 0}, {10, 0}}, {{20, 0}, {20, 10}}});
    const NearestCase cases[] = {
        {"left of the line, 30 along", straight, {30, 4}, {30, 0}, 30, 4, false},
        {"right of the line", straight, {30, -4}, {30, 0}, 30, 4, true},
        {"on the line", straight, {30, 0}, {30, 0}, 30, 0, false},
        {"beyond the end: no extension", straight, {110, 3}, {100, 0}, 100, std::hypot(10, 3), false},
        {"before the start", straight, {-4, -3}, {0, 0}, 0, 5, true},
        {"outside the corner is right", bend, {11, -1}, {10, 0}, 10, std::sqrt(2.0), true},
        {"inside the corner is left", bend, {9, 1}, {9, 0}, 9, 1, false},
        {"second part: distance over both", twoParts, {21, 4}, {20, 4}, 14, 1, true},
    };
    for (const auto& c : cases) {
        const auto n = c.line.QueryPointAndDistance(c.query);
        EXPECT_EQ(n.point, c.point) << c.name;
        EXPECT_DOUBLE_EQ(n.distanceAlong, c.along) << c.name;
        EXPECT_DOUBLE_EQ(n.distanceFrom, c.from) << c.name;
        EXPECT_EQ(n.rightSide, c.right) << c.name;
    }
}

TEST(PolylineTest, SplitAtAPointBesideTheLine) {
    const Polyline road(Path{{0, 0}, {40, 0}, {100, 0}});
    const auto n = road.QueryPointAndDistance({30, 4});
    ASSERT_DOUBLE_EQ(n.distanceAlong, 30);
    const Polyline first = road.GetSubcurve(0, n.distanceAlong);
    const Polyline second = road.GetSubcurve(n.distanceAlong, road.Length());
    EXPECT_DOUBLE_EQ(first.Length(), 30);
    EXPECT_DOUBLE_EQ(second.Length(), 70);
    EXPECT_EQ(first, Polyline(Path{{0, 0}, {30, 0}}));
    EXPECT_EQ(second, Polyline(Path{{30, 0}, {40, 0}, {100, 0}}));
    EXPECT_EQ(first.ToPoint(), second.FromPoint());
}

TEST(PolylineTest, SplitPointIsSharedExactlyOnASlantedLine) {
    const Polyline road(Path{{500123.17, 4100456.91}, {500223.53, 4100517.33}, {500301.07, 4100498.2}});
    const auto n = road.QueryPointAndDistance({500170.4, 4100490.1});
    const Polyline first = road.GetSubcurve(0, n.distanceAlong);
    const Polyline second = road.GetSubcurve(n.distanceAlong, road.Length());
    EXPECT_EQ(first.ToPoint(), second.FromPoint());
    EXPECT_NEAR(first.Length() + second.Length(), road.Length(), 1e-9);
    EXPECT_NEAR(first.ToPoint().X, n.point.X, 1e-9);
    EXPECT_NEAR(first.ToPoint().Y, n.point.Y, 1e-9);
}

struct SubcurveCase {
    std::string name;
    double from, to;
    Polyline expected;
};

TEST(PolylineTest, GetSubcurveOverParts) {
    // The first part is 20 long (one interior vertex), the second 10 long.
    const Polyline l = Line({{{0, 0}, {10, 0}, {10, 10}}, {{20, 0}, {20, 10}}});
    const SubcurveCase cases[] = {
        {"whole", 0, 30, l},
        {"clamped", -5, 99, l},
        {"swapped", 30, 0, l},
        {"interior vertex kept", 5, 15, Polyline(Path{{5, 0}, {10, 0}, {10, 5}})},
        {"from a vertex", 10, 15, Polyline(Path{{10, 0}, {10, 5}})},
        {"to a vertex", 5, 10, Polyline(Path{{5, 0}, {10, 0}})},
        {"across parts", 15, 25, Line({{{10, 5}, {10, 10}}, {{20, 0}, {20, 5}}})},
        {"exactly the second part", 20, 30, Polyline(Path{{20, 0}, {20, 10}})},
        {"exactly the first part", 0, 20, Polyline(Path{{0, 0}, {10, 0}, {10, 10}})},
        {"zero length inside", 5, 5, Polyline(Path{{5, 0}, {5, 0}})},
        {"zero length at the end", 30, 30, Polyline(Path{{20, 10}, {20, 10}})},
        {"zero length at the start", 0, 0, Polyline(Path{{0, 0}, {0, 0}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(l.GetSubcurve(c.from, c.to), c.expected) << c.name;
    }
    EXPECT_EQ(l.GetSubcurve(30, 30).Length(), 0);
}

TEST(PolylineTest, ReverseOrientationReversesPartsAndVertices) {
    Polyline l = Line({{{0, 0}, {1, 0}, {1, 1}}, {{5, 5}, {6, 6}}});
    l.ReverseOrientation();
    EXPECT_EQ(l, Line({{{6, 6}, {5, 5}}, {{1, 1}, {1, 0}, {0, 0}}}));
    EXPECT_EQ(l.FromPoint(), (Point{6, 6}));
    EXPECT_EQ(l.ToPoint(), (Point{0, 0}));
}


// Copies share their vertices: a change to one, by any of the changing
// operations, leaves every other copy as it was.
TEST(PolylineTest, ACopyKeepsItsVerticesWhenTheOtherChanges) {
    const Polyline original = Line({{{0, 0}, {1, 0}}, {{5, 5}, {6, 6}}});
    const Polyline one = Line({{{0, 0}, {1, 0}}});
    struct Change {
        const char* name;
        std::function<void(Polyline&)> apply;
    };
    const std::vector<Change> changes{
        {"AddPart", [](Polyline& l) { l.AddPart({{9, 9}, {8, 8}}); }},
        {"AddParts", [&one](Polyline& l) { l.AddParts(one); }},
        {"AddParts of itself", [](Polyline& l) { l.AddParts(l); }},
        {"ReverseOrientation", [](Polyline& l) { l.ReverseOrientation(); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        Polyline copy = original;
        Polyline copyOfCopy = copy;
        change.apply(copy);
        EXPECT_NE(copy, original);
        EXPECT_EQ(copyOfCopy, original);
        EXPECT_EQ(original, Line({{{0, 0}, {1, 0}}, {{5, 5}, {6, 6}}}));
        change.apply(copyOfCopy);
        EXPECT_EQ(copyOfCopy, copy);
    }
    Polyline fromEmpty;
    fromEmpty.AddParts(original);  // shares original's parts
    fromEmpty.AddPart({{7, 7}, {7, 8}});
    EXPECT_EQ(fromEmpty.PartCount(), 3);
    EXPECT_EQ(original.PartCount(), 2);
    EXPECT_EQ(one.Part(0), one);
    EXPECT_EQ(original.Part(1), Line({{{5, 5}, {6, 6}}}));
}
// --- Multipoint ---------------------------------------------------------

struct SimplifyCase {
    std::string name;
    std::vector<Point> points;
    double tol;
    std::vector<Point> expected;
};

TEST(MultipointTest, SimplifyMergesWithinToleranceKeepingFirstOccurrencesInOrder) {
    const SimplifyCase cases[] = {
        {"exact repeats", {{3, 3}, {1, 1}, {3, 3}, {2, 2}, {1, 1}}, 0.001, {{3, 3}, {1, 1}, {2, 2}}},
        {"within tol merges into the first",
         {{5, 5}, {5.0009, 5}, {0, 0}, {4.9995, 5.0005}},
         0.001,
         {{5, 5}, {0, 0}}},
        {"just beyond tol stays", {{5, 5}, {5.0011, 5}}, 0.001, {{5, 5}, {5.0011, 5}}},
        {"across a cell border", {{0.0999995, 0}, {0.1000004, 0}}, 0.001, {{0.0999995, 0}}},
        {"chains do not merge beyond tol", {{0, 0}, {0.0008, 0}, {0.0016, 0}}, 0.001, {{0, 0}, {0.0016, 0}}},
        {"negative coordinates", {{-1, -1}, {-1.0005, -0.9995}, {-2, -2}}, 0.001, {{-1, -1}, {-2, -2}}},
        {"tol zero: exact only", {{1, 1}, {1 + 1e-12, 1}, {1, 1}}, 0, {{1, 1}, {1 + 1e-12, 1}}},
        {"UTM coordinates",
         {{500000.1234, 4100000.5678}, {500000.1239, 4100000.5678}, {500001, 4100000}},
         0.001,
         {{500000.1234, 4100000.5678}, {500001, 4100000}}},
        {"empty", {}, 0.001, {}},
    };
    for (const auto& c : cases) {
        Multipoint m(c.points);
        EXPECT_FALSE(m.IsKnownSimple()) << c.name;
        m.Simplify(c.tol);
        EXPECT_TRUE(m.IsKnownSimple()) << c.name;
        EXPECT_EQ(m.Points(), c.expected) << c.name;
    }
}

TEST(MultipointTest, AddingAPointForgetsSimplicity) {
    Multipoint m({{0, 0}});
    m.Simplify(0.001);
    ASSERT_TRUE(m.IsKnownSimple());
    m.AddPoint({0, 0});
    EXPECT_FALSE(m.IsKnownSimple());
    EXPECT_EQ(m.GetEnvelope(), Envelope::OfPoint({0, 0}));
}

TEST(MultipointTest, SimplifyAMillionPointsIsFast) {
    // 500,000 distinct junctions, each seen twice: once exactly, once within tol.
    std::vector<Point> pts;
    pts.reserve(1'000'000);
    for (int i = 0; i < 500'000; ++i) {
        pts.push_back({500000.0 + (i % 1000) * 7.5, 4100000.0 + (i / 1000) * 7.5});
    }
    for (int i = 0; i < 500'000; ++i) {
        const Point& p = pts[static_cast<size_t>((int64_t{i} * 7919) % 500'000)];
        pts.push_back({p.X + 0.0004, p.Y - 0.0003});
    }
    Multipoint m(pts);
    const auto start = std::chrono::steady_clock::now();
    m.Simplify(0.001);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(m.PointCount(), 500'000);
    EXPECT_EQ(m.GetPoint(0), pts[0]);
    EXPECT_EQ(m.GetPoint(499'999), pts[499'999]);
    EXPECT_LT(seconds, 5.0);  // a pairwise scan would take hours
}

// --- Geometry -----------------------------------------------------------

TEST(GeometryTest, TypeEnvelopeAndEmptiness) {
    const Geometry none;
    const Geometry point = Point{1, 2};
    const Geometry multi = Multipoint({{0, 0}, {4, 1}});
    const Geometry line = Polyline(Path{{0, 0}, {2, 3}});
    const Geometry env = Envelope(0, 0, 1, 1);
    EXPECT_EQ(TypeOf(none), GeometryType::Null);
    EXPECT_EQ(TypeOf(point), GeometryType::Point);
    EXPECT_EQ(TypeOf(multi), GeometryType::Multipoint);
    EXPECT_EQ(TypeOf(line), GeometryType::Polyline);
    EXPECT_EQ(TypeOf(env), GeometryType::Envelope);
    EXPECT_TRUE(EnvelopeOf(none).IsEmpty());
    EXPECT_EQ(EnvelopeOf(point), Envelope::OfPoint({1, 2}));
    EXPECT_EQ(EnvelopeOf(multi), Envelope(0, 0, 4, 1));
    EXPECT_EQ(EnvelopeOf(line), Envelope(0, 0, 2, 3));
    EXPECT_EQ(EnvelopeOf(env), Envelope(0, 0, 1, 1));
    EXPECT_TRUE(IsEmpty(none));
    EXPECT_FALSE(IsEmpty(point));
    EXPECT_TRUE(IsEmpty(Geometry(Multipoint())));
    EXPECT_TRUE(IsEmpty(Geometry(Polyline())));
    EXPECT_TRUE(IsEmpty(Geometry(Envelope())));
    EXPECT_FALSE(IsEmpty(line));
}

}  // namespace
}  // namespace host

#pragma once
// The small geometric kernel under Geometry.cpp and Relations.cpp: the one rule
// that decides "same place within the XY tolerance", segment primitives, and
// the Boost.Geometry calls they rest on. Internal to host/geometry.

// First: it also silences Boost's notes about its own deprecated headers.
#include <algorithm>
#include <boost/container/static_vector.hpp>
#include <boost/geometry/algorithms/distance.hpp>
#include <boost/geometry/algorithms/intersection.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <boost/geometry/strategies/strategies.hpp>
#include <cmath>
#include <cstddef>

#include "host/geometry/BoostAdapt.h"
#include "host/geometry/Geometry.h"

namespace host::geometry {

namespace bg = boost::geometry;
using SegmentRef = bg::model::referring_segment<const Point>;

// --- the tolerance rule --------------------------------------------------
// Two positions are the same place when their distance is at most tol. Every
// relation and operation of the host decides through these two functions.
[[nodiscard]] inline bool Near(double distance, double tol) { return distance <= tol; }

[[nodiscard]] inline double Distance(const Point& a, const Point& b) {
    const double dx = b.X - a.X;
    const double dy = b.Y - a.Y;
    return std::sqrt(dx * dx + dy * dy);
}

[[nodiscard]] inline bool SamePlace(const Point& a, const Point& b, double tol) {
    return Near(Distance(a, b), tol);
}

// --- segments -----------------------------------------------------------
// Length of a segment; also what every along-the-curve distance is summed from.
[[nodiscard]] inline double SegmentLength(const Point& a, const Point& b) { return Distance(a, b); }

// Cross product (a - o) x (b - o): > 0 when b lies left of the ray o -> a.
[[nodiscard]] inline double Cross(const Point& o, const Point& a, const Point& b) {
    return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
}

[[nodiscard]] inline double PointSegmentDistance(const Point& p, const Point& a, const Point& b) {
    return bg::distance(p, SegmentRef(a, b));
}

[[nodiscard]] inline double SegmentSegmentDistance(const Point& a, const Point& b, const Point& c,
                                                   const Point& d) {
    return bg::distance(SegmentRef(a, b), SegmentRef(c, d));
}

// Up to two points where two segments meet exactly (two for collinear overlap).
using MeetPoints = boost::container::static_vector<Point, 2>;
[[nodiscard]] inline MeetPoints SegmentIntersections(const Point& a, const Point& b, const Point& c,
                                                     const Point& d) {
    MeetPoints out;
    bg::intersection(SegmentRef(a, b), SegmentRef(c, d), out);
    return out;
}

// The side of q relative to the path a -> v -> b that turns at v: 1 left, -1
// right, 0 on one of its lines. a or b may be missing at an end of the path.
[[nodiscard]] inline int SideOfCorner(const Point* a, const Point& v, const Point* b, const Point& q) {
    auto sign = [](double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); };
    if (a == nullptr && b == nullptr) return 0;
    if (a == nullptr) return sign(Cross(v, *b, q));
    if (b == nullptr) return sign(Cross(*a, v, q));
    const double in = Cross(*a, v, q);
    const double out = Cross(v, *b, q);
    // Turning left, the left side is the narrower one: left of both legs.
    // Turning right, it is the wider one: left of either leg.
    if (Cross(*a, v, *b) >= 0) {
        if (in > 0 && out > 0) return 1;
        if (in < 0 || out < 0) return -1;
    } else {
        if (in < 0 && out < 0) return -1;
        if (in > 0 || out > 0) return 1;
    }
    return 0;
}

// The point of segment a-b nearest to p, with its parameter t in [0, 1]. At
// t = 0 or t = 1 the point is the vertex itself, bit for bit.
struct SegmentProjection {
    Point point;
    double t;
};
[[nodiscard]] inline SegmentProjection ProjectOnSegment(const Point& p, const Point& a, const Point& b) {
    const double dx = b.X - a.X;
    const double dy = b.Y - a.Y;
    const double len2 = dx * dx + dy * dy;
    if (len2 <= 0.0) return {a, 0.0};
    const double t = ((p.X - a.X) * dx + (p.Y - a.Y) * dy) / len2;
    if (t <= 0.0) return {a, 0.0};
    if (t >= 1.0) return {b, 1.0};
    return {{a.X + t * dx, a.Y + t * dy}, t};
}

// The point at distance d from a towards b on a segment of length len; the
// vertices themselves at and beyond the ends.
[[nodiscard]] inline Point PointAlongSegment(const Point& a, const Point& b, double d, double len) {
    if (d <= 0.0 || len <= 0.0) return a;
    if (d >= len) return b;
    const double t = d / len;
    return {a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y)};
}

// Distance from p to the closed rectangle of e (0 inside); e must not be empty.
[[nodiscard]] inline double PointEnvelopeDistance(const Point& p, const Envelope& e) {
    const double dx = std::max({e.XMin() - p.X, 0.0, p.X - e.XMax()});
    const double dy = std::max({e.YMin() - p.Y, 0.0, p.Y - e.YMax()});
    return std::sqrt(dx * dx + dy * dy);
}

// Whether the bounding box of segment a-b comes within tol of e (a cheap
// rejection test before the exact ones).
[[nodiscard]] inline bool SegmentBoxNear(const Point& a, const Point& b, const Envelope& e, double tol) {
    return std::min(a.X, b.X) <= e.XMax() + tol && std::max(a.X, b.X) >= e.XMin() - tol &&
           std::min(a.Y, b.Y) <= e.YMax() + tol && std::max(a.Y, b.Y) >= e.YMin() - tol;
}

[[nodiscard]] inline bool SegmentBoxesNear(const Point& a, const Point& b, const Point& c, const Point& d,
                                           double tol) {
    return std::min(a.X, b.X) <= std::max(c.X, d.X) + tol && std::max(a.X, b.X) >= std::min(c.X, d.X) - tol &&
           std::min(a.Y, b.Y) <= std::max(c.Y, d.Y) + tol && std::max(a.Y, b.Y) >= std::min(c.Y, d.Y) - tol;
}

[[nodiscard]] inline bool PointBoxNear(const Point& p, const Point& a, const Point& b, double tol) {
    return p.X >= std::min(a.X, b.X) - tol && p.X <= std::max(a.X, b.X) + tol &&
           p.Y >= std::min(a.Y, b.Y) - tol && p.Y <= std::max(a.Y, b.Y) + tol;
}

}  // namespace host::geometry

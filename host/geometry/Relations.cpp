#include "host/geometry/Relations.h"

#include <algorithm>
#include <array>
#include <boost/geometry/geometries/box.hpp>
#include <cmath>
#include <limits>
#include <type_traits>

#include "host/geometry/Kernel.h"

namespace host {

using namespace geometry;  // NOLINT: the kernel's primitives are this file's vocabulary

namespace {

using Box = bg::model::box<Point>;

Box ToBox(const Envelope& e) { return Box(Point{e.XMin(), e.YMin()}, Point{e.XMax(), e.YMax()}); }

// Calls fn(a, b) for every segment of the line, a one-vertex part counting as
// a segment of length 0; stops and returns true as soon as fn does.
template <class Fn>
bool AnySegment(const Polyline& line, Fn&& fn) {
    for (const auto& part : line.Parts()) {
        if (part.size() == 1) {
            if (fn(part[0], part[0])) return true;
            continue;
        }
        for (size_t i = 0; i + 1 < part.size(); ++i)
            if (fn(part[i], part[i + 1])) return true;
    }
    return false;
}

// --- points against lines -----------------------------------------------

bool PointNearLine(const Point& p, const Polyline& line, double tol) {
    return AnySegment(line, [&](const Point& a, const Point& b) {
        return PointBoxNear(p, a, b, tol) && Near(PointSegmentDistance(p, a, b), tol);
    });
}

// At an end of one of the line's parts: its boundary.
bool AtLineEnd(const Point& p, const Polyline& line, double tol) {
    for (const auto& part : line.Parts())
        if (SamePlace(p, part.front(), tol) || SamePlace(p, part.back(), tol)) return true;
    return false;
}

bool InLineInterior(const Point& p, const Polyline& line, double tol) {
    return !AtLineEnd(p, line, tol) && PointNearLine(p, line, tol);
}

// --- lines against lines ------------------------------------------------

bool LinesNear(const Polyline& a, const Polyline& b, double tol) {
    const Envelope envB = b.GetEnvelope();
    if (!a.GetEnvelope().Intersects(envB, tol)) return false;
    return AnySegment(a, [&](const Point& a0, const Point& a1) {
        if (!SegmentBoxNear(a0, a1, envB, tol)) return false;
        return AnySegment(b, [&](const Point& b0, const Point& b1) {
            return SegmentBoxesNear(a0, a1, b0, b1, tol) && Near(SegmentSegmentDistance(a0, a1, b0, b1), tol);
        });
    });
}

// The lines meet, and every place where they meet is at an end of one or the
// other. For each pair of segments that come within tol, the places checked are
// where they intersect and the segment ends within tol of the other segment;
// where these spread further than tol (the segments run along each other), the
// middle of the stretch is checked too.
bool LinesTouch(const Polyline& a, const Polyline& b, double tol) {
    const Envelope envB = b.GetEnvelope();
    if (!a.GetEnvelope().Intersects(envB, tol)) return false;
    auto atEnd = [&](const Point& p) { return AtLineEnd(p, a, tol) || AtLineEnd(p, b, tol); };
    bool met = false;
    const bool interiorContact = AnySegment(a, [&](const Point& a0, const Point& a1) {
        if (!SegmentBoxNear(a0, a1, envB, tol)) return false;
        return AnySegment(b, [&](const Point& b0, const Point& b1) {
            if (!SegmentBoxesNear(a0, a1, b0, b1, tol)) return false;
            if (!Near(SegmentSegmentDistance(a0, a1, b0, b1), tol)) return false;
            met = true;
            std::array<Point, 6> places;
            size_t n = 0;
            for (const Point& x : SegmentIntersections(a0, a1, b0, b1)) places[n++] = x;
            for (const Point* p : {&a0, &a1})
                if (Near(PointSegmentDistance(*p, b0, b1), tol)) places[n++] = *p;
            for (const Point* p : {&b0, &b1})
                if (Near(PointSegmentDistance(*p, a0, a1), tol)) places[n++] = *p;
            double spread = 0;
            size_t fi = 0, fj = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!atEnd(places[i])) return true;
                for (size_t j = i + 1; j < n; ++j) {
                    const double d = Distance(places[i], places[j]);
                    if (d > spread) {
                        spread = d;
                        fi = i;
                        fj = j;
                    }
                }
            }
            if (n >= 2 && !Near(spread, tol)) {
                const Point mid{(places[fi].X + places[fj].X) / 2, (places[fi].Y + places[fj].Y) / 2};
                if (!atEnd(mid)) return true;
            }
            return false;
        });
    });
    return met && !interiorContact;
}

// The parameter interval [lo, hi] of a0 + t (a1 - a0), t in [0, 1], that lies
// within tol of segment b0-b1: the segment clipped by the capsule around b0-b1
// (its rectangle and its two end disks). False when it is empty.
bool NearInterval(const Point& a0, const Point& a1, const Point& b0, const Point& b1, double tol, double& lo,
                  double& hi) {
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    auto take = [&](double t0, double t1) {
        t0 = std::max(t0, 0.0);
        t1 = std::min(t1, 1.0);
        if (t0 <= t1) {
            lo = std::min(lo, t0);
            hi = std::max(hi, t1);
        }
    };
    const double dx = a1.X - a0.X;
    const double dy = a1.Y - a0.Y;
    const double A = dx * dx + dy * dy;
    if (A <= 0.0) {
        if (!Near(PointSegmentDistance(a0, b0, b1), tol)) return false;
        lo = 0;
        hi = 1;
        return true;
    }
    for (const Point* c : {&b0, &b1}) {
        const double ox = a0.X - c->X;
        const double oy = a0.Y - c->Y;
        const double B = 2 * (dx * ox + dy * oy);
        const double C = ox * ox + oy * oy - tol * tol;
        const double disc = B * B - 4 * A * C;
        if (disc < 0) continue;
        const double r = std::sqrt(disc);
        take((-B - r) / (2 * A), (-B + r) / (2 * A));
    }
    const double ex = b1.X - b0.X;
    const double ey = b1.Y - b0.Y;
    const double L = std::sqrt(ex * ex + ey * ey);
    if (L > 0) {
        // In the frame of b: u along it in [0, L], v across it in [-tol, tol].
        const double ux = ex / L, uy = ey / L;
        const double u0 = (a0.X - b0.X) * ux + (a0.Y - b0.Y) * uy;
        const double v0 = (a0.Y - b0.Y) * ux - (a0.X - b0.X) * uy;
        const double du = dx * ux + dy * uy;
        const double dv = dy * ux - dx * uy;
        double t0 = 0, t1 = 1;
        auto clip = [&](double start, double delta, double min, double max) {
            if (delta == 0) return start >= min && start <= max;
            double ta = (min - start) / delta, tb = (max - start) / delta;
            if (ta > tb) std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
            return t0 <= t1;
        };
        if (clip(u0, du, 0, L) && clip(v0, dv, -tol, tol)) take(t0, t1);
    }
    return lo <= hi;
}

// Every point of a lies within tol of b: each segment of a is covered by the
// stretches of it that lie near some segment of b.
bool LineCoveredBy(const Polyline& a, const Polyline& b, double tol) {
    if (a.IsEmpty() || b.IsEmpty()) return false;
    const bool someSegmentUncovered = AnySegment(a, [&](const Point& a0, const Point& a1) {
        double covered = -1;  // [0, covered] of this segment lies near b (none yet)
        for (bool progress = true; progress && covered < 1.0;) {
            progress = false;
            AnySegment(b, [&](const Point& b0, const Point& b1) {
                double lo = 0, hi = 0;
                if (SegmentBoxesNear(a0, a1, b0, b1, tol) && NearInterval(a0, a1, b0, b1, tol, lo, hi) &&
                    lo <= std::max(covered, 0.0) && hi > covered) {
                    covered = hi;
                    progress = true;
                }
                return false;
            });
        }
        return covered < 1.0;
    });
    return !someSegmentUncovered;
}

// --- envelopes ----------------------------------------------------------

// How far inside the envelope p lies (negative outside).
double Depth(const Point& p, const Envelope& e) {
    return std::min({p.X - e.XMin(), e.XMax() - p.X, p.Y - e.YMin(), e.YMax() - p.Y});
}

// Farther than tol inside the border.
bool InEnvelopeInterior(const Point& p, const Envelope& e, double tol) {
    const double d = Depth(p, e);
    return d > 0 && !Near(d, tol);
}

// The largest depth along a segment: the depth is the minimum of four linear
// functions of the position, so its maximum lies at an end or where two cross.
double MaxDepth(const Point& a, const Point& b, const Envelope& e) {
    const std::array<double, 4> f0{a.X - e.XMin(), e.XMax() - a.X, a.Y - e.YMin(), e.YMax() - a.Y};
    const std::array<double, 4> f1{b.X - e.XMin(), e.XMax() - b.X, b.Y - e.YMin(), e.YMax() - b.Y};
    auto at = [&](double t) {
        double m = std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < 4; ++k) m = std::min(m, f0[k] + t * (f1[k] - f0[k]));
        return m;
    };
    double best = std::max(at(0.0), at(1.0));
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j) {
            const double denom = (f1[i] - f0[i]) - (f1[j] - f0[j]);
            if (denom == 0) continue;
            const double t = (f0[j] - f0[i]) / denom;
            if (t > 0 && t < 1) best = std::max(best, at(t));
        }
    return best;
}

bool LineEntersInterior(const Polyline& line, const Envelope& e, double tol) {
    return AnySegment(line, [&](const Point& a, const Point& b) {
        const double d = MaxDepth(a, b, e);
        return d > 0 && !Near(d, tol);
    });
}

bool LineNearEnvelope(const Polyline& line, const Envelope& e, double tol) {
    const Box box = ToBox(e);
    return AnySegment(line, [&](const Point& a, const Point& b) {
        return SegmentBoxNear(a, b, e, tol) && Near(bg::distance(SegmentRef(a, b), box), tol);
    });
}

// The envelopes overlap by more than the tolerance band of both borders.
bool EnvelopeInteriorsMeet(const Envelope& a, const Envelope& b, double tol) {
    const double ix = std::min(a.XMax(), b.XMax()) - std::max(a.XMin(), b.XMin());
    const double iy = std::min(a.YMax(), b.YMax()) - std::max(a.YMin(), b.YMin());
    return ix > 0 && iy > 0 && !Near(ix / 2, tol) && !Near(iy / 2, tol);
}

template <class Pred>
bool AnyPoint(const Multipoint& m, Pred&& pred) {
    return std::any_of(m.Points().begin(), m.Points().end(), pred);
}

template <class Pred>
bool AllPoints(const Multipoint& m, Pred&& pred) {
    return m.PointCount() > 0 && std::all_of(m.Points().begin(), m.Points().end(), pred);
}

// --- the relations, pair by pair ------------------------------------------
// Each visitor spells out one order of every pair; the symmetric relations
// answer the other order by swapping.

template <class T>
constexpr bool kIsNull = std::is_same_v<T, std::monostate>;

struct IntersectsPair {
    double tol;
    bool operator()(const Point& a, const Point& b) const { return SamePlace(a, b, tol); }
    bool operator()(const Point& a, const Multipoint& b) const {
        return AnyPoint(b, [&](const Point& q) { return SamePlace(a, q, tol); });
    }
    bool operator()(const Point& a, const Polyline& b) const { return PointNearLine(a, b, tol); }
    bool operator()(const Point& a, const Envelope& b) const { return b.Contains(a, tol); }
    bool operator()(const Multipoint& a, const Multipoint& b) const {
        return AnyPoint(a, [&](const Point& p) { return (*this)(p, b); });
    }
    bool operator()(const Multipoint& a, const Polyline& b) const {
        return AnyPoint(a, [&](const Point& p) { return PointNearLine(p, b, tol); });
    }
    bool operator()(const Multipoint& a, const Envelope& b) const {
        return AnyPoint(a, [&](const Point& p) { return b.Contains(p, tol); });
    }
    bool operator()(const Polyline& a, const Polyline& b) const { return LinesNear(a, b, tol); }
    bool operator()(const Polyline& a, const Envelope& b) const {
        return !b.IsEmpty() && LineNearEnvelope(a, b, tol);
    }
    bool operator()(const Envelope& a, const Envelope& b) const { return a.Intersects(b, tol); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        if constexpr (kIsNull<A> || kIsNull<B>) {
            return false;
        } else {
            return (*this)(b, a);
        }
    }
};

struct TouchesPair {
    double tol;
    bool operator()(const Point&, const Point&) const { return false; }
    bool operator()(const Point&, const Multipoint&) const { return false; }
    bool operator()(const Multipoint&, const Multipoint&) const { return false; }
    bool operator()(const Point& a, const Polyline& b) const { return AtLineEnd(a, b, tol); }
    bool operator()(const Point& a, const Envelope& b) const {
        return b.Contains(a, tol) && !InEnvelopeInterior(a, b, tol);
    }
    bool operator()(const Multipoint& a, const Polyline& b) const {
        return AnyPoint(a, [&](const Point& p) { return AtLineEnd(p, b, tol); }) &&
               !AnyPoint(a, [&](const Point& p) { return InLineInterior(p, b, tol); });
    }
    bool operator()(const Multipoint& a, const Envelope& b) const {
        return AnyPoint(a, [&](const Point& p) { return (*this)(p, b); }) &&
               !AnyPoint(a, [&](const Point& p) { return !b.IsEmpty() && InEnvelopeInterior(p, b, tol); });
    }
    bool operator()(const Polyline& a, const Polyline& b) const { return LinesTouch(a, b, tol); }
    bool operator()(const Polyline& a, const Envelope& b) const {
        return !b.IsEmpty() && LineNearEnvelope(a, b, tol) && !LineEntersInterior(a, b, tol);
    }
    bool operator()(const Envelope& a, const Envelope& b) const {
        return a.Intersects(b, tol) && !EnvelopeInteriorsMeet(a, b, tol);
    }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        if constexpr (kIsNull<A> || kIsNull<B>) {
            return false;
        } else {
            return (*this)(b, a);
        }
    }
};

struct WithinPair {
    double tol;
    bool operator()(const Point& a, const Point& b) const { return SamePlace(a, b, tol); }
    bool operator()(const Point& a, const Multipoint& b) const {
        return AnyPoint(b, [&](const Point& q) { return SamePlace(a, q, tol); });
    }
    bool operator()(const Point& a, const Polyline& b) const { return InLineInterior(a, b, tol); }
    bool operator()(const Point& a, const Envelope& b) const {
        return !b.IsEmpty() && InEnvelopeInterior(a, b, tol);
    }
    bool operator()(const Multipoint& a, const Point& b) const {
        return AllPoints(a, [&](const Point& p) { return SamePlace(p, b, tol); });
    }
    bool operator()(const Multipoint& a, const Multipoint& b) const {
        return AllPoints(a, [&](const Point& p) { return (*this)(p, b); });
    }
    bool operator()(const Multipoint& a, const Polyline& b) const {
        return AllPoints(a, [&](const Point& p) { return PointNearLine(p, b, tol); }) &&
               AnyPoint(a, [&](const Point& p) { return !AtLineEnd(p, b, tol); });
    }
    bool operator()(const Multipoint& a, const Envelope& b) const {
        return AllPoints(a, [&](const Point& p) { return b.Contains(p, tol); }) &&
               AnyPoint(a, [&](const Point& p) { return InEnvelopeInterior(p, b, tol); });
    }
    bool operator()(const Polyline& a, const Polyline& b) const { return LineCoveredBy(a, b, tol); }
    bool operator()(const Polyline& a, const Envelope& b) const {
        if (a.IsEmpty() || b.IsEmpty()) return false;
        const Envelope ea = a.GetEnvelope();
        return b.Contains({ea.XMin(), ea.YMin()}, tol) && b.Contains({ea.XMax(), ea.YMax()}, tol) &&
               LineEntersInterior(a, b, tol);
    }
    bool operator()(const Envelope& a, const Envelope& b) const {
        return !a.IsEmpty() && b.Contains({a.XMin(), a.YMin()}, tol) && b.Contains({a.XMax(), a.YMax()}, tol);
    }
    // Nothing else lies within: a line or a rectangle is never inside points,
    // nor a rectangle inside a line.
    template <class A, class B>
    bool operator()(const A&, const B&) const {
        return false;
    }
};

}  // namespace

bool Intersects(const Geometry& a, const Geometry& b, double tol) {
    return std::visit(IntersectsPair{tol}, a, b);
}

bool Touches(const Geometry& a, const Geometry& b, double tol) { return std::visit(TouchesPair{tol}, a, b); }

bool Within(const Geometry& a, const Geometry& b, double tol) { return std::visit(WithinPair{tol}, a, b); }

bool PointOnLine(const Point& p, const Polyline& line, double tol) { return PointNearLine(p, line, tol); }

double Distance(const Point& p, const Polyline& line) {
    double best = std::numeric_limits<double>::infinity();
    AnySegment(line, [&](const Point& a, const Point& b) {
        best = std::min(best, PointSegmentDistance(p, a, b));
        return best == 0.0;
    });
    return best;
}

// --- union ----------------------------------------------------------------

namespace {

// How many path ends (both ends of every path) lie at p.
int EndsAt(const std::vector<Path>& paths, const Point& p, double tol) {
    int n = 0;
    for (const auto& path : paths) n += SamePlace(path.front(), p, tol) + SamePlace(path.back(), p, tol);
    return n;
}

// Joins path j onto path i when they meet end to end at a place where no other
// path ends, keeping i's direction and i's coordinates at the joint.
bool TryJoin(std::vector<Path>& paths, size_t i, size_t j, double tol) {
    Path& pi = paths[i];
    Path& pj = paths[j];
    auto onlyPair = [&](const Point& at) { return EndsAt(paths, at, tol) == 2; };
    if (SamePlace(pi.back(), pj.front(), tol) && onlyPair(pi.back())) {
        pi.insert(pi.end(), pj.begin() + 1, pj.end());
    } else if (SamePlace(pi.back(), pj.back(), tol) && onlyPair(pi.back())) {
        pi.insert(pi.end(), pj.rbegin() + 1, pj.rend());
    } else if (SamePlace(pi.front(), pj.back(), tol) && onlyPair(pi.front())) {
        pi.insert(pi.begin(), pj.begin(), pj.end() - 1);
    } else if (SamePlace(pi.front(), pj.front(), tol) && onlyPair(pi.front())) {
        pi.insert(pi.begin(), pj.rbegin(), pj.rend() - 1);
    } else {
        return false;
    }
    paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(j));
    return true;
}

}  // namespace

Polyline Union(const Polyline& a, const Polyline& b, double tol) {
    std::vector<Path> paths = a.Parts();
    paths.insert(paths.end(), b.Parts().begin(), b.Parts().end());
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < paths.size() && !joined; ++i)
            for (size_t j = i + 1; j < paths.size() && !joined; ++j) joined = TryJoin(paths, i, j, tol);
    }
    return Polyline(std::move(paths));
}

// --- cut ------------------------------------------------------------------

namespace {

// Where the cutter meets a part of the line, with the sides of the cutter on
// which the line lies just before and just after (1 left, -1 right, 0 along it).
struct CutEvent {
    double along;       // distance along the part
    Point x;            // the place; written into both pieces
    size_t lastBefore;  // last vertex strictly before x
    size_t firstAfter;  // first vertex strictly after x
    int rank;           // 2 a vertex of the line, 1 a vertex of the cutter, 0 neither
    int before;
    int after;
};

class PartCutter {
public:
    PartCutter(const Path& part, const Polyline& cutter, double tol)
        : m_part(part), m_cutter(cutter), m_tol(tol) {
        m_cum.resize(part.size());
        for (size_t i = 1; i < part.size(); ++i)
            m_cum[i] = m_cum[i - 1] + SegmentLength(part[i - 1], part[i]);
    }

    // The pieces of the part with their sides, or nothing when the cutter does not cross it.
    bool Run(std::vector<std::pair<Path, int>>& pieces) {
        if (m_part.size() < 2) return false;
        const Envelope cutEnv = m_cutter.GetEnvelope();
        for (size_t i = 0; i + 1 < m_part.size(); ++i) {
            const Point& a = m_part[i];
            const Point& b = m_part[i + 1];
            if (!SegmentBoxNear(a, b, cutEnv, m_tol)) continue;
            for (const auto& cpart : m_cutter.Parts()) {
                for (size_t j = 0; j + 1 < cpart.size(); ++j) {
                    const Point& c = cpart[j];
                    const Point& d = cpart[j + 1];
                    if (!SegmentBoxesNear(a, b, c, d, m_tol)) continue;
                    if (!Near(SegmentSegmentDistance(a, b, c, d), m_tol)) continue;
                    for (const Point& x : SegmentIntersections(a, b, c, d)) Candidate(i, cpart, j, x);
                    // Where they pass within the tolerance without meeting exactly.
                    for (const Point* p : {&a, &b})
                        if (Near(PointSegmentDistance(*p, c, d), m_tol)) Candidate(i, cpart, j, *p);
                    for (const Point* p : {&c, &d})
                        if (Near(PointSegmentDistance(*p, a, b), m_tol)) Candidate(i, cpart, j, *p);
                }
            }
        }
        if (m_events.empty()) return false;
        std::stable_sort(m_events.begin(), m_events.end(),
                         [](const CutEvent& l, const CutEvent& r) { return l.along < r.along; });

        // Merge events at one place; the line crosses there when it leaves on
        // another side than it came from (after a stretch along the cutter:
        // than the side it came from before that stretch).
        std::vector<CutEvent> cuts;
        int current = 0;
        int firstSide = 0;
        for (size_t k = 0; k < m_events.size();) {
            CutEvent place = m_events[k];
            int before = place.before;
            int after = place.after;
            size_t e = k + 1;
            for (; e < m_events.size() && Near(m_events[e].along - m_events[e - 1].along, m_tol); ++e) {
                const CutEvent& ev = m_events[e];
                if (before == 0) before = ev.before;
                if (ev.after != 0) after = ev.after;
                if (ev.rank > place.rank) place = ev;
            }
            k = e;
            if (before == 0) before = current;
            if (before != 0 && after != 0 && before != after) {
                if (cuts.empty()) firstSide = before;
                place.after = after;
                cuts.push_back(place);
            }
            if (after != 0) {
                current = after;
            } else if (before != 0) {
                current = before;
            }
        }
        if (cuts.empty()) return false;

        Path piece{m_part.front()};
        size_t next = 1;
        int side = firstSide;
        for (const auto& cut : cuts) {
            for (; next <= cut.lastBefore; ++next) piece.push_back(m_part[next]);
            piece.push_back(cut.x);
            pieces.emplace_back(std::move(piece), side);
            piece = Path{cut.x};
            next = cut.firstAfter;
            side = cut.after;
        }
        for (; next < m_part.size(); ++next) piece.push_back(m_part[next]);
        pieces.emplace_back(std::move(piece), side);
        return true;
    }

private:
    // x lies on or within tol of both line segment i and cutter segment j.
    void Candidate(size_t i, const Path& cpart, size_t j, const Point& x) {
        const size_t n = m_part.size();
        CutEvent ev{};
        // Where on the line: a vertex of it when within tol of one.
        const auto proj = ProjectOnSegment(x, m_part[i], m_part[i + 1]);
        const bool nearA = SamePlace(x, m_part[i], m_tol);
        const bool nearB = SamePlace(x, m_part[i + 1], m_tol);
        std::ptrdiff_t lineVertex = -1;
        if (nearA || nearB) {
            lineVertex = static_cast<std::ptrdiff_t>(
                nearA && (!nearB || Distance(x, m_part[i]) <= Distance(x, m_part[i + 1])) ? i : i + 1);
        }
        // Where on the cutter.
        const auto cproj = ProjectOnSegment(x, cpart[j], cpart[j + 1]);
        const bool nearC = SamePlace(x, cpart[j], m_tol);
        const bool nearD = SamePlace(x, cpart[j + 1], m_tol);
        std::ptrdiff_t cutVertex = -1;
        if (nearC || nearD) {
            cutVertex = static_cast<std::ptrdiff_t>(
                nearC && (!nearD || Distance(x, cpart[j]) <= Distance(x, cpart[j + 1])) ? j : j + 1);
        }

        Point xc = cutVertex >= 0 ? cpart[static_cast<size_t>(cutVertex)] : cproj.point;
        if (lineVertex >= 0) {
            const auto v = static_cast<size_t>(lineVertex);
            ev.x = m_part[v];
            ev.along = m_cum[v];
            ev.rank = 2;
        } else {
            ev.x = cutVertex >= 0 ? xc : x;
            ev.along = m_cum[i] + proj.t * (m_cum[i + 1] - m_cum[i]);
            ev.rank = cutVertex >= 0 ? 1 : 0;
        }
        // The local shape of both lines: the nearest vertices on either side that
        // are not at this place. None on one side means an end: not a crossing.
        const Point* lineIn = nullptr;
        const Point* lineOut = nullptr;
        const size_t lineFrom = lineVertex >= 0 ? static_cast<size_t>(lineVertex) : i;
        for (size_t k = lineFrom + 1; k-- > 0;)
            if (!SamePlace(m_part[k], ev.x, m_tol)) {
                lineIn = &m_part[k];
                ev.lastBefore = k;
                break;
            }
        for (size_t k = lineVertex >= 0 ? lineFrom : i + 1; k < n; ++k)
            if (!SamePlace(m_part[k], ev.x, m_tol)) {
                lineOut = &m_part[k];
                ev.firstAfter = k;
                break;
            }
        // Line vertices within tol of the place are left out of the pieces.
        if (lineIn == nullptr || lineOut == nullptr) return;
        const Point* cutIn = nullptr;
        const Point* cutOut = nullptr;
        const size_t cutFrom = cutVertex >= 0 ? static_cast<size_t>(cutVertex) : j;
        for (size_t k = cutFrom + 1; k-- > 0;)
            if (!SamePlace(cpart[k], xc, m_tol)) {
                cutIn = &cpart[k];
                break;
            }
        for (size_t k = cutVertex >= 0 ? cutFrom : j + 1; k < cpart.size(); ++k)
            if (!SamePlace(cpart[k], xc, m_tol)) {
                cutOut = &cpart[k];
                break;
            }
        if (cutIn == nullptr || cutOut == nullptr) return;
        ev.before = Side(*lineIn, ev.x, *cutIn, xc, *cutOut);
        ev.after = Side(*lineOut, ev.x, *cutIn, xc, *cutOut);
        m_events.push_back(ev);
    }

    // The side of the cutter, turning at xc, on which the line from x towards q
    // lies; 0 when it runs along the cutter, that is when it stays within tol of
    // one of the cutter's legs up to q or to the end of that leg.
    [[nodiscard]] int Side(const Point& q, const Point& x, const Point& cutIn, const Point& xc,
                           const Point& cutOut) const {
        const double lineLen = Distance(x, q);
        for (const Point* leg : {&cutIn, &cutOut}) {
            const double legLen = Distance(xc, *leg);
            const double along = (q.X - x.X) * (leg->X - xc.X) + (q.Y - x.Y) * (leg->Y - xc.Y);
            if (along <= 0 || lineLen <= 0 || legLen <= 0) continue;
            const double s = std::min(lineLen, legLen) / lineLen;
            const Point m{x.X + s * (q.X - x.X), x.Y + s * (q.Y - x.Y)};
            if (Near(PointSegmentDistance(m, xc, *leg), m_tol)) return 0;
        }
        return SideOfCorner(&cutIn, xc, &cutOut, q);
    }

    const Path& m_part;
    const Polyline& m_cutter;
    double m_tol;
    std::vector<double> m_cum;
    std::vector<CutEvent> m_events;
};

}  // namespace

std::optional<CutResult> Cut(const Polyline& line, const Polyline& cutter, double tol) {
    if (line.IsEmpty() || cutter.IsEmpty()) return std::nullopt;
    if (!line.GetEnvelope().Intersects(cutter.GetEnvelope(), tol)) return std::nullopt;
    CutResult result;
    std::vector<Path> uncut;
    bool anyCut = false;
    for (const auto& part : line.Parts()) {
        std::vector<std::pair<Path, int>> pieces;
        if (!PartCutter(part, cutter, tol).Run(pieces)) {
            uncut.push_back(part);
            continue;
        }
        anyCut = true;
        for (auto& [piece, side] : pieces) (side > 0 ? result.left : result.right).AddPart(std::move(piece));
    }
    if (!anyCut) return std::nullopt;
    // Parts the cutter does not cross go with the right pieces.
    for (auto& part : uncut) result.right.AddPart(std::move(part));
    return result;
}

}  // namespace host

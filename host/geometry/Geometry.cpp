#include "host/geometry/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "host/Errors.h"
#include "host/geometry/Kernel.h"

namespace host {

using geometry::Cross;
using geometry::PointAlongSegment;
using geometry::ProjectOnSegment;
using geometry::SamePlace;
using geometry::SegmentLength;

// --- Point ------------------------------------------------------------------

int Point::Compare(const Point& other) const {
    if (X < other.X) return -1;
    if (X > other.X) return 1;
    if (Y < other.Y) return -1;
    if (Y > other.Y) return 1;
    return 0;
}

// --- Envelope ---------------------------------------------------------------

Envelope::Envelope(double xmin, double ymin, double xmax, double ymax)
    : m_xmin(std::min(xmin, xmax)),
      m_ymin(std::min(ymin, ymax)),
      m_xmax(std::max(xmin, xmax)),
      m_ymax(std::max(ymin, ymax)),
      m_empty(false) {}

Envelope Envelope::OfPoint(const Point& p) { return Envelope(p.X, p.Y, p.X, p.Y); }

void Envelope::Expand(double dx, double dy, bool asRatio) {
    if (m_empty) return;
    const Point c = Centre();
    if (asRatio) {
        const double halfW = std::max((m_xmax - m_xmin) * dx / 2, 0.0);
        const double halfH = std::max((m_ymax - m_ymin) * dy / 2, 0.0);
        m_xmin = c.X - halfW;
        m_xmax = c.X + halfW;
        m_ymin = c.Y - halfH;
        m_ymax = c.Y + halfH;
        return;
    }
    // Each side moves by exactly d; a shrink past nothing leaves the centre.
    m_xmin -= dx;
    m_xmax += dx;
    m_ymin -= dy;
    m_ymax += dy;
    if (m_xmin > m_xmax) m_xmin = m_xmax = c.X;
    if (m_ymin > m_ymax) m_ymin = m_ymax = c.Y;
}

void Envelope::Include(const Point& p) {
    if (m_empty) {
        *this = OfPoint(p);
        return;
    }
    m_xmin = std::min(m_xmin, p.X);
    m_ymin = std::min(m_ymin, p.Y);
    m_xmax = std::max(m_xmax, p.X);
    m_ymax = std::max(m_ymax, p.Y);
}

void Envelope::Include(const Envelope& e) {
    if (e.m_empty) return;
    Include(Point{e.m_xmin, e.m_ymin});
    Include(Point{e.m_xmax, e.m_ymax});
}

bool Envelope::Intersects(const Envelope& e, double tol) const {
    if (m_empty || e.m_empty) return false;
    const double gapX = std::max({e.m_xmin - m_xmax, 0.0, m_xmin - e.m_xmax});
    const double gapY = std::max({e.m_ymin - m_ymax, 0.0, m_ymin - e.m_ymax});
    return geometry::Near(std::sqrt(gapX * gapX + gapY * gapY), tol);
}

bool Envelope::Contains(const Point& p, double tol) const {
    if (m_empty) return false;
    return geometry::Near(geometry::PointEnvelopeDistance(p, *this), tol);
}

// --- Polyline ---------------------------------------------------------------

namespace {

double PathLength(const Path& path) {
    double len = 0;
    for (size_t i = 1; i < path.size(); ++i) len += SegmentLength(path[i - 1], path[i]);
    return len;
}

[[noreturn]] void RaiseEmpty(const char* what) {
    Raise(err::Fail, "Polyline", std::string(what) + ": the polyline is empty");
}

// The piece of one path between local distances lo < hi from its start.
Path SubPath(const Path& path, double lo, double hi, double pathLength) {
    if (lo <= 0.0 && hi >= pathLength) return path;
    Path out;
    double cum = 0;
    bool done = false;
    for (size_t i = 0; i + 1 < path.size() && !done; ++i) {
        const Point& a = path[i];
        const Point& b = path[i + 1];
        const double len = SegmentLength(a, b);
        const double next = cum + len;
        if (out.empty()) {
            if (lo > next) {
                cum = next;
                continue;
            }
            out.push_back(PointAlongSegment(a, b, lo - cum, len));
        }
        if (hi < next) {
            const Point end = PointAlongSegment(a, b, hi - cum, len);
            if (!(end == out.back())) out.push_back(end);
            done = true;
        } else {
            // b lies within the piece; skip it only when the start landed on it.
            if (!(out.size() == 1 && out.back() == b)) out.push_back(b);
            done = hi == next;
        }
        cum = next;
    }
    if (out.empty()) out.push_back(path.back());
    if (out.size() == 1) out.push_back(out.front());
    return out;
}

// The point at local distance d along a path.
Point PathPointAt(const Path& path, double d) {
    double cum = 0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const double len = SegmentLength(path[i], path[i + 1]);
        if (d <= cum + len) return PointAlongSegment(path[i], path[i + 1], d - cum, len);
        cum += len;
    }
    return path.back();
}

// The nearest vertex before index k that differs from path[k] (or -1).
std::ptrdiff_t PrevDistinct(const Path& path, size_t k) {
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(k) - 1; i >= 0; --i)
        if (!(path[static_cast<size_t>(i)] == path[k])) return i;
    return -1;
}

std::ptrdiff_t NextDistinct(const Path& path, size_t k) {
    for (size_t i = k + 1; i < path.size(); ++i)
        if (!(path[i] == path[k])) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

}  // namespace

const std::vector<Path>& Polyline::NoParts() {
    static const std::vector<Path> none;
    return none;
}

std::vector<Path>& Polyline::Own() {
    if (!m_parts)
        m_parts = std::make_shared<std::vector<Path>>();
    else if (m_parts.use_count() != 1)
        m_parts = std::make_shared<std::vector<Path>>(*m_parts);
    return *m_parts;
}

Polyline::Polyline(Path path) { AddPart(std::move(path)); }

Polyline::Polyline(std::vector<Path> parts) {
    parts.erase(std::remove_if(parts.begin(), parts.end(), [](const Path& p) { return p.empty(); }), parts.end());
    if (!parts.empty()) m_parts = std::make_shared<std::vector<Path>>(std::move(parts));
}

Polyline Polyline::Part(int i) const {
    // The one part of a one-part line is the line.
    if (PartCount() == 1 && i == 0) return *this;
    return Polyline(PartPath(i));
}

bool Polyline::IsEmpty() const {
    const auto& parts = Parts();
    return std::all_of(parts.begin(), parts.end(), [](const Path& p) { return p.empty(); });
}

void Polyline::AddPart(Path path) {
    if (!path.empty()) Own().push_back(std::move(path));
}

void Polyline::AddParts(const Polyline& other) {
    if (!other.m_parts) return;
    if (!m_parts) {
        m_parts = other.m_parts;  // shared until one of them changes
        return;
    }
    const std::shared_ptr<std::vector<Path>> keep = other.m_parts;  // other may be this line
    for (const auto& p : *keep) AddPart(p);
}

double Polyline::Length() const {
    double len = 0;
    for (const auto& p : Parts()) len += PathLength(p);
    return len;
}

Point Polyline::FromPoint() const {
    if (IsEmpty()) RaiseEmpty("FromPoint");
    return Parts().front().front();
}

Point Polyline::ToPoint() const {
    if (IsEmpty()) RaiseEmpty("ToPoint");
    return Parts().back().back();
}

Envelope Polyline::GetEnvelope() const {
    Envelope e;
    for (const auto& part : Parts())
        for (const auto& p : part) e.Include(p);
    return e;
}

Polyline::Nearest Polyline::QueryPointAndDistance(const Point& p) const {
    if (IsEmpty()) RaiseEmpty("QueryPointAndDistance");
    double best = std::numeric_limits<double>::infinity();
    const std::vector<Path>& parts = Parts();
    Nearest result{parts.front().front(), 0.0, 0.0, false};
    const Path* bestPath = nullptr;
    size_t bestSeg = 0;
    double bestT = 0;

    double offset = 0;
    for (const auto& part : parts) {
        if (part.size() == 1) {
            const double d = geometry::Distance(p, part[0]);
            if (d < best) {
                best = d;
                result.point = part[0];
                result.distanceAlong = offset;
                bestPath = &part;
                bestSeg = 0;
                bestT = 0;
            }
            continue;
        }
        double cum = 0;
        for (size_t i = 0; i + 1 < part.size(); ++i) {
            const double len = SegmentLength(part[i], part[i + 1]);
            const auto proj = ProjectOnSegment(p, part[i], part[i + 1]);
            const double d = geometry::Distance(p, proj.point);
            if (d < best) {
                best = d;
                result.point = proj.point;
                result.distanceAlong = offset + (proj.t >= 1.0 ? cum + len : cum + proj.t * len);
                bestPath = &part;
                bestSeg = i;
                bestT = proj.t;
            }
            cum += len;
        }
        offset += cum;
    }
    result.distanceFrom = best;
    if (best > 0 && bestPath != nullptr && bestPath->size() > 1) {
        const Path& path = *bestPath;
        if (bestT > 0.0 && bestT < 1.0) {
            result.rightSide = Cross(path[bestSeg], path[bestSeg + 1], p) < 0;
        } else {
            const size_t v = bestT >= 1.0 ? bestSeg + 1 : bestSeg;
            const auto prev = PrevDistinct(path, v);
            const auto next = NextDistinct(path, v);
            result.rightSide =
                geometry::SideOfCorner(prev < 0 ? nullptr : &path[static_cast<size_t>(prev)], path[v],
                                       next < 0 ? nullptr : &path[static_cast<size_t>(next)], p) < 0;
        }
    }
    return result;
}

Polyline Polyline::GetSubcurve(double from, double to) const {
    Polyline out;
    if (IsEmpty()) return out;
    const double total = Length();
    from = std::clamp(from, 0.0, total);
    to = std::clamp(to, 0.0, total);
    if (from > to) std::swap(from, to);

    const std::vector<Path>& parts = Parts();
    double offset = 0;
    for (const auto& part : parts) {
        const double len = PathLength(part);
        const double partEnd = offset + len;
        if (from == to) {
            if (from <= partEnd || &part == &parts.back()) {
                const Point p = PathPointAt(part, from - offset);
                out.Own().push_back(Path{p, p});
                return out;
            }
        } else {
            const double lo = std::max(from, offset);
            const double hi = std::min(to, partEnd);
            if (hi > lo) out.Own().push_back(SubPath(part, lo - offset, hi - offset, len));
            if (to <= partEnd) break;
        }
        offset = partEnd;
    }
    return out;
}

void Polyline::ReverseOrientation() {
    if (!m_parts) return;
    std::vector<Path>& parts = Own();
    std::reverse(parts.begin(), parts.end());
    for (auto& p : parts) std::reverse(p.begin(), p.end());
}

// --- Multipoint -------------------------------------------------------------

Envelope Multipoint::GetEnvelope() const {
    Envelope e;
    for (const auto& p : m_points) e.Include(p);
    return e;
}

namespace {

// Keeps the first of every run of exactly equal points (tol 0).
std::vector<Point> RemoveExactRepeats(const std::vector<Point>& pts) {
    std::vector<uint32_t> order(pts.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return pts[a].Compare(pts[b]) < 0; });
    std::vector<char> keep(pts.size(), 1);
    for (size_t i = 1; i < order.size(); ++i)
        if (pts[order[i]] == pts[order[i - 1]]) keep[order[i]] = 0;
    std::vector<Point> out;
    out.reserve(pts.size());
    for (size_t i = 0; i < pts.size(); ++i)
        if (keep[i]) out.push_back(pts[i]);
    return out;
}

// A grid of square cells no smaller than tol, hashed with open addressing;
// each occupied cell heads a chain of the kept points that fall in it. Two
// points within tol of each other lie in the same or in neighbouring cells.
class PointGrid {
public:
    // Over the kept points: a cell's key is the cell of the points it holds,
    // so the table keeps no keys of its own.
    PointGrid(size_t n, double cell, const std::vector<Point>& kept) : m_cell(cell), m_kept(kept) {
        size_t cap = 16;
        while (cap < 2 * n) cap <<= 1;
        m_mask = cap - 1;
        m_heads.assign(cap, -1);
        m_next.reserve(n);
    }

    [[nodiscard]] int64_t CellOf(double v) const { return static_cast<int64_t>(std::floor(v / m_cell)); }

    // Whether near(i) holds for a kept point i in the cell or its neighbours.
    template <class Pred>
    [[nodiscard]] bool AnyNear(int64_t cx, int64_t cy, Pred&& near) const {
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx) {
                const size_t slot = Find(cx + dx, cy + dy);
                for (int32_t i = m_heads[slot]; i >= 0; i = m_next[static_cast<size_t>(i)])
                    if (near(i)) return true;
            }
        return false;
    }

    // Adds kept point number `index` (0, 1, 2, ... in order) to its cell.
    void Insert(int64_t cx, int64_t cy, int32_t index) {
        const size_t slot = Find(cx, cy);
        m_next.push_back(m_heads[slot]);
        m_heads[slot] = index;
    }

private:
    [[nodiscard]] size_t Find(int64_t cx, int64_t cy) const {
        uint64_t h = static_cast<uint64_t>(cx) * 0x9E3779B97F4A7C15ull ^
                     static_cast<uint64_t>(cy) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 29;
        size_t slot = static_cast<size_t>(h) & m_mask;
        while (m_heads[slot] >= 0) {
            const Point& held = m_kept[static_cast<size_t>(m_heads[slot])];
            if (CellOf(held.X) == cx && CellOf(held.Y) == cy) break;
            slot = (slot + 1) & m_mask;
        }
        return slot;
    }

    double m_cell;
    const std::vector<Point>& m_kept;
    size_t m_mask = 0;
    std::vector<int32_t> m_heads;
    std::vector<int32_t> m_next;
};

}  // namespace

void Multipoint::Simplify(double tol) {
    m_simple = true;
    if (m_points.size() < 2) return;
    if (!(tol > 0.0)) {
        m_points = RemoveExactRepeats(m_points);
        return;
    }
    // The cell must be at least tol, and coarse enough that cell numbers fit in 64 bits.
    double maxAbs = 0;
    for (const auto& p : m_points)
        if (std::isfinite(p.X) && std::isfinite(p.Y))
            maxAbs = std::max({maxAbs, std::abs(p.X), std::abs(p.Y)});
    const double cell = std::max(tol, maxAbs / 1e15);

    std::vector<Point> kept;
    kept.reserve(m_points.size());
    PointGrid grid(m_points.size(), cell, kept);
    for (const auto& p : m_points) {
        if (!std::isfinite(p.X) || !std::isfinite(p.Y)) {
            kept.push_back(p);  // never the same place as anything
            continue;
        }
        const int64_t cx = grid.CellOf(p.X);
        const int64_t cy = grid.CellOf(p.Y);
        if (grid.AnyNear(cx, cy, [&](int32_t i) { return SamePlace(kept[static_cast<size_t>(i)], p, tol); }))
            continue;
        grid.Insert(cx, cy, static_cast<int32_t>(kept.size()));
        kept.push_back(p);
    }
    m_points = std::move(kept);
}

// --- Geometry ---------------------------------------------------------------

GeometryType TypeOf(const Geometry& g) {
    struct V {
        GeometryType operator()(std::monostate) const { return GeometryType::Null; }
        GeometryType operator()(const Point&) const { return GeometryType::Point; }
        GeometryType operator()(const Multipoint&) const { return GeometryType::Multipoint; }
        GeometryType operator()(const Polyline&) const { return GeometryType::Polyline; }
        GeometryType operator()(const Envelope&) const { return GeometryType::Envelope; }
    };
    return std::visit(V{}, g);
}

Envelope EnvelopeOf(const Geometry& g) {
    struct V {
        Envelope operator()(std::monostate) const { return {}; }
        Envelope operator()(const Point& p) const { return Envelope::OfPoint(p); }
        Envelope operator()(const Multipoint& m) const { return m.GetEnvelope(); }
        Envelope operator()(const Polyline& l) const { return l.GetEnvelope(); }
        Envelope operator()(const Envelope& e) const { return e; }
    };
    return std::visit(V{}, g);
}

bool IsEmpty(const Geometry& g) {
    struct V {
        bool operator()(std::monostate) const { return true; }
        bool operator()(const Point&) const { return false; }
        bool operator()(const Multipoint& m) const { return m.PointCount() == 0; }
        bool operator()(const Polyline& l) const { return l.IsEmpty(); }
        bool operator()(const Envelope& e) const { return e.IsEmpty(); }
    };
    return std::visit(V{}, g);
}

}  // namespace host

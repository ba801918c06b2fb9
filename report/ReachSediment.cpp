#include "report/ReachSediment.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "host/geometry/BoostAdapt.h"

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/index/rtree.hpp>

namespace report {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

const char* DeliveryName(Delivery d) {
    switch (d) {
        case Delivery::Reach: return "reach";
        case Delivery::Unmapped: return "unmapped channel";
        case Delivery::NoPath: return "none";
    }
    return "none";
}

const char* DownstreamRuleName(DownstreamRule r) {
    switch (r) {
        case DownstreamRule::Junction: return "junction";
        case DownstreamRule::Digitised: return "digitised";
        case DownstreamRule::Dem: return "DEM";
    }
    return "digitised";
}

namespace {

using Box = bg::model::box<host::Point>;

double SegmentDistance(const host::Point& p, const host::Point& a, const host::Point& b) {
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? ((p.X - a.X) * dx + (p.Y - a.Y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.X - (a.X + t * dx), p.Y - (a.Y + t * dy));
}

// The straight pieces of every reach in an R-tree.
class SegmentIndex {
public:
    explicit SegmentIndex(const std::vector<StreamReach>& reaches) {
        std::vector<Entry> entries;
        for (size_t r = 0; r < reaches.size(); ++r) {
            const auto& parts = reaches[r].Line.Parts();
            for (size_t part = 0; part < parts.size(); ++part) {
                for (size_t i = 1; i < parts[part].size(); ++i) {
                    const host::Point& a = parts[part][i - 1];
                    const host::Point& b = parts[part][i];
                    Box box({std::min(a.X, b.X), std::min(a.Y, b.Y)}, {std::max(a.X, b.X), std::max(a.Y, b.Y)});
                    entries.push_back({box, Piece{r, a, b}});
                }
                if (parts[part].size() == 1) {
                    const host::Point& a = parts[part][0];
                    entries.push_back({Box(a, a), Piece{r, a, a}});
                }
            }
        }
        m_tree = Tree(entries.begin(), entries.end());
    }

    // The reach nearest to p within maxDistance, and its distance.
    [[nodiscard]] std::optional<std::pair<size_t, double>> Nearest(const host::Point& p, double maxDistance) const {
        std::optional<std::pair<size_t, double>> best;
        if (m_tree.empty()) return best;
        for (auto it = m_tree.qbegin(bgi::nearest(p, static_cast<unsigned>(m_tree.size()))); it != m_tree.qend();
             ++it) {
            const double boxDistance = bg::distance(p, it->first);
            if (boxDistance > maxDistance || (best && boxDistance > best->second)) break;
            const double d = SegmentDistance(p, it->second.A, it->second.B);
            if (d <= maxDistance && (!best || d < best->second || (d == best->second && it->second.Reach < best->first)))
                best = std::make_pair(it->second.Reach, d);
        }
        return best;
    }

    // The reaches passing within tol of p, each once, in index order.
    [[nodiscard]] std::vector<size_t> Near(const host::Point& p, double tol) const {
        const Box query({p.X - tol, p.Y - tol}, {p.X + tol, p.Y + tol});
        std::vector<size_t> out;
        for (auto it = m_tree.qbegin(bgi::intersects(query)); it != m_tree.qend(); ++it) {
            if (SegmentDistance(p, it->second.A, it->second.B) <= tol) out.push_back(it->second.Reach);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

private:
    struct Piece {
        size_t Reach;
        host::Point A, B;
    };
    using Entry = std::pair<Box, Piece>;
    using Tree = bgi::rtree<Entry, bgi::rstar<16>>;
    Tree m_tree;
};

bool Near(const host::Point& a, const host::Point& b, double tol) { return std::hypot(a.X - b.X, a.Y - b.Y) <= tol; }

// D8 neighbour steps: E, SE, S, SW, W, NW, N, NE.
constexpr int kDc[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDr[8] = {0, 1, 1, 1, 0, -1, -1, -1};

struct PathEnd {
    bool AtZero = false;
    host::Point Centre;
    double Length = 0.0;
};

host::Point CellCentre(const host::Raster& r, int col, int row) {
    return {r.OriginX() + (col + 0.5) * r.CellSize(), r.OriginY() - (row + 0.5) * r.CellSize()};
}

// Follows the distance raster from the point to a cell of distance 0.
std::optional<PathEnd> FollowDistance(const host::Raster& distance, const host::Point& from) {
    const auto start = distance.CellOf(from);
    if (!start || distance.IsNoData(start->first, start->second)) return std::nullopt;
    int col = start->first, row = start->second;
    const double cell = distance.CellSize();
    PathEnd end;
    const size_t limit = static_cast<size_t>(distance.Cols()) * static_cast<size_t>(distance.Rows()) + 1;
    for (size_t steps = 0; steps <= limit; ++steps) {
        const double d = distance.At(col, row);
        if (d <= 0.0) {
            end.AtZero = true;
            end.Centre = CellCentre(distance, col, row);
            return end;
        }
        // The neighbour one flow step nearer: its distance is smaller by the step.
        int bestExact = -1, bestSteep = -1;
        double exactValue = 0.0, steepest = 0.0;
        for (int k = 0; k < 8; ++k) {
            const int c = col + kDc[k], r = row + kDr[k];
            if (c < 0 || r < 0 || c >= distance.Cols() || r >= distance.Rows() || distance.IsNoData(c, r)) continue;
            const double v = distance.At(c, r);
            if (!(v < d)) continue;
            const double step = (kDc[k] != 0 && kDr[k] != 0) ? cell * std::sqrt(2.0) : cell;
            if (std::abs((d - v) - step) <= 1e-3 * cell + 1e-6 * d && (bestExact < 0 || v < exactValue)) {
                bestExact = k;
                exactValue = v;
            }
            const double slope = (d - v) / step;
            if (bestSteep < 0 || slope > steepest) {
                bestSteep = k;
                steepest = slope;
            }
        }
        const int k = bestExact >= 0 ? bestExact : bestSteep;
        if (k < 0) break;  // nothing lower around: the path stops here
        end.Length += (kDc[k] != 0 && kDr[k] != 0) ? cell * std::sqrt(2.0) : cell;
        col += kDc[k];
        row += kDr[k];
    }
    end.Centre = CellCentre(distance, col, row);
    return end;
}

std::optional<double> Elevation(const host::Raster* dem, const host::Point& p) {
    if (!dem) return std::nullopt;
    return dem->ValueAt(p);
}

}  // namespace

ReachResult ComputeReachSediment(const std::vector<StreamReach>& reaches, const std::vector<CulvertSource>& culverts,
                                 const host::Raster& distance, const host::Raster* dem, const ReachOptions& options) {
    ReachResult result;
    const SegmentIndex index(reaches);
    const double snap = options.SnapDistance > 0.0 ? options.SnapDistance : distance.CellSize() * std::sqrt(2.0);

    result.Reaches.resize(reaches.size());
    for (size_t r = 0; r < reaches.size(); ++r) {
        result.Reaches[r].Id = reaches[r].Id;
        result.Reaches[r].Length = reaches[r].Line.Length();
    }

    // --- each culvert to its reach ------------------------------------------------
    for (const CulvertSource& c : culverts) {
        CulvertDelivery out;
        out.Ktvid = c.Ktvid;
        out.End = c.At;
        if (const auto on = index.Nearest(c.At, options.OnStreamTolerance)) {
            out.Kind = Delivery::Reach;
            out.Reach = on->first;
        } else if (const auto path = FollowDistance(distance, c.At)) {
            out.End = path->Centre;
            out.PathLength = path->Length;
            if (!path->AtZero) {
                out.Kind = Delivery::NoPath;
            } else if (const auto hit = index.Nearest(path->Centre, snap)) {
                out.Kind = Delivery::Reach;
                out.Reach = hit->first;
            } else {
                out.Kind = Delivery::Unmapped;
            }
        }
        switch (out.Kind) {
            case Delivery::Reach:
                result.Reaches[out.Reach].Direct += c.Sed;
                ++result.Reaches[out.Reach].Culverts;
                result.ToReaches += c.Sed;
                break;
            case Delivery::Unmapped: result.ToUnmapped += c.Sed; break;
            case Delivery::NoPath: result.NoPath += c.Sed; break;
        }
        result.Culverts.push_back(out);
    }

    // --- the downstream end of every reach ---------------------------------------------
    const double tol = options.JoinTolerance;
    const size_t n = reaches.size();
    std::vector<host::Point> downEnd(n);
    std::vector<std::optional<double>> downZ(n);
    const auto onInterior = [&](size_t self, const host::Point& p) {
        for (size_t other : index.Near(p, tol)) {
            if (other == self) continue;
            const host::Polyline& line = reaches[other].Line;
            if (!Near(p, line.FromPoint(), tol) && !Near(p, line.ToPoint(), tol)) return true;
        }
        return false;
    };
    for (size_t r = 0; r < n; ++r) {
        const host::Polyline& line = reaches[r].Line;
        ReachTotal& t = result.Reaches[r];
        if (line.IsEmpty()) continue;
        const host::Point from = line.FromPoint(), to = line.ToPoint();
        const bool fromJoins = onInterior(r, from), toJoins = onInterior(r, to);
        if (fromJoins != toJoins) {
            t.Rule = DownstreamRule::Junction;
            t.DownstreamIsFromEnd = fromJoins;
        } else {
            const auto zf = Elevation(dem, from), zt = Elevation(dem, to);
            const double rise = zf && zt ? *zt - *zf : 0.0;
            if (zf && zt && rise >= options.MinDrop && rise >= options.MinGrade * t.Length) {
                t.Rule = DownstreamRule::Dem;
                t.DownstreamIsFromEnd = true;
            }
        }
        downEnd[r] = t.DownstreamIsFromEnd ? from : to;
        downZ[r] = Elevation(dem, downEnd[r]);
    }
    const auto lower = [&](size_t a, size_t b) {  // a's downstream end lies below b's
        const double za = downZ[a].value_or(std::numeric_limits<double>::infinity());
        const double zb = downZ[b].value_or(std::numeric_limits<double>::infinity());
        return za != zb ? za < zb : reaches[a].Id < reaches[b].Id;
    };

    // --- the reach each one drains into ---------------------------------------------------
    for (size_t r = 0; r < n; ++r) {
        if (reaches[r].Line.IsEmpty()) continue;
        std::optional<size_t> best;
        for (size_t other : index.Near(downEnd[r], tol)) {
            if (other == r || reaches[other].Line.IsEmpty()) continue;
            if (Near(downEnd[other], downEnd[r], tol)) continue;  // it ends there too
            if (!best || lower(other, *best)) best = other;
        }
        result.Reaches[r].Downstream = best;
    }
    // Loops (directions that contradict one another): the lowest reach of each becomes an outlet.
    std::vector<int> state(n, 0);  // 0 unseen, 1 on the current walk, 2 done
    for (size_t s = 0; s < n; ++s) {
        std::vector<size_t> walk;
        size_t r = s;
        while (state[r] == 0) {
            state[r] = 1;
            walk.push_back(r);
            if (!result.Reaches[r].Downstream) break;
            r = *result.Reaches[r].Downstream;
        }
        if (state[r] == 1 && result.Reaches[r].Downstream) {
            // r is on the walk and its links lead back to it: a loop from r.
            size_t lowest = r;
            for (size_t q = *result.Reaches[r].Downstream; q != r; q = *result.Reaches[q].Downstream)
                if (lower(q, lowest)) lowest = q;
            result.Reaches[lowest].Downstream.reset();
            result.Reaches[lowest].LoopCut = true;
        }
        for (size_t q : walk) state[q] = 2;
    }

    // --- sums from the headwaters down --------------------------------------------------------
    std::vector<int> inflows(n, 0);
    for (const ReachTotal& t : result.Reaches)
        if (t.Downstream) ++inflows[*t.Downstream];
    std::deque<size_t> ready;
    for (size_t r = 0; r < n; ++r) {
        result.Reaches[r].Accumulated = result.Reaches[r].Direct;
        if (inflows[r] == 0) ready.push_back(r);
    }
    while (!ready.empty()) {
        const size_t r = ready.front();
        ready.pop_front();
        const ReachTotal& t = result.Reaches[r];
        if (!t.Downstream) {
            ++result.Outlets;
            continue;
        }
        result.Reaches[*t.Downstream].Accumulated += t.Accumulated;
        if (--inflows[*t.Downstream] == 0) ready.push_back(*t.Downstream);
    }
    return result;
}

}  // namespace report

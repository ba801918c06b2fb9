#include "plan/PlanNetwork.h"

#include <algorithm>
#include <deque>
#include <numeric>
#include <queue>
#include <unordered_map>

#include "host/geometry/BoostAdapt.h"
#include "host/geometry/Relations.h"
#include "network/Util.h"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

namespace plan {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

void Report(const ProgressFn& progress, const std::string& step, double fraction) {
    if (progress && !progress(step, fraction)) throw Cancelled();
}

// --- the snapshot ----------------------------------------------------------------

NetworkSnapshot TakeSnapshot(const host::FeatureClassPtr& roads, const host::FeatureClassPtr& culverts,
                             const std::string& gradeField) {
    if (!roads || !culverts) throw std::invalid_argument("the road or the culvert layer is missing");
    NetworkSnapshot net;
    const auto need = [](const host::FeatureClass& cls, const char* name) {
        const int pos = cls.FindField(name);
        if (pos < 0)
            throw std::invalid_argument(std::string("the layer ") + cls.Name() + " has no field " + name +
                                        ": set up and analyse the network first");
        return pos;
    };
    const int ktvid = need(*roads, "KTVID"), frompt = need(*roads, "FROMPT"), topt = need(*roads, "TOPT");
    const int child = need(*roads, "CHILD"), culv = need(*roads, "CULV"), sedprod = need(*roads, "SEDPROD");
    const std::array<int, 3> par{need(*roads, "PAR1"), need(*roads, "PAR2"), need(*roads, "PAR3")};
    const int grade = gradeField.empty() ? -1 : roads->FindField(gradeField);
    const auto whole = [](const host::Feature& f, int pos, int32_t fallback) {
        const std::optional<double> v = f.GetValue(pos).TryToDouble();
        return v ? static_cast<int32_t>(std::llround(*v)) : fallback;
    };
    const host::FeatureCursorPtr cursor = roads->Search(nullptr, false);
    while (const host::FeaturePtr f = cursor->NextFeature()) {
        PlanSegment s;
        s.Ktvid = whole(*f, ktvid, 0);
        for (size_t k = 0; k < 3; ++k) s.Parents[k] = whole(*f, par[k], -1);
        s.Child = whole(*f, child, -1);
        s.Culv = whole(*f, culv, 0);
        s.Frompt = whole(*f, frompt, 0);
        s.Topt = whole(*f, topt, 0);
        s.SedProd = f->GetValue(sedprod).TryToDouble().value_or(0.0);
        if (grade >= 0) s.Grade = f->GetValue(grade).TryToDouble().value_or(s.Grade);
        const host::Geometry shape = f->Shape();
        if (const auto* line = std::get_if<host::Polyline>(&shape)) s.Line = *line;
        s.Length = s.Line.IsEmpty() ? 0.0 : s.Line.Length();
        net.Segments.push_back(std::move(s));
    }
    const int cKtvid = need(*culverts, "KTVID"), delpot = need(*culverts, "DELPOT"), sed = need(*culverts, "SED");
    const host::FeatureCursorPtr cc = culverts->Search(nullptr, false);
    while (const host::FeaturePtr f = cc->NextFeature()) {
        PlanCulvert c;
        c.Ktvid = whole(*f, cKtvid, 0);
        c.DelPot = f->GetValue(delpot).TryToDouble().value_or(0.0);
        c.Sed = f->GetValue(sed).TryToDouble().value_or(0.0);
        const host::Geometry shape = f->Shape();
        if (const auto* p = std::get_if<host::Point>(&shape)) {
            c.At = *p;
            net.Culverts.push_back(c);
        }
    }
    net.TotalSed = Util::SumField(culverts, sed);
    net.XYTolerance = roads->XYTolerance();
    const double mpu = roads->GetSpatialReference().MetersPerUnit;
    net.MetersPerUnit = mpu > 0.0 ? mpu : 1.0;
    return net;
}

// --- the problem ---------------------------------------------------------------------

namespace {

using Box = bg::model::box<host::Point>;
using SegEntry = std::pair<Box, int>;

Box BoxOf(const host::Envelope& e) { return Box({e.XMin(), e.YMin()}, {e.XMax(), e.YMax()}); }
Box BoxAround(const host::Point& p, double r) { return Box({p.X - r, p.Y - r}, {p.X + r, p.Y + r}); }

host::Point PointAt(const host::Polyline& line, double d) { return line.GetSubcurve(0.0, d).ToPoint(); }

struct Links {
    std::vector<std::vector<int>> Parents;  // indices
    std::vector<int> Below;                 // the segment listing it as a parent, -1 none
    std::vector<bool> Bad;
};

Links LinkSegments(const NetworkSnapshot& net) {
    const size_t n = net.Segments.size();
    Links l;
    l.Parents.resize(n);
    l.Below.assign(n, -1);
    l.Bad.assign(n, false);
    std::unordered_map<int32_t, int> byId;
    for (size_t i = 0; i < n; ++i) {
        const auto [it, fresh] = byId.emplace(net.Segments[i].Ktvid, static_cast<int>(i));
        if (!fresh) {
            l.Bad[i] = true;
            l.Bad[static_cast<size_t>(it->second)] = true;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        for (const int32_t p : net.Segments[i].Parents) {
            if (p <= 0) continue;
            const auto it = byId.find(p);
            if (it == byId.end()) {
                l.Bad[i] = true;  // the tools would fail on a parent that is not there
                continue;
            }
            const int j = it->second;
            if (l.Below[static_cast<size_t>(j)] >= 0) l.Bad[static_cast<size_t>(j)] = true;
            l.Below[static_cast<size_t>(j)] = static_cast<int>(i);
            l.Parents[i].push_back(j);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const int below = l.Below[i];
        if (below >= 0 && net.Segments[i].Child != net.Segments[static_cast<size_t>(below)].Ktvid) l.Bad[i] = true;
    }
    return l;
}

// Shortest distances along the roads (end points shared by id) from one
// point, up to a limit.
class RoadGraph {
public:
    explicit RoadGraph(const NetworkSnapshot& net) : m_net(net) {
        for (size_t i = 0; i < net.Segments.size(); ++i) {
            const PlanSegment& s = net.Segments[i];
            if (s.Line.IsEmpty()) continue;
            m_at[s.Frompt].push_back(static_cast<int>(i));
            m_at[s.Topt].push_back(static_cast<int>(i));
        }
    }
    // Nodes (end point ids) reached nearer than the limit, with their distances.
    [[nodiscard]] std::unordered_map<int32_t, double> Within(int32_t start, double limit) const {
        std::unordered_map<int32_t, double> dist{{start, 0.0}};
        using Item = std::pair<double, int32_t>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        queue.push({0.0, start});
        while (!queue.empty()) {
            const auto [d, node] = queue.top();
            queue.pop();
            if (d > dist[node]) continue;
            const auto it = m_at.find(node);
            if (it == m_at.end()) continue;
            for (const int s : it->second) {
                const PlanSegment& seg = m_net.Segments[static_cast<size_t>(s)];
                const int32_t other = seg.Frompt == node ? seg.Topt : seg.Frompt;
                const double nd = d + seg.Length;
                if (nd >= limit) continue;
                const auto found = dist.find(other);
                if (found == dist.end() || nd < found->second) {
                    dist[other] = nd;
                    queue.push({nd, other});
                }
            }
        }
        return dist;
    }
    [[nodiscard]] const std::vector<int>& SegmentsAt(int32_t node) const {
        static const std::vector<int> none;
        const auto it = m_at.find(node);
        return it == m_at.end() ? none : it->second;
    }

private:
    const NetworkSnapshot& m_net;
    std::unordered_map<int32_t, std::vector<int>> m_at;
};

}  // namespace

PlanProblem BuildProblem(const NetworkSnapshot& net, const PlanSettings& settings, const DeliveryFn& delivery,
                         const ProgressFn& progress) {
    if (!(settings.SpacingM > 0.0)) throw std::invalid_argument("the candidate spacing must be above 0");
    if (!(settings.MinGapM >= 0.0)) throw std::invalid_argument("the minimum gap must not be negative");
    PlanProblem prob;
    prob.TotalSed = net.TotalSed;
    prob.Spacing = settings.SpacingM / net.MetersPerUnit;
    prob.Gap = settings.MinGapM / net.MetersPerUnit;
    const double gap = prob.Gap;
    const double tol = std::max(2.0 * net.XYTolerance, 1e-9);
    const size_t n = net.Segments.size();
    Report(progress, "Reading the network", 0.0);

    std::map<int32_t, int> culvertCount;
    for (const PlanCulvert& c : net.Culverts) {
        ++culvertCount[c.Ktvid];
        prob.DelPot[c.Ktvid] = c.DelPot;
        prob.StoredSed[c.Ktvid] += c.Sed;
    }
    for (const PlanSegment& s : net.Segments) prob.Labelled[s.Culv] += s.SedProd;

    // --- the trees, from the parent links as the tools walk them --------------------
    const Links links = LinkSegments(net);
    std::vector<int> treeOf(n, -1);
    std::vector<int> order;  // every segment of a kept tree, each after the one below it
    std::vector<double> toDist(n, 0.0), above(n, 0.0);
    std::vector<bool> reached(n, false);
    for (size_t root = 0; root < n; ++root) {
        if (links.Below[root] >= 0) continue;
        ++prob.Notes.Trees;
        std::vector<int> members{static_cast<int>(root)};
        reached[root] = true;
        bool ok = true;
        for (size_t k = 0; k < members.size(); ++k) {
            const size_t s = static_cast<size_t>(members[k]);
            ok = ok && !links.Bad[s] && net.Segments[s].Culv == net.Segments[root].Culv;
            for (const int p : links.Parents[s]) {
                if (reached[static_cast<size_t>(p)]) {
                    ok = false;
                    continue;
                }
                reached[static_cast<size_t>(p)] = true;
                members.push_back(p);
            }
        }
        const int32_t culvert = net.Segments[root].Culv;
        ok = ok && culvert >= 1 && culvertCount[culvert] == 1;
        if (!ok) {
            ++prob.Notes.TreesSkipped;
            prob.Notes.SegmentsSkipped += static_cast<int>(members.size());
            continue;
        }
        PlanTree tree;
        tree.Culvert = culvert;
        tree.DelPot = prob.DelPot[culvert];
        const int t = static_cast<int>(prob.Trees.size());
        for (const int s : members) {
            treeOf[static_cast<size_t>(s)] = t;
            const int below = links.Below[static_cast<size_t>(s)];
            if (below >= 0)
                toDist[static_cast<size_t>(s)] = toDist[static_cast<size_t>(below)] + net.Segments[static_cast<size_t>(below)].Length;
            tree.Production += net.Segments[static_cast<size_t>(s)].SedProd;
            order.push_back(s);
        }
        // Production reaching each segment's from end, from the top down.
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            const size_t s = static_cast<size_t>(*it);
            for (const int p : links.Parents[s])
                above[s] += above[static_cast<size_t>(p)] + net.Segments[static_cast<size_t>(p)].SedProd;
        }
        prob.Trees.push_back(std::move(tree));
    }
    for (size_t s = 0; s < n; ++s) {
        if (!reached[s]) ++prob.Notes.SegmentsSkipped;  // in a cycle of parent links
    }

    // --- the candidate points ---------------------------------------------------------
    std::vector<SegEntry> entries;
    for (size_t i = 0; i < n; ++i) {
        if (!net.Segments[i].Line.IsEmpty()) entries.emplace_back(BoxOf(net.Segments[i].Line.GetEnvelope()), static_cast<int>(i));
    }
    const bgi::rtree<SegEntry, bgi::rstar<16>> segIndex(entries.begin(), entries.end());
    const bgi::rtree<host::Point, bgi::rstar<16>> culvIndex = [&] {
        std::vector<host::Point> points;
        for (const PlanCulvert& c : net.Culverts) points.push_back(c.At);
        return bgi::rtree<host::Point, bgi::rstar<16>>(points.begin(), points.end());
    }();
    const auto nearCulvert = [&](const host::Point& p) {
        if (gap <= 0.0) return false;
        for (auto it = culvIndex.qbegin(bgi::intersects(BoxAround(p, gap))); it != culvIndex.qend(); ++it) {
            if (std::hypot(it->X - p.X, it->Y - p.Y) < gap) return true;
        }
        return false;
    };
    // Another road line at the point: the tool could split that one instead.
    const auto otherRoad = [&](const host::Point& p, const std::vector<int>& allowed) {
        for (auto it = segIndex.qbegin(bgi::intersects(BoxAround(p, tol))); it != segIndex.qend(); ++it) {
            if (std::find(allowed.begin(), allowed.end(), it->second) != allowed.end()) continue;
            if (host::Distance(p, net.Segments[static_cast<size_t>(it->second)].Line) <= tol) return true;
        }
        return false;
    };

    std::vector<Candidate> found;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k % 4096 == 0) Report(progress, "Finding candidate places", 0.5 * static_cast<double>(k) / static_cast<double>(order.size()));
        const size_t s = static_cast<size_t>(order[k]);
        const PlanSegment& seg = net.Segments[s];
        const double L = seg.Length;
        if (!(L > 2.0 * tol)) continue;
        const auto consider = [&](double d, bool atEnd) {
            ++prob.Notes.PointsConsidered;
            Candidate c;
            c.Segment = static_cast<int>(s);
            c.Position = d;
            c.AtEnd = atEnd;
            c.At = atEnd ? seg.Line.FromPoint() : PointAt(seg.Line, d);
            c.Upstream = above[s] + seg.SedProd * d / L;
            c.Tree = treeOf[s];
            if (!(c.Upstream > 0.0)) {
                ++prob.Notes.CarriesNothing;
                return;
            }
            if (nearCulvert(c.At)) {
                ++prob.Notes.NearCulvert;
                return;
            }
            std::vector<int> allowed{static_cast<int>(s)};
            if (atEnd) allowed.insert(allowed.end(), links.Parents[s].begin(), links.Parents[s].end());
            // The tool puts the culvert where the point projects onto the line:
            // that must be this very place (a line folding back on itself could
            // take it elsewhere).
            if (otherRoad(c.At, allowed) ||
                (!atEnd && std::abs(seg.Line.QueryPointAndDistance(c.At).distanceAlong - d) > tol)) {
                ++prob.Notes.OtherRoad;
                return;
            }
            found.push_back(c);
        };
        // The from end, where the parents drain in: each parent must end exactly there.
        if (!links.Parents[s].empty()) {
            const host::Point from = seg.Line.FromPoint();
            bool exact = true;
            for (const int p : links.Parents[s]) {
                const PlanSegment& ps = net.Segments[static_cast<size_t>(p)];
                exact = exact && !ps.Line.IsEmpty() && ps.Length > 2.0 * tol && Util::IsSamePoint(ps.Line.ToPoint(), from);
            }
            if (exact) consider(0.0, true);
        }
        const double lo = std::max(gap / 2.0, tol), hi = L - std::max(gap / 2.0, tol);
        for (double d = prob.Spacing; d < L; d += prob.Spacing) {
            if (d >= lo && d <= hi) consider(d, false);
        }
    }

    // --- thinning: candidates nearer than the gap along the roads, not on one ditch ---
    const auto ditchRelated = [&](const Candidate& a, const Candidate& b) {
        // Whether one drains through the other, nearer than the gap along the ditch.
        if (a.Tree != b.Tree) return false;
        const auto distOf = [&](const Candidate& c) {
            return toDist[static_cast<size_t>(c.Segment)] + net.Segments[static_cast<size_t>(c.Segment)].Length - c.Position;
        };
        const Candidate& up = distOf(a) >= distOf(b) ? a : b;
        const Candidate& down = &up == &a ? b : a;
        if (distOf(up) - distOf(down) >= gap) return false;
        if (up.Segment == down.Segment) return true;
        for (int s = links.Below[static_cast<size_t>(up.Segment)]; s >= 0; s = links.Below[static_cast<size_t>(s)]) {
            if (s == down.Segment) return true;
            if (toDist[static_cast<size_t>(s)] + net.Segments[static_cast<size_t>(s)].Length < distOf(down)) break;
        }
        return false;
    };
    std::vector<std::vector<int>> conflicts(found.size());
    if (gap > 0.0) {
        const RoadGraph graph(net);
        std::unordered_map<int, std::vector<int>> onSegment;
        for (size_t i = 0; i < found.size(); ++i) onSegment[found[i].Segment].push_back(static_cast<int>(i));
        for (size_t i = 0; i < found.size(); ++i) {
            if (!found[i].AtEnd) continue;  // two points inside segments are at least the gap apart
            const int32_t start = net.Segments[static_cast<size_t>(found[i].Segment)].Frompt;
            for (const auto& [node, d] : graph.Within(start, gap)) {
                for (const int s : graph.SegmentsAt(node)) {
                    const auto it = onSegment.find(s);
                    if (it == onSegment.end()) continue;
                    const PlanSegment& seg = net.Segments[static_cast<size_t>(s)];
                    for (const int j : it->second) {
                        if (static_cast<size_t>(j) == i) continue;
                        const Candidate& c = found[static_cast<size_t>(j)];
                        const double along = node == seg.Frompt ? c.Position : seg.Length - c.Position;
                        if (d + along >= gap || ditchRelated(found[i], c)) continue;
                        conflicts[i].push_back(j);
                        conflicts[static_cast<size_t>(j)].push_back(static_cast<int>(i));
                    }
                }
            }
        }
    }
    std::vector<int> byProduction(found.size());
    std::iota(byProduction.begin(), byProduction.end(), 0);
    std::stable_sort(byProduction.begin(), byProduction.end(),
                     [&](int a, int b) { return found[static_cast<size_t>(a)].Upstream > found[static_cast<size_t>(b)].Upstream; });
    std::vector<char> keep(found.size(), 0);
    for (const int i : byProduction) {
        bool free = true;
        for (const int j : conflicts[static_cast<size_t>(i)]) free = free && !keep[static_cast<size_t>(j)];
        keep[static_cast<size_t>(i)] = free ? 1 : 0;
        if (!free) ++prob.Notes.Thinned;
    }
    for (size_t i = 0; i < found.size(); ++i) {
        if (keep[i]) prob.Candidates.push_back(std::move(found[i]));
    }

    // --- delivery potentials ------------------------------------------------------------
    Report(progress, "Asking the delivery potentials", 0.5);
    {
        std::vector<host::Point> points;
        points.reserve(prob.Candidates.size());
        for (const Candidate& c : prob.Candidates) points.push_back(c.At);
        const std::vector<double> potentials = delivery ? delivery(points) : std::vector<double>(points.size(), 0.0);
        if (potentials.size() != points.size()) throw std::runtime_error("the sediment model gave too few delivery potentials");
        for (size_t i = 0; i < points.size(); ++i) prob.Candidates[i].DelPot = potentials[i];
    }
    Report(progress, "Building the ditch trees", 0.6);

    // --- the candidate trees ---------------------------------------------------------------
    std::vector<std::vector<int>> bySegment(n);
    for (size_t i = 0; i < prob.Candidates.size(); ++i)
        bySegment[static_cast<size_t>(prob.Candidates[i].Segment)].push_back(static_cast<int>(i));
    for (auto& list : bySegment) {
        std::sort(list.begin(), list.end(), [&](int a, int b) {
            return prob.Candidates[static_cast<size_t>(a)].Position < prob.Candidates[static_cast<size_t>(b)].Position;
        });
    }
    // exit[s]: the first candidate at or below the segment's to end (-1: the culvert).
    std::vector<int> exit(n, -1);
    for (const int si : order) {
        const size_t s = static_cast<size_t>(si);
        const int below = links.Below[s];
        if (below >= 0) {
            const auto& list = bySegment[static_cast<size_t>(below)];
            exit[s] = list.empty() ? exit[static_cast<size_t>(below)] : list.front();
        }
        const PlanSegment& seg = net.Segments[s];
        PlanTree& tree = prob.Trees[static_cast<size_t>(treeOf[s])];
        const auto& list = bySegment[s];
        const auto flowTo = [&](int node, double amount) {
            if (node < 0) {
                tree.RootWeight += amount;
            } else {
                prob.Candidates[static_cast<size_t>(node)].Weight += amount;
            }
        };
        const double L = seg.Length;
        const auto share = [&](double a, double b) { return L > 0.0 ? seg.SedProd * (b - a) / L : (b == L ? seg.SedProd : 0.0); };
        double from = 0.0;
        for (size_t k = 0; k < list.size(); ++k) {
            Candidate& c = prob.Candidates[static_cast<size_t>(list[k])];
            flowTo(list[k], share(from, c.Position));
            from = c.Position;
            c.Down = k + 1 < list.size() ? list[k + 1] : exit[s];
            c.Dist = toDist[s] + L - c.Position;
        }
        flowTo(exit[s], L > 0.0 ? share(from, L) : seg.SedProd);
    }
    for (const int si : order) {
        const auto& list = bySegment[static_cast<size_t>(si)];
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            Candidate& c = prob.Candidates[static_cast<size_t>(*it)];
            PlanTree& tree = prob.Trees[static_cast<size_t>(c.Tree)];
            tree.Nodes.push_back(*it);
            if (c.Down < 0) {
                tree.Top.push_back(*it);
            } else {
                prob.Candidates[static_cast<size_t>(c.Down)].Up.push_back(*it);
            }
        }
    }
    // The zone above each candidate in which a placement there forbids others,
    // and the first candidates beyond it.
    for (size_t i = 0; i < prob.Candidates.size(); ++i) {
        if (i % 4096 == 0) Report(progress, "Building the ditch trees", 0.6 + 0.1 * static_cast<double>(i) / static_cast<double>(prob.Candidates.size()));
        Candidate& v = prob.Candidates[i];
        std::vector<int> stack(v.Up.begin(), v.Up.end());
        while (!stack.empty()) {
            const int u = stack.back();
            stack.pop_back();
            const Candidate& cu = prob.Candidates[static_cast<size_t>(u)];
            if (cu.Dist - v.Dist < gap) {
                v.Zone.push_back(u);
                stack.insert(stack.end(), cu.Up.begin(), cu.Up.end());
            } else {
                v.Frontier.push_back(u);
            }
        }
    }
    return prob;
}

}  // namespace plan

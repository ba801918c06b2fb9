// Random sequences of culvert tool clicks, refusals, undos and redos on
// generated road networks. After every step the ditch network is consistent:
// every CULV names a culvert, every ditch end has a culvert, CHILD and PARk
// agree, every culvert's SED is its DELPOT times the production labelled with
// it, and the total shown is the sum of SED; undo and redo walk the states
// exactly. Removing a culvert right after placing it restores the network.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "tests/tools/CulvertToolsFixture.h"
#include "tests/tools/UndoHistory.h"

namespace {

using culvert_test::Dbl;
using culvert_test::LineOf;
using culvert_test::Long;
using culvert_test::NetworkOptions;
using culvert_test::PointOf;
using culvert_test::Snapshot;
using culvert_test::ToolProject;

// A random forest of ditches on a jittered 7 x 5 grid of junctions: from one
// to three outlets, every junction reached drains to the neighbour it was
// reached from, at most three segments drain into one junction, and some
// segments bend on the way.
NetworkOptions RandomNetwork(std::mt19937& rng) {
    constexpr int kCols = 7, kRows = 5;
    std::uniform_int_distribution<int> jitter(-20, 20);
    std::vector<host::Point> node(kCols * kRows);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            node[static_cast<size_t>(r * kCols + c)] = {static_cast<double>(60 + c * 113 + jitter(rng)),
                                                        static_cast<double>(60 + r * 120 + jitter(rng))};
    const auto neighbours = [&](int i) {
        std::vector<int> out;
        const int r = i / kCols, c = i % kCols;
        if (c > 0) out.push_back(i - 1);
        if (c + 1 < kCols) out.push_back(i + 1);
        if (r > 0) out.push_back(i - kCols);
        if (r + 1 < kRows) out.push_back(i + kCols);
        return out;
    };

    std::vector<int> downstream(node.size(), -2);  // -2 unreached, -1 outlet
    std::vector<int> inflow(node.size(), 0);
    std::vector<int> frontier;
    const int outlets = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int k = 0; k < outlets; ++k) {
        const int i = std::uniform_int_distribution<int>(0, static_cast<int>(node.size()) - 1)(rng);
        if (downstream[static_cast<size_t>(i)] != -2) continue;
        downstream[static_cast<size_t>(i)] = -1;
        frontier.push_back(i);
    }
    std::vector<std::pair<int, int>> edges;  // from, to
    while (!frontier.empty()) {
        const size_t pick = std::uniform_int_distribution<size_t>(0, frontier.size() - 1)(rng);
        const int at = frontier[pick];
        std::vector<int> open;
        for (int n : neighbours(at))
            if (downstream[static_cast<size_t>(n)] == -2) open.push_back(n);
        if (open.empty() || inflow[static_cast<size_t>(at)] == 3) {
            frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(pick));
            continue;
        }
        const int up = open[std::uniform_int_distribution<size_t>(0, open.size() - 1)(rng)];
        downstream[static_cast<size_t>(up)] = at;
        ++inflow[static_cast<size_t>(at)];
        edges.emplace_back(up, at);
        frontier.push_back(up);
    }
    std::shuffle(edges.begin(), edges.end(), rng);

    NetworkOptions o;
    std::uniform_real_distribution<double> sed(0.5, 3.0);
    for (const auto& [from, to] : edges) {
        const host::Point a = node[static_cast<size_t>(from)], b = node[static_cast<size_t>(to)];
        std::string text = std::to_string(static_cast<int>(a.X)) + " " + std::to_string(static_cast<int>(a.Y));
        if (std::bernoulli_distribution(0.4)(rng)) {
            const int mx = static_cast<int>((a.X + b.X) / 2) + jitter(rng) / 2;
            const int my = static_cast<int>((a.Y + b.Y) / 2) + jitter(rng) / 2;
            text += ", " + std::to_string(mx) + " " + std::to_string(my);
        }
        text += ", " + std::to_string(static_cast<int>(b.X)) + " " + std::to_string(static_cast<int>(b.Y));
        o.Roads.push_back(text);
        o.SedProd.push_back(sed(rng));
    }
    o.DelPot = 0.6;
    o.ModelDelPot = 0.3;
    return o;
}

struct Seg {
    int32_t ktvid, frompt, topt, child, culv;
    std::multiset<int32_t> parents;
    double sedProd;
    host::Polyline line;
};

std::map<int32_t, Seg> Segments(const ToolProject& net) {
    std::map<int32_t, Seg> out;
    const auto cursor = net.RoadClass()->Search(nullptr);
    while (const auto f = cursor->NextFeature()) {
        Seg s{Long(*f, "KTVID"), Long(*f, "FROMPT"), Long(*f, "TOPT"), Long(*f, "CHILD"), Long(*f, "CULV"), {},
              Dbl(*f, "SEDPROD"), LineOf(*f)};
        for (const char* par : {"PAR1", "PAR2", "PAR3"})
            if (Long(*f, par) != -1) s.parents.insert(Long(*f, par));
        EXPECT_TRUE(out.emplace(s.ktvid, s).second) << "two segments have KTVID " << s.ktvid;
    }
    return out;
}

// The rules the flow set-up establishes and every culvert tool keeps.
void ExpectConsistent(const ToolProject& net, double totalSedProd) {
    const auto segs = Segments(net);
    std::map<int32_t, std::pair<host::Point, double>> culverts;  // KTVID -> point, DELPOT
    std::map<int32_t, double> sed;
    {
        const auto cursor = net.CulvClass()->Search(nullptr);
        while (const auto c = cursor->NextFeature()) {
            EXPECT_TRUE(culverts.emplace(Long(*c, "KTVID"), std::make_pair(PointOf(*c), Dbl(*c, "DELPOT"))).second);
            sed[Long(*c, "KTVID")] = Dbl(*c, "SED");
        }
    }
    std::map<int32_t, double> labelled;
    double sumSedProd = 0;
    for (const auto& [id, s] : segs) {
        SCOPED_TRACE("segment " + std::to_string(id));
        EXPECT_TRUE(culverts.count(s.culv)) << "CULV " << s.culv << " names no culvert";
        labelled[s.culv] += s.sedProd;
        sumSedProd += s.sedProd;
        if (s.child == -1) {
            EXPECT_TRUE(net.CulvertAt(s.line.ToPoint())) << "the ditch ends without a culvert";
        } else {
            ASSERT_TRUE(segs.count(s.child)) << "CHILD " << s.child;
            const Seg& c = segs.at(s.child);
            EXPECT_TRUE(c.parents.count(id)) << "the child does not list it as a parent";
            EXPECT_EQ(s.topt, c.frompt);
            EXPECT_EQ(s.line.ToPoint(), c.line.FromPoint());
            EXPECT_EQ(s.culv, c.culv) << "it drains to another culvert than its child";
        }
        for (int32_t p : s.parents) {
            ASSERT_TRUE(segs.count(p)) << "PAR " << p;
            EXPECT_EQ(segs.at(p).child, id) << "the parent drains elsewhere";
        }
    }
    EXPECT_NEAR(sumSedProd, totalSedProd, 1e-9);
    for (const auto& [id, value] : sed)
        EXPECT_NEAR(value, culverts.at(id).second * labelled[id], 1e-9) << "SED of culvert " << id;
}

// The network after removing a culvert right after placing it, against the
// network before: the same features and links, up to rounding and to the
// joint a merge leaves in the line.
void ExpectRestored(const ToolProject& net, const Snapshot& before) {
    const Snapshot now = net.State();
    ASSERT_EQ(now.Culverts.size(), before.Culverts.size());
    const int sedPos = net.CulvClass()->FindField("SED");
    for (const auto& [oid, values] : before.Culverts) {
        ASSERT_TRUE(now.Culverts.count(oid));
        for (size_t i = 0; i < values.size(); ++i) {
            if (static_cast<int>(i) == sedPos)
                EXPECT_NEAR(values[i].ToDouble(), now.Culverts.at(oid)[i].ToDouble(), 1e-9);
            else
                EXPECT_EQ(values[i], now.Culverts.at(oid)[i]);
        }
    }
    ASSERT_EQ(now.Roads.size(), before.Roads.size());
    const auto& fields = net.RoadClass()->GetFields();
    const auto pos = [&](const char* name) { return static_cast<size_t>(fields.FindField(name)); };
    for (const auto& [oid, was] : before.Roads) {
        SCOPED_TRACE("segment oid " + std::to_string(oid));
        ASSERT_TRUE(now.Roads.count(oid));
        const auto& is = now.Roads.at(oid);
        for (const char* name : {"KTVID", "FROMPT", "TOPT", "CHILD", "CULV", "ROADNAME", "grade"})
            EXPECT_EQ(was[pos(name)], is[pos(name)]) << name;
        EXPECT_NEAR(was[pos("SEDPROD")].ToDouble(), is[pos("SEDPROD")].ToDouble(), 1e-9);
        std::multiset<int32_t> a, b;
        for (const char* par : {"PAR1", "PAR2", "PAR3"}) {
            a.insert(was[pos(par)].ToInt32());
            b.insert(is[pos(par)].ToInt32());
        }
        EXPECT_EQ(a, b);
        const auto& la = std::get<host::Polyline>(was[pos("Shape")].AsGeometry());
        const auto& lb = std::get<host::Polyline>(is[pos("Shape")].AsGeometry());
        EXPECT_EQ(la.FromPoint(), lb.FromPoint());
        EXPECT_EQ(la.ToPoint(), lb.ToPoint());
        EXPECT_NEAR(la.Length(), lb.Length(), 1e-6);
    }
}

host::Point RandomRoadPoint(const ToolProject& net, std::mt19937& rng) {
    const auto segs = Segments(net);
    auto it = segs.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, segs.size() - 1)(rng));
    const host::Polyline& line = it->second.line;
    const int end = std::uniform_int_distribution<int>(0, 3)(rng);  // the ends now and then
    if (end == 0) return line.FromPoint();
    if (end == 1) return line.ToPoint();
    const double t = std::uniform_real_distribution<double>(0.05, 0.95)(rng);
    return line.GetSubcurve(0, t * line.Length()).ToPoint();
}

host::Point RandomCulvertPoint(const ToolProject& net, std::mt19937& rng) {
    std::vector<host::Point> points;
    const auto cursor = net.CulvClass()->Search(nullptr);
    while (const auto c = cursor->NextFeature()) points.push_back(PointOf(*c));
    return points[std::uniform_int_distribution<size_t>(0, points.size() - 1)(rng)];
}

// A place where the add culvert tool must refuse a culvert: the from end of a
// segment without parents, or the to end of a segment whose ditch ends there.
host::Point RefusedPoint(const ToolProject& net, std::mt19937& rng) {
    std::vector<host::Point> points;
    for (const auto& [id, s] : Segments(net)) {
        if (s.parents.empty()) points.push_back(s.line.FromPoint());
        if (s.child == -1) points.push_back(s.line.ToPoint());
    }
    return points[std::uniform_int_distribution<size_t>(0, points.size() - 1)(rng)];
}

// A culvert the user placed (REMCD above 0), when there is one.
std::optional<host::Point> PlacedCulvertPoint(const ToolProject& net, std::mt19937& rng) {
    std::vector<host::Point> points;
    const auto cursor = net.CulvClass()->Search(nullptr);
    while (const auto c = cursor->NextFeature())
        if (Long(*c, "REMCD") > 0) points.push_back(PointOf(*c));
    if (points.empty()) return std::nullopt;
    return points[std::uniform_int_distribution<size_t>(0, points.size() - 1)(rng)];
}

// Clicks of the three culvert tools (placements, refused placements,
// removals, refused removals, moves, refused moves) mixed with Undo and Redo
// in one edit session the user started, the undo and redo stacks checked
// against the history of states (UndoHistory). At the end undo-all gives the
// first state and redo-all the last.
void RandomClicks(unsigned seed, bool flowSetUp) {
    std::mt19937 rng(seed);
    NetworkOptions options = RandomNetwork(rng);
    options.RunSetUp = flowSetUp;
    ToolProject net(options);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const auto initial = Segments(net);
    double totalSedProd = 0;
    for (const auto& [id, s] : initial) totalSedProd += s.sedProd;
    ExpectConsistent(net, totalSedProd);

    host::Workspace& ws = net.Workspace();
    ws.StartEditing(true);  // Editor > Start Editing: the tools join this session
    tools_test::UndoHistory<Snapshot> history(ws, [&] { return net.State(); });

    int placed = 0, refused = 0, removed = 0, moved = 0, refusedMoves = 0, undos = 0, redos = 0;
    for (int step = 0; step < 80 && !::testing::Test::HasFailure(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int kind = std::uniform_int_distribution<int>(0, 11)(rng);
        history.BeforeClick();
        const Snapshot& before = history.Before();
        const int culverts = net.CulvertCount();
        net.ForgetShownTotal();
        net.ClearMessages();

        if (kind <= 3) {  // place, now and then where it is refused
            ASSERT_TRUE(net.Choose(kCrtCulvProgID));
            const bool refuse = kind == 3;
            const host::Point p = refuse ? RefusedPoint(net, rng) : RandomRoadPoint(net, rng);
            net.Click(p.X, p.Y);
            if (net.CulvertCount() > culverts) ++placed;
            if (refuse) {
                EXPECT_EQ(net.State(), before);
                EXPECT_EQ(net.Messages().size(), 1u);
                ++refused;
            }
            history.Clicked();
        } else if (kind <= 5) {  // remove any culvert (those of the set-up are refused)
            ASSERT_TRUE(net.Choose(kRmvCulvProgID));
            const host::Point p = RandomCulvertPoint(net, rng);
            net.Click(p.X, p.Y);
            if (net.CulvertCount() < culverts) ++removed;
            history.Clicked();
        } else if (kind <= 7) {  // move a placed culvert, now and then where it is refused
            ASSERT_TRUE(net.Choose(kMoveCulvProgID));
            const std::optional<host::Point> from = PlacedCulvertPoint(net, rng);
            if (!from) continue;
            const bool refuse = kind == 7;
            const host::Point to = refuse ? RefusedPoint(net, rng) : RandomRoadPoint(net, rng);
            net.Drag(*from, to);
            if (refuse) {
                EXPECT_EQ(net.State(), before);
                ++refusedMoves;
            } else if (!(net.State() == before)) {
                ++moved;
            }
            history.Clicked();
        } else if (kind <= 9) {  // Editor > Undo
            if (history.Undo()) ++undos;
        } else {  // Editor > Redo
            if (history.Redo()) ++redos;
        }
        EXPECT_TRUE(net.Reports().empty()) << net.Reports().front();
        ExpectConsistent(net, totalSedProd);
        if (kind <= 7 && net.LastShownTotal()) {
            EXPECT_DOUBLE_EQ(*net.LastShownTotal(), net.SumOfSed());
        }
    }

    ASSERT_TRUE(net.Host().DeactivateTool());
    EXPECT_TRUE(ws.IsBeingEdited());  // the user's session stays open
    history.WalkAll();
    ExpectConsistent(net, totalSedProd);
    EXPECT_TRUE(net.RoadClass()->IndexesConsistent());
    EXPECT_TRUE(net.CulvClass()->IndexesConsistent());
    ws.StopEditing(true);

    // The random walk must reach the kinds of change that matter.
    EXPECT_GT(placed, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(undos, 0);
    ::testing::Test::RecordProperty("placed", placed);
    ::testing::Test::RecordProperty("refused", refused);
    ::testing::Test::RecordProperty("removed", removed);
    ::testing::Test::RecordProperty("moved", moved);
    ::testing::Test::RecordProperty("refused_moves", refusedMoves);
    ::testing::Test::RecordProperty("undos", undos);
    ::testing::Test::RecordProperty("redos", redos);
}

// Placing a culvert and removing it again at once gives back the network as
// it was (up to rounding and the joint a merge leaves in the line).
void PlaceAndRemove(unsigned seed) {
    std::mt19937 rng(seed);
    ToolProject net(RandomNetwork(rng));
    int roundTrips = 0;
    for (int step = 0; step < 25 && !::testing::Test::HasFailure(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const Snapshot before = net.State();
        const int culverts = net.CulvertCount();
        ASSERT_TRUE(net.Choose(kCrtCulvProgID));
        const host::Point p = RandomRoadPoint(net, rng);
        net.Click(p.X, p.Y);
        if (net.CulvertCount() == culverts) continue;
        const host::Point at = PointOf(*net.CulvClass()->GetFeature(net.CulvClass()->NextId() - 1));
        ASSERT_TRUE(net.Choose(kRmvCulvProgID));
        net.MoveTo(at.X, at.Y);
        if (!(net.Tool<clsRmvCulv>(kRmvCulvProgID)->CurrentPoint() == at)) continue;
        net.Press(at.X, at.Y);
        net.Release(at.X, at.Y);
        EXPECT_TRUE(net.Reports().empty());
        ExpectRestored(net, before);
        ++roundTrips;
    }
    EXPECT_GT(roundTrips, 0);
}

class CulvertToolsProperty : public ::testing::TestWithParam<unsigned> {};

TEST_P(CulvertToolsProperty, RandomClicksKeepTheNetworkConsistent) { RandomClicks(GetParam(), false); }

INSTANTIATE_TEST_SUITE_P(Seeds, CulvertToolsProperty, ::testing::Range(1u, 13u));

// The same on networks that the flow set-up built.
class CulvertToolsAfterFlowSetUp : public ::testing::TestWithParam<unsigned> {};

TEST_P(CulvertToolsAfterFlowSetUp, RandomClicksKeepTheNetworkConsistent) { RandomClicks(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Seeds, CulvertToolsAfterFlowSetUp, ::testing::Range(101u, 105u));

class CulvertToolsRoundTrip : public ::testing::TestWithParam<unsigned> {};

TEST_P(CulvertToolsRoundTrip, RemovingACulvertJustPlacedRestoresTheNetwork) { PlaceAndRemove(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Seeds, CulvertToolsRoundTrip, ::testing::Range(201u, 205u));

}  // namespace

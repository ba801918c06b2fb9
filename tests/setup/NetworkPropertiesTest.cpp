// Properties that every network the flow set-up completes must have, checked
// on generated grid-like road networks with streams, existing culverts, flat
// stretches (whose pieces keep their digitised direction, so they can form
// rings) and ambiguous junctions, which a scripted user decides.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "host/geometry/Relations.h"
#include "setup/Register.h"
#include "setup/clsSetUpFlow.h"
#include "setup/frmChildDec.h"
#include "tests/support/Fixtures.h"

namespace {

using test_support::ProjectOptions;
using test_support::TestProject;

constexpr double kTol = host::kDefaultXYTolerance;

struct Network {
    ProjectOptions opts;
    std::vector<double> zfrom, zto;
    bool hasRing = false;      // the digitised directions form a directed cycle
    bool hasJunction = false;  // some node has two or more segments leaving it
};

std::string Pt(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// A grid of nodes 250 apart (jittered), each grid edge present with
// probability 0.8 and drained from its higher to its lower node; nodes of equal
// elevation (levels 1 makes every node flat) keep a random digitised
// direction. Streams run between the grid lines; culverts lie beside edges,
// exactly on nodes, or far from every road.
Network Generate(unsigned seed, int levels) {
    std::mt19937 rng(seed);
    const auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    constexpr int kCols = 6, kRows = 5, kSpacing = 250;
    struct Node {
        int x, y, z;
    };
    std::vector<Node> nodes;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            nodes.push_back(
                {c * kSpacing + uniform(-20, 20), r * kSpacing + uniform(-20, 20), uniform(0, levels - 1)});
        }
    }
    Network net;
    std::vector<std::pair<int, int>> edges;  // from, to (node indexes)
    const auto addEdge = [&](int a, int b) {
        if (uniform(0, 9) < 2) return;
        const bool down = nodes[a].z != nodes[b].z ? nodes[a].z > nodes[b].z : uniform(0, 1) == 0;
        edges.emplace_back(down ? a : b, down ? b : a);
    };
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            const int i = r * kCols + c;
            if (c + 1 < kCols) addEdge(i, i + 1);
            if (r + 1 < kRows) addEdge(i, i + kCols);
        }
    }
    std::map<int, std::vector<int>> out;
    for (const auto& [a, b] : edges) {
        const Node &p = nodes[a], &q = nodes[b];
        // Some edges bend half-way.
        std::string wkt = Pt(p.x, p.y) + ", ";
        if (uniform(0, 3) == 0) wkt += Pt((p.x + q.x) / 2 + 7, (p.y + q.y) / 2 + 7) + ", ";
        wkt += Pt(q.x, q.y);
        net.opts.Roads.push_back(wkt);
        net.zfrom.push_back(p.z);
        net.zto.push_back(q.z);
        out[a].push_back(b);
    }
    for (const auto& [node, next] : out) net.hasJunction = net.hasJunction || next.size() > 1;
    // A directed cycle: some node reaches itself.
    std::vector<int> state(nodes.size(), 0);
    std::function<bool(int)> visit = [&](int n) {
        state[n] = 1;
        for (int m : out[n]) {
            if (state[m] == 1 || (state[m] == 0 && visit(m))) return true;
        }
        state[n] = 2;
        return false;
    };
    for (size_t n = 0; n < nodes.size() && !net.hasRing; ++n)
        net.hasRing = state[n] == 0 && visit(static_cast<int>(n));

    const int width = (kCols - 1) * kSpacing, height = (kRows - 1) * kSpacing;
    for (int s = uniform(1, 3); s > 0; --s) {
        if (uniform(0, 1) == 0) {
            const int x = uniform(0, kCols - 2) * kSpacing + uniform(70, 180);
            net.opts.Streams.push_back(Pt(x, -100) + ", " + Pt(x + uniform(-30, 30), height + 100));
        } else {
            const int y = uniform(0, kRows - 2) * kSpacing + uniform(70, 180);
            net.opts.Streams.push_back(Pt(-100, y) + ", " + Pt(width + 100, y + uniform(-30, 30)));
        }
    }
    for (int k = uniform(3, 7); k > 0; --k) {
        const int kind = uniform(0, 5);
        if (kind <= 3 && !edges.empty()) {  // beside an edge
            const auto& [a, b] = edges[static_cast<size_t>(uniform(0, static_cast<int>(edges.size()) - 1))];
            const double t = uniform(30, 70) / 100.0;
            const int x = static_cast<int>(nodes[a].x + t * (nodes[b].x - nodes[a].x)) + uniform(-30, 30);
            const int y = static_cast<int>(nodes[a].y + t * (nodes[b].y - nodes[a].y)) + uniform(-30, 30);
            net.opts.Culverts.push_back(Pt(x, y));
        } else if (kind == 4) {  // on a node
            const Node& n = nodes[static_cast<size_t>(uniform(0, static_cast<int>(nodes.size()) - 1))];
            net.opts.Culverts.push_back(Pt(n.x, n.y));
        } else {  // far from every road
            net.opts.Culverts.push_back(Pt(width + 300, uniform(0, height)));
        }
    }
    return net;
}

struct Seg {
    int32_t ktvid, frompt, topt, child, culv;
    std::array<int32_t, 3> par;
    host::Polyline line;
};

int32_t Long(const host::Feature& f, const char* name) {
    return f.GetValue(f.GetFields().FindField(name)).ToInt32();
}

// Runs the set-up; every ambiguous junction is decided for a random candidate.
void RunSetUp(TestProject& project, clsSetUpFlow& cmd, unsigned seed, bool& askedUser) {
    cmd.OnClick();
    askedUser = cmd.JunctionDialog() && cmd.JunctionDialog()->Visible();
    if (!askedUser) return;
    std::mt19937 rng(seed * 7919u);
    frmChildDec& form = *cmd.JunctionDialog();
    const auto& groups = cmd.Groups();
    for (size_t row = 0; row < groups.size(); ++row) {
        form.lsbList1.ListIndex = static_cast<int32_t>(row);
        form.lsbList1_Click();
        const auto& group = groups[row];
        const int32_t choice = group[1 + std::uniform_int_distribution<size_t>(0, group.size() - 2)(rng)];
        host::QueryFilter q;
        q.WhereClause = "KTVID = " + std::to_string(choice);
        project.RoadLayer()->SelectFeatures(&q, host::SelectionResult::New);
        form.btnIn_Click();
    }
    ASSERT_TRUE(form.btnFinish.Enabled);
    form.btnFinish_Click();
}

TEST(NetworkProperties, HoldOnGeneratedNetworks) {
    const struct {
        unsigned seed;
        int levels;  // distinct node elevations; 1: all flat
    } cases[] = {{1, 6}, {2, 6}, {3, 4}, {4, 3},  {5, 2},  {6, 2},
                 {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 3}, {12, 1}};
    int rings = 0, junctions = 0, cutCulverts = 0, unplaced = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        Network net = Generate(c.seed, c.levels);
        net.opts.Register = [](host::ClassRegistry& r) { RegisterSetup(r); };
        TestProject project(net.opts);
        std::vector<host::Value> zfrom, zto;
        for (size_t i = 0; i < net.zfrom.size(); ++i) {
            zfrom.emplace_back(net.zfrom[i]);
            zto.emplace_back(net.zto[i]);
        }
        test_support::AddFieldWithValues(project.RoadClass(), "ZFROM", host::FieldType::Double, zfrom);
        test_support::AddFieldWithValues(project.RoadClass(), "ZTO", host::FieldType::Double, zto);
        project.ChooseLayers();
        project.Ext()->SetIsSetUp(true);
        auto cmd = std::dynamic_pointer_cast<clsSetUpFlow>(
            project.App().Commands().Command(host::UID{"Kestrune.clsSetUpFlow"}));
        ASSERT_TRUE(cmd);
        bool askedUser = false;
        RunSetUp(project, *cmd, c.seed, askedUser);
        rings += net.hasRing ? 1 : 0;
        junctions += askedUser ? 1 : 0;

        // The set-up completed.
        ASSERT_TRUE(project.Ext()->HasTopology());
        EXPECT_EQ(project.Ui().Reports.size(), 0u);
        EXPECT_EQ(project.Ui().Messages.back().Text.rfind("Network Setup Completed Sucessfuly.", 0), 0u);
        for (const auto& m : project.Ui().Messages) {
            EXPECT_EQ(m.Text.find("Network Topology Error"), std::string::npos) << m.Text;
        }

        std::vector<Seg> segs;
        std::map<int32_t, size_t> byId;
        {
            const auto cursor = project.RoadClass()->Search(nullptr);
            while (const auto f = cursor->NextFeature()) {
                segs.push_back({Long(*f, "KTVID"),
                                Long(*f, "FROMPT"),
                                Long(*f, "TOPT"),
                                Long(*f, "CHILD"),
                                Long(*f, "CULV"),
                                {Long(*f, "PAR1"), Long(*f, "PAR2"), Long(*f, "PAR3")},
                                std::get<host::Polyline>(f->Shape())});
                ASSERT_TRUE(byId.emplace(segs.back().ktvid, segs.size() - 1).second) << "KTVID shared";
            }
        }
        std::map<int32_t, host::Point> culverts;  // numbered culverts by KTVID
        {
            const auto cursor = project.CulvClass()->Search(nullptr);
            while (const auto f = cursor->NextFeature()) {
                const int32_t id = Long(*f, "KTVID");
                if (id < 1) {
                    ++unplaced;
                    continue;
                }
                ASSERT_TRUE(culverts.emplace(id, std::get<host::Point>(f->Shape())).second)
                    << "culvert KTVID shared";
                cutCulverts += Long(*f, "REMCD") > 0 ? 1 : 0;
            }
        }
        const auto culvertAt = [&culverts](const host::Point& p) {
            for (const auto& [id, at] : culverts) {
                if (host::Intersects(host::Geometry(at), host::Geometry(p), kTol)) return id;
            }
            return int32_t{0};
        };

        std::map<int32_t, int> idUses;
        for (const Seg& s : segs) {
            ++idUses[s.frompt];
            ++idUses[s.topt];
        }
        std::vector<host::Polyline> streams;
        for (const auto& wkt : net.opts.Streams) streams.push_back(test_support::ParseLine(wkt));

        for (const Seg& s : segs) {
            SCOPED_TRACE("segment " + std::to_string(s.ktvid));
            EXPECT_NE(s.frompt, 0);
            EXPECT_NE(s.topt, 0);
            // CULV names an existing culvert ...
            EXPECT_EQ(culverts.count(s.culv), 1u);
            // ... the one at the end of the segment's flow path.
            size_t end = byId.at(s.ktvid);
            for (size_t steps = 0; segs[end].child != -1; ++steps) {
                ASSERT_LT(steps, segs.size()) << "the ditch runs in a circle";
                ASSERT_EQ(byId.count(segs[end].child), 1u);
                end = byId.at(segs[end].child);
            }
            EXPECT_EQ(culvertAt(segs[end].line.ToPoint()), s.culv);
            // Every end of ditch flow has a culvert.
            if (s.child == -1) {
                EXPECT_NE(culvertAt(s.line.ToPoint()), 0);
            }
            // Child and parents agree.
            if (s.child > 0) {
                const Seg& t = segs[byId.at(s.child)];
                EXPECT_EQ(std::count(t.par.begin(), t.par.end(), s.ktvid), 1);
                EXPECT_EQ(s.topt, t.frompt);
            }
            for (int32_t p : s.par) {
                if (p > 0) {
                    EXPECT_EQ(segs[byId.at(p)].child, s.ktvid);
                }
            }
            // No end-point identifier is shared across a stream.
            for (const auto& stream : streams) {
                if (host::PointOnLine(s.line.FromPoint(), stream, kTol)) {
                    EXPECT_EQ(idUses[s.frompt], 1);
                }
                if (host::PointOnLine(s.line.ToPoint(), stream, kTol)) {
                    EXPECT_EQ(idUses[s.topt], 1);
                }
            }
        }
    }
    // The table keeps exercising the hard cases.
    std::printf("rings %d, user asked %d, culverts placed %d, not placed %d\n", rings, junctions, cutCulverts,
                unplaced);
    EXPECT_GT(rings, 0);
    EXPECT_GT(junctions, 0);
    EXPECT_GT(cutCulverts, 0);
    EXPECT_GT(unplaced, 0);
}

}  // namespace

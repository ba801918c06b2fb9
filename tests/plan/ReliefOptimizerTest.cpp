// The optimiser against exhaustive search on small random forests: for every
// budget the optimum over all sets of candidates whose members are at least
// the gap apart along the roads, evaluated by following every piece of
// production down to the first placement. The greedy never beats it; the
// plans keep the gap; and the ranked suggestions' totals match the evaluation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <unordered_map>

#include "plan/PlanNetwork.h"
#include "plan/ReliefOptimizer.h"
#include "tests/plan/PlanFixture.h"

namespace {

using plan::Candidate;
using plan::NetworkSnapshot;
using plan::PlanProblem;

// Exhaustive search's own view of the network.
class Brute {
public:
    Brute(const NetworkSnapshot& net, const PlanProblem& prob) : m_net(net), m_prob(prob) {
        std::unordered_map<int32_t, int> byId;
        for (size_t i = 0; i < net.Segments.size(); ++i) byId[net.Segments[i].Ktvid] = static_cast<int>(i);
        m_below.assign(net.Segments.size(), -1);
        for (size_t i = 0; i < net.Segments.size(); ++i)
            for (const int32_t p : net.Segments[i].Parents)
                if (p > 0) m_below[static_cast<size_t>(byId.at(p))] = static_cast<int>(i);
        // End points by id, shortest road distances between them.
        std::map<int32_t, size_t> ends;
        for (const auto& s : net.Segments) {
            ends.emplace(s.Frompt, ends.size());
            ends.emplace(s.Topt, ends.size());
        }
        m_end = ends;
        const size_t m = ends.size();
        m_d.assign(m, std::vector<double>(m, INFINITY));
        for (size_t i = 0; i < m; ++i) m_d[i][i] = 0.0;
        for (const auto& s : net.Segments) {
            const size_t a = ends.at(s.Frompt), b = ends.at(s.Topt);
            m_d[a][b] = m_d[b][a] = std::min(m_d[a][b], s.Length);
        }
        for (size_t k = 0; k < m; ++k)
            for (size_t i = 0; i < m; ++i)
                for (size_t j = 0; j < m; ++j) m_d[i][j] = std::min(m_d[i][j], m_d[i][k] + m_d[k][j]);
        m_delpot = prob.DelPot;
    }

    [[nodiscard]] double RoadDistance(const Candidate& a, const Candidate& b) const {
        const auto& sa = m_net.Segments[static_cast<size_t>(a.Segment)];
        const auto& sb = m_net.Segments[static_cast<size_t>(b.Segment)];
        double best = a.Segment == b.Segment ? std::abs(a.Position - b.Position) : INFINITY;
        for (const auto& [ea, da] : {std::pair{sa.Frompt, a.Position}, std::pair{sa.Topt, sa.Length - a.Position}})
            for (const auto& [eb, db] : {std::pair{sb.Frompt, b.Position}, std::pair{sb.Topt, sb.Length - b.Position}})
                best = std::min(best, da + m_d[m_end.at(ea)][m_end.at(eb)] + db);
        return best;
    }

    // The total delivered with the candidates placed: every piece of every
    // segment goes down to the first placement below it, or to its culvert.
    [[nodiscard]] double Total(const std::vector<int>& set) const {
        std::map<int, std::vector<std::pair<double, int>>> on;  // segment -> (position, candidate)
        for (const int c : set) on[m_prob.Candidates[static_cast<size_t>(c)].Segment].push_back({m_prob.Candidates[static_cast<size_t>(c)].Position, c});
        for (auto& [s, list] : on) std::sort(list.begin(), list.end());
        const auto firstBelow = [&](int s) -> double {  // DELPOT of the first placement below s's to end
            for (int t = m_below[static_cast<size_t>(s)]; t >= 0; t = m_below[static_cast<size_t>(t)]) {
                const auto it = on.find(t);
                if (it != on.end()) return m_prob.Candidates[static_cast<size_t>(it->second.front().second)].DelPot;
                s = t;
            }
            return m_delpot.at(m_net.Segments[static_cast<size_t>(s)].Culv);
        };
        double total = 0.0;
        for (size_t s = 0; s < m_net.Segments.size(); ++s) {
            const auto& seg = m_net.Segments[s];
            double from = 0.0;
            const auto it = on.find(static_cast<int>(s));
            if (it != on.end()) {
                for (const auto& [pos, c] : it->second) {
                    total += seg.SedProd * (pos - from) / seg.Length * m_prob.Candidates[static_cast<size_t>(c)].DelPot;
                    from = pos;
                }
            }
            total += seg.SedProd * (seg.Length - from) / seg.Length * firstBelow(static_cast<int>(s));
        }
        return total;
    }

    // The least total with at most k placements, for k = 0..K.
    [[nodiscard]] std::vector<double> Best(int K) const {
        std::vector<double> best(static_cast<size_t>(K) + 1, INFINITY);
        std::vector<int> set;
        const int n = static_cast<int>(m_prob.Candidates.size());
        std::function<void(int)> grow = [&](int next) {
            const double t = Total(set);
            for (size_t k = set.size(); k <= static_cast<size_t>(K); ++k) best[k] = std::min(best[k], t);
            if (static_cast<int>(set.size()) == K) return;
            for (int c = next; c < n; ++c) {
                if (!Apart(set, c)) continue;
                set.push_back(c);
                grow(c + 1);
                set.pop_back();
            }
        };
        grow(0);
        return best;
    }

    [[nodiscard]] bool Apart(const std::vector<int>& set, int c) const {
        for (const int o : set) {
            if (RoadDistance(m_prob.Candidates[static_cast<size_t>(o)], m_prob.Candidates[static_cast<size_t>(c)]) <
                m_prob.Gap - 1e-9)
                return false;
        }
        return true;
    }

private:
    const NetworkSnapshot& m_net;
    const PlanProblem& m_prob;
    std::vector<int> m_below;
    std::map<int32_t, size_t> m_end;
    std::vector<std::vector<double>> m_d;
    std::map<int32_t, double> m_delpot;
};

struct Case {
    const char* Name;
    double SpacingM, GapM;
    int Cols, Rows, K;
};

class ReliefOptimizerTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReliefOptimizerTest, MatchesExhaustiveSearchAndKeepsTheGap) {
    const Case& c = GetParam();
    int greedyMissed = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        culvert_test::ToolProject project(plan_test::RandomForest(rng, c.Cols, c.Rows, c.Rows == 4 ? 60.0 : 95.0));
        const NetworkSnapshot net = plan::TakeSnapshot(project.RoadClass(), project.CulvClass(), "grade");
        const PlanProblem prob = plan::BuildProblem(net, {c.SpacingM, c.GapM}, plan_test::Delivery());
        ASSERT_GT(prob.Candidates.size(), 3u);
        ASSERT_LT(prob.Candidates.size(), 40u) << "too many for exhaustive search";
        const Brute brute(net, prob);
        EXPECT_NEAR(brute.Total({}), net.TotalSed, 1e-9 * net.TotalSed);

        const std::vector<double> best = brute.Best(c.K);
        const plan::PlanResult opt = plan::Optimize(prob, c.K);
        const plan::PlanResult greedy = plan::GreedyPlan(prob, c.K);
        ASSERT_EQ(opt.Curve.size(), best.size());
        plan::Evaluator eval(prob);
        for (int k = 0; k <= c.K; ++k) {
            EXPECT_NEAR(opt.Curve[static_cast<size_t>(k)], best[static_cast<size_t>(k)], 1e-9 * net.TotalSed) << "k " << k;
            EXPECT_GE(greedy.Curve[static_cast<size_t>(k)], best[static_cast<size_t>(k)] - 1e-9 * net.TotalSed);
        }
        if (greedy.Curve.back() > best.back() + 1e-9 * net.TotalSed) ++greedyMissed;

        for (const plan::PlanResult* r : {&opt, &greedy}) {
            EXPECT_LE(r->Chosen.size(), static_cast<size_t>(c.K));
            std::vector<int> kept;
            for (const int v : r->Chosen) {
                EXPECT_TRUE(brute.Apart(kept, v)) << "candidate " << v << " is nearer than the gap to another";
                kept.push_back(v);
            }
            EXPECT_NEAR(brute.Total(r->Chosen), r->Curve.back(), 1e-9 * net.TotalSed);
            EXPECT_NEAR(eval.Evaluate(r->Chosen).Total, r->Curve.back(), 1e-9 * net.TotalSed);
        }
        // Ranked: each total after is the evaluation of the ranks up to it, falling.
        const std::vector<plan::Suggestion> ranked = plan::RankSuggestions(prob, opt.Chosen);
        std::vector<int> prefix;
        double last = net.TotalSed;
        for (const plan::Suggestion& s : ranked) {
            prefix.push_back(s.Candidate);
            EXPECT_NEAR(s.TotalAfter, brute.Total(prefix), 1e-9 * net.TotalSed);
            EXPECT_LE(s.TotalAfter, last + 1e-9 * net.TotalSed);
            last = s.TotalAfter;
        }
        // The fewest placements for a target between the totals of two budgets.
        if (best[1] < best[0] - 1e-9) {
            const double target = (best[c.K] + best[c.K - 1]) / 2.0;
            plan::PlanResult fewest;
            const int k = plan::FewestFor(prob, target, fewest);
            if (best[c.K] < best[c.K - 1] - 1e-9) {
                EXPECT_EQ(k, c.K);
            }
            EXPECT_LE(eval.Evaluate(fewest.Chosen).Total, target + 1e-9 * net.TotalSed);
        }
        EXPECT_EQ(plan::FewestFor(prob, plan::LeastPossible(prob) - 1e-3, *std::make_unique<plan::PlanResult>()), -1);
    }
    std::printf("[ %s ] the greedy missed the optimum in %d of 12 forests\n", c.Name, greedyMissed);
}

INSTANTIATE_TEST_SUITE_P(
    Forests, ReliefOptimizerTest,
    ::testing::Values(Case{"NoGap", 45.0, 0.0, 3, 3, 3}, Case{"GapBelowSpacing", 30.0, 20.0, 3, 3, 3},
                      Case{"GapAcrossJunctions", 22.0, 50.0, 3, 3, 4}, Case{"WideForest", 50.0, 30.0, 4, 3, 4},
                      Case{"ShortSegments", 20.0, 60.0, 4, 4, 4}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// One straight segment of 130 m with 13 t/yr of production draining to a
// culvert of DELPOT 0.5. Delivery 0 at 40 m and 60 m, 0.2 at 80 m, 0.5
// elsewhere; with a gap of 30 m the place at 60 m forbids both others. Alone
// it cuts most (6 t/yr to 0), so the greedy takes it and has nothing left;
// the optimum for two takes 40 m and 80 m.
TEST(ReliefOptimizer, GreedyMissesWhatTheOptimumFinds) {
    plan::NetworkSnapshot net;
    plan::PlanSegment s;
    s.Ktvid = 1;
    s.Culv = 1;
    s.SedProd = 13.0;
    s.Line = host::Polyline(host::Path{{0, 0}, {130, 0}});
    s.Length = 130.0;
    net.Segments.push_back(s);
    net.Culverts.push_back({1, 0.5, 6.5, {130, 0}});
    net.TotalSed = 6.5;
    const plan::DeliveryFn delivery = [](const std::vector<host::Point>& points) {
        std::vector<double> d;
        for (const host::Point& p : points) d.push_back(p.X == 40 || p.X == 60 ? 0.0 : p.X == 80 ? 0.2 : 0.5);
        return d;
    };
    const plan::PlanProblem prob = plan::BuildProblem(net, {10.0, 30.0}, delivery);
    const plan::PlanResult opt = plan::Optimize(prob, 2), greedy = plan::GreedyPlan(prob, 2);
    EXPECT_DOUBLE_EQ(opt.Curve[1], 3.5);  // 60 m: 7 t/yr left at 0.5
    EXPECT_DOUBLE_EQ(greedy.Curve[1], 3.5);
    EXPECT_DOUBLE_EQ(opt.Curve[2], 3.3);  // 40 m and 80 m: 4 at 0, 4 at 0.2, 5 at 0.5
    EXPECT_DOUBLE_EQ(greedy.Curve[2], 3.5);
    std::vector<double> at;
    for (const int c : opt.Chosen) at.push_back(prob.Candidates[static_cast<size_t>(c)].At.X);
    std::sort(at.begin(), at.end());
    EXPECT_EQ(at, (std::vector<double>{40, 80}));
}

}  // namespace

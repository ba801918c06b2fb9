#include "plan/ReliefOptimizer.h"

#include <algorithm>
#include <limits>
#include <map>
#include <queue>
#include <set>

namespace plan {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// out[k] = min over i <= min(k, ca) of a[i] + b[min(k - i, cb)], k = 0..co.
// Both are "at most" curves (non-increasing, flat past their cap).
void Conv(const std::vector<double>& a, int ca, const double* b, int cb, int co, std::vector<double>& out) {
    out.assign(static_cast<size_t>(co) + 1, kInf);
    for (int k = 0; k <= co; ++k) {
        double best = kInf;
        const int top = std::min(k, ca);
        for (int i = 0; i <= top; ++i) {
            const double v = a[static_cast<size_t>(i)] + b[std::min(k - i, cb)];
            if (v < best) best = v;
        }
        out[static_cast<size_t>(k)] = best;
    }
}

// The dynamic programme over one tree with budgets up to K.
class TreeDp {
public:
    TreeDp(const PlanProblem& prob, const PlanTree& tree, int K, std::vector<int>& local)
        : m_prob(prob), m_tree(tree), m_K(K), m_local(local) {
        for (const int v : tree.Nodes) m_deltas.push_back(prob.Candidates[static_cast<size_t>(v)].DelPot);
        m_deltas.push_back(tree.DelPot);
        std::sort(m_deltas.begin(), m_deltas.end());
        m_deltas.erase(std::unique(m_deltas.begin(), m_deltas.end()), m_deltas.end());
        m_nd = static_cast<int>(m_deltas.size());
        for (size_t i = 0; i < tree.Nodes.size(); ++i) m_local[static_cast<size_t>(tree.Nodes[i])] = static_cast<int>(i);
        m_cap.assign(tree.Nodes.size(), 0);
        m_F.resize(tree.Nodes.size());
        m_placeValue.resize(tree.Nodes.size());
    }

    // The tree's curve: least delivered with at most k placements, k = 0..cap.
    std::vector<double> Run() {
        for (auto it = m_tree.Nodes.rbegin(); it != m_tree.Nodes.rend(); ++it) Solve(*it);
        const int dr = State(m_tree.DelPot);
        std::vector<double> curve;
        int cap = 0;
        Chain(m_tree.Top, dr, m_tree.RootWeight * m_tree.DelPot, curve, cap);
        m_rootCap = cap;
        return curve;
    }
    [[nodiscard]] int RootCap() const { return m_rootCap; }

    // The placements of the best plan with at most k.
    std::vector<int> Placements(int k) const {
        std::vector<int> out;
        struct Item {
            int v, d, k;
        };
        std::vector<Item> work;
        Split(m_tree.Top, State(m_tree.DelPot), k, m_tree.RootWeight * m_tree.DelPot, [&](int c, int ck) {
            work.push_back({c, State(m_tree.DelPot), ck});
        });
        while (!work.empty()) {
            const Item it = work.back();
            work.pop_back();
            if (it.k == 0) continue;
            const Candidate& c = m_prob.Candidates[static_cast<size_t>(it.v)];
            const size_t lv = static_cast<size_t>(m_local[static_cast<size_t>(it.v)]);
            const int dv = State(c.DelPot);
            const double place = PlaceAt(lv, it.k);
            const double notPlace = NotPlaceAt(it.v, it.d, it.k);
            // A placement that gains only rounding is not suggested.
            if (place < notPlace - 1e-12 * std::max(1.0, std::abs(notPlace))) {
                out.push_back(it.v);
                Split(c.Frontier, dv, it.k - 1, ZoneBase(c), [&](int f, int fk) { work.push_back({f, dv, fk}); });
            } else {
                Split(c.Up, it.d, it.k, c.Weight * m_deltas[static_cast<size_t>(it.d)],
                      [&](int u, int uk) { work.push_back({u, it.d, uk}); });
            }
        }
        return out;
    }

private:
    [[nodiscard]] int State(double delpot) const {
        return static_cast<int>(std::lower_bound(m_deltas.begin(), m_deltas.end(), delpot) - m_deltas.begin());
    }
    [[nodiscard]] const double* Row(int v, int d) const {
        const size_t lv = static_cast<size_t>(m_local[static_cast<size_t>(v)]);
        return m_F[lv].data() + static_cast<size_t>(d) * (static_cast<size_t>(m_cap[lv]) + 1);
    }
    [[nodiscard]] int Cap(int v) const { return m_cap[static_cast<size_t>(m_local[static_cast<size_t>(v)])]; }
    [[nodiscard]] double ZoneBase(const Candidate& c) const {
        double w = c.Weight;
        for (const int z : c.Zone) w += m_prob.Candidates[static_cast<size_t>(z)].Weight;
        return w * c.DelPot;
    }

    // base joined with the rows of the nodes at state d.
    void Chain(const std::vector<int>& nodes, int d, double base, std::vector<double>& acc, int& cap) const {
        acc.assign(1, base);
        cap = 0;
        std::vector<double> next;
        for (const int u : nodes) {
            const int cu = Cap(u);
            const int co = std::min(m_K, cap + cu);
            Conv(acc, cap, Row(u, d), cu, co, next);
            acc.swap(next);
            cap = co;
        }
    }

    // Hands each node its share of the budget k in the best join of base and
    // the nodes' rows at state d.
    template <class Give>
    void Split(const std::vector<int>& nodes, int d, int k, double base, Give give) const {
        if (nodes.empty()) return;
        std::vector<std::vector<double>> prefix(nodes.size() + 1);
        std::vector<int> caps(nodes.size() + 1, 0);
        prefix[0].assign(1, base);
        for (size_t j = 0; j < nodes.size(); ++j) {
            const int cu = Cap(nodes[j]);
            caps[j + 1] = std::min(m_K, caps[j] + cu);
            Conv(prefix[j], caps[j], Row(nodes[j], d), cu, caps[j + 1], prefix[j + 1]);
        }
        int left = std::min(k, caps[nodes.size()]);
        for (size_t j = nodes.size(); j-- > 0;) {
            const int cu = Cap(nodes[j]);
            const double* row = Row(nodes[j], d);
            int bestI = 0;
            double best = kInf;
            for (int i = 0; i <= std::min(left, caps[j]); ++i) {
                const double v = prefix[j][static_cast<size_t>(i)] + row[std::min(left - i, cu)];
                if (v < best) {
                    best = v;
                    bestI = i;
                }
            }
            give(nodes[j], std::min(left - bestI, cu));
            left = bestI;
        }
    }

    [[nodiscard]] double PlaceAt(size_t lv, int k) const {
        if (k < 1 || m_placeValue[lv].empty()) return kInf;
        const int cap = static_cast<int>(m_placeValue[lv].size()) - 1;
        return m_placeValue[lv][static_cast<size_t>(std::min(k - 1, cap))];
    }
    [[nodiscard]] double NotPlaceAt(int v, int d, int k) const {
        const Candidate& c = m_prob.Candidates[static_cast<size_t>(v)];
        std::vector<double> acc;
        int cap = 0;
        Chain(c.Up, d, c.Weight * m_deltas[static_cast<size_t>(d)], acc, cap);
        return acc[static_cast<size_t>(std::min(k, cap))];
    }

    void Solve(int v) {
        const Candidate& c = m_prob.Candidates[static_cast<size_t>(v)];
        const size_t lv = static_cast<size_t>(m_local[static_cast<size_t>(v)]);
        const int dv = State(c.DelPot);
        // Placing here: the zone goes to this DELPOT, the frontier goes on.
        std::vector<double> place;
        int capPlace = 0;
        Chain(c.Frontier, dv, ZoneBase(c), place, capPlace);
        if (m_K >= 1) {
            if (static_cast<int>(place.size()) > m_K) place.resize(static_cast<size_t>(m_K));
            capPlace = std::min(m_K, capPlace + 1);
        } else {
            place.clear();
            capPlace = 0;
        }
        m_placeValue[lv] = place;
        int capUp = 0;
        for (const int u : c.Up) capUp = std::min(m_K, capUp + Cap(u));
        const int cap = std::max(capUp, capPlace);
        m_cap[lv] = cap;
        std::vector<double> F(static_cast<size_t>(m_nd) * (static_cast<size_t>(cap) + 1));
        std::vector<double> acc;
        for (int d = 0; d < m_nd; ++d) {
            int capNp = 0;
            Chain(c.Up, d, c.Weight * m_deltas[static_cast<size_t>(d)], acc, capNp);
            double* row = F.data() + static_cast<size_t>(d) * (static_cast<size_t>(cap) + 1);
            for (int k = 0; k <= cap; ++k) {
                row[k] = std::min(acc[static_cast<size_t>(std::min(k, capNp))], PlaceAt(lv, k));
            }
        }
        m_F[lv] = std::move(F);
    }

    const PlanProblem& m_prob;
    const PlanTree& m_tree;
    int m_K;
    std::vector<int>& m_local;
    std::vector<double> m_deltas;
    int m_nd = 0;
    std::vector<int> m_cap;
    std::vector<std::vector<double>> m_F;
    std::vector<std::vector<double>> m_placeValue;  // [k-1]: placing here with k in all
    int m_rootCap = 0;
};

// Trees that hold candidates.
std::vector<int> TreesWithCandidates(const PlanProblem& prob) {
    std::vector<int> out;
    for (size_t t = 0; t < prob.Trees.size(); ++t) {
        if (!prob.Trees[t].Nodes.empty()) out.push_back(static_cast<int>(t));
    }
    return out;
}

}  // namespace

PlanResult Optimize(const PlanProblem& prob, int K, const ProgressFn& progress) {
    if (K < 0) throw std::invalid_argument("the budget must not be negative");
    const std::vector<int> trees = TreesWithCandidates(prob);
    std::vector<int> local(prob.Candidates.size(), -1);
    // The join over the trees with, per tree and budget, the tree's share.
    std::vector<double> acc{0.0};
    int accCap = 0;
    std::vector<std::vector<int>> share(trees.size());  // [k]: the budget of the trees before
    std::vector<int> caps(trees.size(), 0);
    size_t done = 0;
    for (size_t j = 0; j < trees.size(); ++j) {
        const PlanTree& tree = prob.Trees[static_cast<size_t>(trees[j])];
        if (j % 64 == 0)
            Report(progress, "Optimising", static_cast<double>(done) / std::max<size_t>(1, prob.Candidates.size()));
        done += tree.Nodes.size();
        TreeDp dp(prob, tree, K, local);
        std::vector<double> curve = dp.Run();
        // Past the budget where the tree's curve stops falling, more budget
        // buys the tree nothing: the join need not offer it.
        int cap = dp.RootCap();
        while (cap > 0 && curve[static_cast<size_t>(cap - 1)] == curve[static_cast<size_t>(cap)]) --cap;
        caps[j] = cap;
        const double base = curve[0];
        for (double& v : curve) v -= base;
        const int co = std::min(K, accCap + cap);
        std::vector<double> next(static_cast<size_t>(co) + 1, kInf);
        share[j].assign(static_cast<size_t>(co) + 1, 0);
        for (int k = 0; k <= co; ++k) {
            for (int i = 0; i <= std::min(k, accCap); ++i) {
                const int t = std::min(k - i, cap);
                const double v = acc[static_cast<size_t>(i)] + curve[static_cast<size_t>(t)];
                if (v < next[static_cast<size_t>(k)]) {
                    next[static_cast<size_t>(k)] = v;
                    share[j][static_cast<size_t>(k)] = i;
                }
            }
        }
        acc.swap(next);
        accCap = co;
    }
    PlanResult result;
    result.Curve.resize(static_cast<size_t>(K) + 1);
    for (int k = 0; k <= K; ++k) result.Curve[static_cast<size_t>(k)] = prob.TotalSed + acc[static_cast<size_t>(std::min(k, accCap))];
    // Each tree's share of the budget, from the last tree back.
    int left = std::min(K, accCap);
    for (size_t j = trees.size(); j-- > 0;) {
        const int before = share[j][static_cast<size_t>(left)];
        const int t = std::min(left - before, caps[j]);
        left = before;
        if (t == 0) continue;
        TreeDp dp(prob, prob.Trees[static_cast<size_t>(trees[j])], t, local);
        (void)dp.Run();
        const std::vector<int> placed = dp.Placements(t);
        result.Chosen.insert(result.Chosen.end(), placed.begin(), placed.end());
    }
    Report(progress, "Optimising", 1.0);
    return result;
}

double LeastPossible(const PlanProblem& prob) {
    // Without a budget the state is the DELPOT below only.
    double total = prob.TotalSed;
    for (const PlanTree& tree : prob.Trees) {
        if (tree.Nodes.empty()) continue;
        std::vector<double> deltas{tree.DelPot};
        for (const int v : tree.Nodes) deltas.push_back(prob.Candidates[static_cast<size_t>(v)].DelPot);
        std::sort(deltas.begin(), deltas.end());
        deltas.erase(std::unique(deltas.begin(), deltas.end()), deltas.end());
        const size_t nd = deltas.size();
        const auto state = [&](double x) {
            return static_cast<size_t>(std::lower_bound(deltas.begin(), deltas.end(), x) - deltas.begin());
        };
        static thread_local std::vector<std::vector<double>> G;
        G.resize(prob.Candidates.size());
        for (auto it = tree.Nodes.rbegin(); it != tree.Nodes.rend(); ++it) {
            const Candidate& c = prob.Candidates[static_cast<size_t>(*it)];
            double place = c.Weight;
            for (const int z : c.Zone) place += prob.Candidates[static_cast<size_t>(z)].Weight;
            place *= c.DelPot;
            const size_t dv = state(c.DelPot);
            for (const int f : c.Frontier) place += G[f][dv];
            std::vector<double> g(nd);
            for (size_t d = 0; d < nd; ++d) {
                double np = c.Weight * deltas[d];
                for (const int u : c.Up) np += G[u][d];
                g[d] = std::min(np, place);
            }
            G[*it] = std::move(g);
        }
        const size_t dr = state(tree.DelPot);
        double best = tree.RootWeight * tree.DelPot, none = tree.Production * tree.DelPot;
        for (const int u : tree.Top) best += G[u][dr];
        total += best - none;
    }
    return total;
}

// --- the greedy ------------------------------------------------------------------------

namespace {

// The production that reaches each candidate of the tree from above, where a
// placed candidate takes what reaches it and passes nothing on.
void FillReach(const PlanProblem& prob, const PlanTree& tree, const std::vector<char>& placed,
               std::vector<double>& reach) {
    for (auto it = tree.Nodes.rbegin(); it != tree.Nodes.rend(); ++it) {
        const Candidate& c = prob.Candidates[static_cast<size_t>(*it)];
        double r = c.Weight;
        for (const int u : c.Up) {
            if (!placed[static_cast<size_t>(u)]) r += reach[static_cast<size_t>(u)];
        }
        reach[static_cast<size_t>(*it)] = r;
    }
}

}  // namespace

PlanResult GreedyPlan(const PlanProblem& prob, int K, const ProgressFn& progress) {
    if (K < 0) throw std::invalid_argument("the budget must not be negative");
    std::vector<char> placed(prob.Candidates.size(), 0);
    std::vector<double> reach(prob.Candidates.size(), 0.0), below(prob.Candidates.size(), 0.0);
    struct Best {
        double Gain = 0.0;
        int Node = -1;
    };
    const auto blocked = [&](int v) {
        const Candidate& c = prob.Candidates[static_cast<size_t>(v)];
        for (const int z : c.Zone) {
            if (placed[static_cast<size_t>(z)]) return true;
        }
        for (int u = c.Down; u >= 0; u = prob.Candidates[static_cast<size_t>(u)].Down) {
            const Candidate& cu = prob.Candidates[static_cast<size_t>(u)];
            if (c.Dist - cu.Dist >= prob.Gap) break;
            if (placed[static_cast<size_t>(u)]) return true;
        }
        return false;
    };
    const auto bestIn = [&](const PlanTree& tree) {
        FillReach(prob, tree, placed, reach);
        Best best;
        for (const int v : tree.Nodes) {
            const Candidate& c = prob.Candidates[static_cast<size_t>(v)];
            double b = tree.DelPot;
            if (c.Down >= 0) {
                const Candidate& d = prob.Candidates[static_cast<size_t>(c.Down)];
                b = placed[static_cast<size_t>(c.Down)] ? d.DelPot : below[static_cast<size_t>(c.Down)];
            }
            below[static_cast<size_t>(v)] = b;
            if (placed[static_cast<size_t>(v)]) continue;
            const double gain = reach[static_cast<size_t>(v)] * (b - c.DelPot);
            if (gain > best.Gain && !blocked(v)) best = {gain, v};
        }
        return best;
    };
    using Entry = std::pair<double, int>;  // gain, tree
    std::priority_queue<Entry> heap;
    std::vector<Best> bestOf(prob.Trees.size());
    for (size_t t = 0; t < prob.Trees.size(); ++t) {
        if (prob.Trees[t].Nodes.empty()) continue;
        bestOf[t] = bestIn(prob.Trees[t]);
        if (bestOf[t].Node >= 0) heap.push({bestOf[t].Gain, static_cast<int>(t)});
    }
    PlanResult result;
    result.Greedy = true;
    result.Curve.push_back(prob.TotalSed);
    Evaluator eval(prob);
    for (int k = 1; k <= K; ++k) {
        Report(progress, "Placing greedily", static_cast<double>(k - 1) / std::max(1, K));
        while (!heap.empty() && heap.top().first != bestOf[static_cast<size_t>(heap.top().second)].Gain) heap.pop();
        if (heap.empty()) {
            result.Curve.push_back(result.Curve.back());
            continue;
        }
        const int t = heap.top().second;
        heap.pop();
        const int v = bestOf[static_cast<size_t>(t)].Node;
        placed[static_cast<size_t>(v)] = 1;
        result.Chosen.push_back(v);
        bestOf[static_cast<size_t>(t)] = bestIn(prob.Trees[static_cast<size_t>(t)]);
        if (bestOf[static_cast<size_t>(t)].Node >= 0) heap.push({bestOf[static_cast<size_t>(t)].Gain, t});
        result.Curve.push_back(eval.Evaluate(result.Chosen).Total);
    }
    return result;
}

int FewestFor(const PlanProblem& prob, double target, PlanResult& result, bool greedy, const ProgressFn& progress) {
    const double slack = 1e-12 * std::max(1.0, std::abs(prob.TotalSed));
    if (prob.TotalSed <= target + slack) {
        result = greedy ? GreedyPlan(prob, 0) : Optimize(prob, 0);
        return 0;
    }
    if (LeastPossible(prob) > target + slack) return -1;
    const int most = static_cast<int>(prob.Candidates.size());
    for (int K = std::min(16, most);; K = std::min(most, 2 * K)) {
        PlanResult r = greedy ? GreedyPlan(prob, K, progress) : Optimize(prob, K, progress);
        for (int k = 0; k <= K; ++k) {
            if (r.Curve[static_cast<size_t>(k)] <= target + slack) {
                result = greedy ? GreedyPlan(prob, k, progress) : (k == K ? std::move(r) : Optimize(prob, k, progress));
                return k;
            }
        }
        if (K == most) return -1;
    }
}

// --- evaluation and ranking --------------------------------------------------------

Evaluator::Evaluator(const PlanProblem& problem)
    : m_prob(problem), m_reach(problem.Candidates.size(), 0.0), m_placed(problem.Candidates.size(), 0) {}

Evaluator::Outcome Evaluator::Evaluate(const std::vector<int>& chosen) {
    for (const int v : chosen) m_placed[static_cast<size_t>(v)] = 1;
    std::set<int> trees;
    for (const int v : chosen) trees.insert(m_prob.Candidates[static_cast<size_t>(v)].Tree);
    std::map<int32_t, double> takenFrom;  // culvert -> production its trees' placements take
    for (const int t : trees) {
        const PlanTree& tree = m_prob.Trees[static_cast<size_t>(t)];
        FillReach(m_prob, tree, m_placed, m_reach);
        double taken = 0.0;
        for (auto it = tree.Nodes.rbegin(); it != tree.Nodes.rend(); ++it) {
            if (m_placed[static_cast<size_t>(*it)]) taken += m_reach[static_cast<size_t>(*it)];
        }
        takenFrom[tree.Culvert] += taken;
    }
    Outcome out;
    double total = m_prob.TotalSed;
    for (const auto& [culvert, taken] : takenFrom) {
        const double delpot = m_prob.DelPot.at(culvert);
        total += (m_prob.Labelled.at(culvert) - taken) * delpot - m_prob.StoredSed.at(culvert);
    }
    for (const int v : chosen) {
        const double r = m_reach[static_cast<size_t>(v)];
        out.Captured.push_back(r);
        total += r * m_prob.Candidates[static_cast<size_t>(v)].DelPot;
    }
    out.Total = total;
    for (const int v : chosen) m_placed[static_cast<size_t>(v)] = 0;
    return out;
}

std::vector<Suggestion> RankSuggestions(const PlanProblem& prob, const std::vector<int>& chosen) {
    Evaluator eval(prob);
    const std::vector<double> captured = eval.Evaluate(chosen).Captured;
    std::map<int, double> capturedOf;
    for (size_t i = 0; i < chosen.size(); ++i) capturedOf[chosen[i]] = captured[i];

    // A placement changes only its own tree and the culvert the tree drains
    // to: what the tree's placements take from that culvert and deliver.
    std::vector<char> placed(prob.Candidates.size(), 0);
    std::vector<double> reach(prob.Candidates.size(), 0.0);
    const auto treeState = [&](const PlanTree& tree) {
        FillReach(prob, tree, placed, reach);
        double taken = 0.0, delivered = 0.0;
        for (auto it = tree.Nodes.rbegin(); it != tree.Nodes.rend(); ++it) {
            if (!placed[static_cast<size_t>(*it)]) continue;
            const double r = reach[static_cast<size_t>(*it)];
            taken += r;
            delivered += r * prob.Candidates[static_cast<size_t>(*it)].DelPot;
        }
        return std::pair{taken, delivered};
    };
    std::map<int, std::pair<double, double>> stateOf;  // tree -> taken, delivered
    std::set<int32_t> touched;
    const auto change = [&](int v) {
        const Candidate& c = prob.Candidates[static_cast<size_t>(v)];
        const PlanTree& tree = prob.Trees[static_cast<size_t>(c.Tree)];
        const auto it = stateOf.find(c.Tree);
        const std::pair<double, double> before = it == stateOf.end() ? std::pair{0.0, 0.0} : it->second;
        placed[static_cast<size_t>(v)] = 1;
        const std::pair<double, double> after = treeState(tree);
        placed[static_cast<size_t>(v)] = 0;
        double d = (after.second - before.second) - (after.first - before.first) * tree.DelPot;
        if (!touched.count(tree.Culvert))
            d += prob.Labelled.at(tree.Culvert) * tree.DelPot - prob.StoredSed.at(tree.Culvert);
        return std::pair{d, after};
    };

    std::vector<int> left = chosen, prefix;
    std::sort(left.begin(), left.end());
    std::vector<Suggestion> out;
    while (!left.empty()) {
        size_t best = 0;
        double bestChange = kInf;
        std::pair<double, double> bestState;
        for (size_t i = 0; i < left.size(); ++i) {
            const auto [d, state] = change(left[i]);
            if (d < bestChange) {
                bestChange = d;
                best = i;
                bestState = state;
            }
        }
        const int v = left[best];
        const Candidate& c = prob.Candidates[static_cast<size_t>(v)];
        placed[static_cast<size_t>(v)] = 1;
        stateOf[c.Tree] = bestState;
        touched.insert(prob.Trees[static_cast<size_t>(c.Tree)].Culvert);
        prefix.push_back(v);
        out.push_back({static_cast<int>(out.size()) + 1, v, capturedOf[v], eval.Evaluate(prefix).Total});
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(best));
    }
    return out;
}

}  // namespace plan

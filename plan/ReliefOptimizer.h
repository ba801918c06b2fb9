#pragma once
// The relief-culvert optimiser: for every budget k = 0..K the set of at most k
// candidate places that gives the least total delivered sediment, exactly.
//
// Within one ditch tree a dynamic programme runs from the tops down to the
// culvert. Its state at a candidate v is the delivery potential of the
// nearest placement below v (one of the tree's distinct DELPOT values) and the
// number of placements above; F_v(d, k) is the least delivered sediment of
// everything above v. Placing at v sends the production above it to v's own
// DELPOT and forbids the candidates nearer than the gap above it (its zone),
// so the programme goes on at the first candidates beyond the zone. Children
// and zone frontiers are joined by min-plus convolution over k, the trees
// likewise. The cost is O(C · D · K) for C candidates with D distinct
// delivery potentials per tree, plus O(K²) per junction and per tree joined.
//
// The greedy (one placement at a time, always the one that cuts most) is the
// fast option; its gains are not submodular (a place above gains more once a
// culvert with a higher delivery potential is put below it), so it can miss
// the optimum.

#include <vector>

#include "plan/PlanNetwork.h"

namespace plan {

struct PlanResult {
    // Curve[k]: the least total delivered with at most k placements (for the
    // greedy: the total after its first k), k = 0..K.
    std::vector<double> Curve;
    std::vector<int> Chosen;  // candidates of the last budget (at most K)
    bool Greedy = false;
};

[[nodiscard]] PlanResult Optimize(const PlanProblem& problem, int K, const ProgressFn& progress = nullptr);
[[nodiscard]] PlanResult GreedyPlan(const PlanProblem& problem, int K, const ProgressFn& progress = nullptr);

// The least total any number of placements reaches.
[[nodiscard]] double LeastPossible(const PlanProblem& problem);

// The fewest placements whose optimum reaches the target total (at most it);
// -1 when no number of placements reaches it. The result holds that plan.
[[nodiscard]] int FewestFor(const PlanProblem& problem, double targetTotal, PlanResult& result, bool greedy = false,
                            const ProgressFn& progress = nullptr);

// The total the tools will show once the candidates are placed, computed as
// they compute it: every new culvert's SED is its DELPOT times the production
// it takes, and every culvert that loses production is recomputed.
class Evaluator {
public:
    explicit Evaluator(const PlanProblem& problem);
    struct Outcome {
        double Total = 0.0;
        std::vector<double> Captured;  // production each placement takes, in the order given
    };
    [[nodiscard]] Outcome Evaluate(const std::vector<int>& chosen);

private:
    const PlanProblem& m_prob;
    std::vector<double> m_reach;
    std::vector<char> m_placed;
};

struct Suggestion {
    int Rank = 0;
    int Candidate = -1;
    double Captured = 0.0;    // production it takes in the whole plan (t/yr)
    double TotalAfter = 0.0;  // total delivered once it and those ranked before it stand
};

// Orders the chosen places: each next one is the one that cuts the total most
// given those before it.
[[nodiscard]] std::vector<Suggestion> RankSuggestions(const PlanProblem& problem, const std::vector<int>& chosen);

}  // namespace plan

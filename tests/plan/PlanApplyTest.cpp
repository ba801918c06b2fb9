// Placing a plan through the add culvert tool's own placement: the total
// afterwards is what the plan predicted, for every prefix of the ranked
// suggestions, each placement is one edit operation that undo takes back,
// and the network stays as the tools keep it.

#include <gtest/gtest.h>

#include <random>

#include "network/Util.h"
#include "plan/PlanApply.h"
#include "plan/PlanNetwork.h"
#include "plan/ReliefOptimizer.h"
#include "tests/plan/PlanFixture.h"

namespace {

struct ApplyCase {
    unsigned Seed;
    double SpacingM, GapM;
    int K;
    bool Greedy;
};

class PlanApplyTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(PlanApplyTest, TotalAfterPlacingEqualsThePrediction) {
    const ApplyCase& c = GetParam();
    std::mt19937 rng(c.Seed);
    culvert_test::ToolProject project(plan_test::RandomForest(rng, 4, 3, 95.0));
    project.Model()->DeliveryPotentialOf = plan_test::ClassedDelivery;
    const culvert_test::Snapshot before = project.State();

    const plan::NetworkSnapshot net = plan::TakeSnapshot(project.RoadClass(), project.CulvClass(), "grade");
    const plan::PlanProblem prob = plan::BuildProblem(net, {c.SpacingM, c.GapM}, plan_test::Delivery());
    const plan::PlanResult result = c.Greedy ? plan::GreedyPlan(prob, c.K) : plan::Optimize(prob, c.K);
    const std::vector<plan::Suggestion> ranked = plan::RankSuggestions(prob, result.Chosen);
    ASSERT_FALSE(ranked.empty());
    EXPECT_NEAR(ranked.back().TotalAfter, result.Curve.back(), 1e-9 * net.TotalSed);

    std::vector<int32_t> ids;
    for (const plan::Suggestion& s : ranked) {
        SCOPED_TRACE("rank " + std::to_string(s.Rank));
        const plan::Applied applied = plan::ApplyPlacements(project.Project().RoadLayer(), project.Project().CulvLayer(),
                                                            *project.Model(), {prob.Candidates[static_cast<size_t>(s.Candidate)].At});
        ASSERT_EQ(applied.Culverts.size(), 1u);
        EXPECT_NEAR(applied.Total, s.TotalAfter, 1e-9 * std::abs(s.TotalAfter));
        ids.push_back(applied.Culverts.front());
    }
    // Once all stand, each takes what the plan said it would.
    for (size_t i = 0; i < ranked.size(); ++i) {
        const host::FeaturePtr placed = project.Culvert(ids[i]);
        ASSERT_TRUE(placed);
        EXPECT_NEAR(culvert_test::Dbl(*placed, "SED"),
                    ranked[i].Captured * prob.Candidates[static_cast<size_t>(ranked[i].Candidate)].DelPot,
                    1e-9 * net.TotalSed);
    }
    // The snapshot of the changed network plans on from where the tools left it.
    const plan::NetworkSnapshot after = plan::TakeSnapshot(project.RoadClass(), project.CulvClass(), "grade");
    EXPECT_NEAR(after.TotalSed, ranked.back().TotalAfter, 1e-9 * net.TotalSed);
    EXPECT_EQ(plan::BuildProblem(after, {c.SpacingM, c.GapM}, plan_test::Delivery()).Notes.TreesSkipped, 0);

    for (size_t i = 0; i < ranked.size(); ++i) project.Workspace().UndoEditOperation();
    EXPECT_EQ(project.State(), before) << "each placement is one edit operation";
}

INSTANTIATE_TEST_SUITE_P(Plans, PlanApplyTest,
                         ::testing::Values(ApplyCase{1, 10.0, 20.0, 6, false}, ApplyCase{2, 25.0, 40.0, 5, false},
                                           ApplyCase{3, 10.0, 0.0, 8, false}, ApplyCase{4, 10.0, 20.0, 6, true},
                                           ApplyCase{5, 15.0, 30.0, 10, false}));

TEST(PlanApply, ARefusedPlaceStopsWithItsEditOperationTakenBack) {
    std::mt19937 rng(7);
    culvert_test::ToolProject project(plan_test::RandomForest(rng, 3, 3, 95.0));
    const culvert_test::Snapshot before = project.State();
    // The top of a ditch: the tool refuses it ("can't add there").
    const host::FeaturePtr top = [&] {
        const auto cursor = project.RoadClass()->Search(nullptr);
        while (const auto f = cursor->NextFeature())
            if (culvert_test::Long(*f, "PAR1") == -1) return f;
        return host::FeaturePtr();
    }();
    ASSERT_TRUE(top);
    EXPECT_THROW((void)plan::ApplyPlacements(project.Project().RoadLayer(), project.Project().CulvLayer(), *project.Model(),
                                             {culvert_test::LineOf(*top).FromPoint()}),
                 std::runtime_error);
    EXPECT_EQ(project.State(), before);
    EXPECT_THROW((void)plan::ApplyPlacements(project.Project().RoadLayer(), project.Project().CulvLayer(), *project.Model(), {{5000, 5000}}),
                 std::runtime_error);
    EXPECT_EQ(project.State(), before);
}

}  // namespace

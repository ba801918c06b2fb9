// The spacing check on ditch runs of known lengths and grades, and the table
// a user edits.

#include <gtest/gtest.h>

#include <cmath>

#include "plan/SpacingCheck.h"

namespace {

using plan::Soil;
using plan::SpacingTable;

// A straight run down the x axis: segments of the given lengths and grades,
// the first at the divide, each draining into the next, the last to culvert 1.
plan::NetworkSnapshot DitchRun(const std::vector<std::pair<double, double>>& lengthAndGrade) {
    plan::NetworkSnapshot net;
    double x = 0.0;
    for (size_t i = 0; i < lengthAndGrade.size(); ++i) {
        plan::PlanSegment s;
        s.Ktvid = static_cast<int32_t>(i + 1);
        if (i > 0) s.Parents[0] = static_cast<int32_t>(i);
        s.Child = i + 1 < lengthAndGrade.size() ? static_cast<int32_t>(i + 2) : -1;
        s.Culv = 1;
        s.Line = host::Polyline(host::Path{{x, 0.0}, {x + lengthAndGrade[i].first, 0.0}});
        s.Length = lengthAndGrade[i].first;
        s.Grade = lengthAndGrade[i].second;
        x += s.Length;
        net.Segments.push_back(s);
    }
    return net;
}

struct RunCase {
    const char* Name;
    std::vector<std::pair<double, double>> Segments;
    Soil SoilKind;
    int Extra;
    std::vector<double> ExtraX;  // where the extra culverts go
};

class SpacingCheckTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(SpacingCheckTest, FewestExtraCulvertsFromTheTop) {
    const RunCase& c = GetParam();
    const plan::SpacingReport report = plan::CheckSpacing(DitchRun(c.Segments), SpacingTable::Default(), c.SoilKind);
    EXPECT_EQ(report.Runs, 1);
    if (c.Extra == 0) {
        EXPECT_TRUE(report.TooLong.empty());
        return;
    }
    ASSERT_EQ(report.TooLong.size(), 1u);
    const plan::SpacingRun& run = report.TooLong.front();
    EXPECT_EQ(run.Extra, c.Extra);
    ASSERT_EQ(run.ExtraAt.size(), c.ExtraX.size());
    for (size_t i = 0; i < c.ExtraX.size(); ++i) EXPECT_NEAR(run.ExtraAt[i].X, c.ExtraX[i], 1e-9);
    EXPECT_EQ(run.Source, 1);
    EXPECT_EQ(run.Culvert, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SpacingCheckTest,
    ::testing::Values(
        RunCase{"FlatWithin", {{60, 2}, {60, 2}}, Soil::LowErosion, 0, {}},
        RunCase{"FlatTooLong", {{100, 2}, {100, 2}}, Soil::LowErosion, 1, {120}},
        RunCase{"ErosiveSoil", {{100, 2}, {100, 2}}, Soil::Erosive, 2, {75, 150}},
        RunCase{"SteepOnlyPart", {{100, 2}, {100, 10}}, Soil::LowErosion, 2, {100, 160}},
        RunCase{"NegativeGradeCounts", {{100, -14}}, Soil::LowErosion, 1, {50}},
        RunCase{"ExactlyTheSpacing", {{45, 8}, {30, 8}}, Soil::LowErosion, 0, {}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.Name); });

TEST(SpacingTable, ShippedTableAndWhatAnEditedOneMustHold) {
    const SpacingTable t = SpacingTable::Default();
    EXPECT_EQ(t.SpacingM(0, Soil::LowErosion), 120);
    EXPECT_EQ(t.SpacingM(3, Soil::Erosive), 75);
    EXPECT_EQ(t.SpacingM(3.5, Soil::LowErosion), 90);
    EXPECT_EQ(t.SpacingM(-12, Soil::LowErosion), 60);
    EXPECT_EQ(t.SpacingM(30, Soil::Erosive), 30);
    EXPECT_EQ(t.SpacingM(NAN, Soil::LowErosion), 120) << "an unknown grade counts as flat";

    const SpacingTable edited = SpacingTable::Parse("# local\nmax_grade_percent,low_erosion_m,erosive_m\n5,80,40\ninf,30,15\n");
    EXPECT_EQ(edited.SpacingM(6, Soil::Erosive), 15);
    for (const char* bad : {"", "max_grade_percent,low_erosion_m,erosive_m\n",
                            "max_grade_percent,low_erosion_m,erosive_m\n5,80,40\n",  // no last class
                            "max_grade_percent,low_erosion_m,erosive_m\n5,80\ninf,1,1\n",
                            "max_grade_percent,low_erosion_m,erosive_m\n5,0,40\ninf,1,1\n",
                            "max_grade_percent,low_erosion_m,erosive_m\n5,x,40\ninf,1,1\n",
                            "max_grade_percent,low_erosion_m,erosive_m\n8,80,40\n5,60,30\ninf,1,1\n",
                            "grade,a,b\ninf,1,1\n"}) {
        EXPECT_THROW((void)SpacingTable::Parse(bad), std::invalid_argument) << bad;
    }
}

}  // namespace

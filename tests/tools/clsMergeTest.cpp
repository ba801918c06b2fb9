// The merge tool driven through the command host in device pixels: the
// marker snapped onto segment ends, the highlighted pair and its cycling with
// another button while the left one is held, the merge on release, and the
// message of a press before any candidates were collected.

#include "tools/clsMerge.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/data/Workspace.h"
#include "host/framework/ITool.h"
#include "host/geometry/Relations.h"
#include "host/map/HeadlessDisplay.h"
#include "tests/support/Fixtures.h"
#include "tools/Register.h"

namespace {

using test_support::TestProject;

const host::UID kMerge{kMergeProgID};

test_support::ProjectOptions Roads(std::vector<std::string> roads) {
    test_support::ProjectOptions options;
    options.Roads = std::move(roads);
    options.Register = RegisterTools;
    return options;
}

// The project as after the road set-up, road i with KIND i + 1, and the merge
// tool active.
struct MergeProject {
    explicit MergeProject(std::vector<std::string> roads) : project(Roads(std::move(roads))) {
        project.ChooseLayers();
        project.Ext()->SetIsSetUp(true);
        std::vector<host::Value> kinds;
        for (int i = 0; i < project.RoadClass()->FeatureCount(); ++i) kinds.emplace_back(i + 1);
        test_support::AddFieldWithValues(project.RoadClass(), "KIND", host::FieldType::Integer, kinds);
        EXPECT_TRUE(Host().Execute(kMerge));
        tool = std::dynamic_pointer_cast<clsMerge>(Host().Command(kMerge));
    }
    host::CommandHost& Host() { return project.App().Commands(); }
    host::HeadlessDisplay& Display() {
        return dynamic_cast<host::HeadlessDisplay&>(*project.FocusMap()->ScreenDisplay());
    }
    host::DevicePoint Pixel(host::Point p) { return Display().Transformation().FromMapPoint(p); }
    void Move(int button, host::Point p) {
        const host::DevicePoint d = Pixel(p);
        Host().MouseMove(button, 0, d.X, d.Y);
    }
    void Down(int button, host::Point p) {
        const host::DevicePoint d = Pixel(p);
        Host().MouseDown(button, 0, d.X, d.Y);
    }
    void Up(int button, host::Point p) {
        const host::DevicePoint d = Pixel(p);
        Host().MouseUp(button, 0, d.X, d.Y);
    }
    std::set<host::OID> Highlighted() { return project.RoadLayer()->FeatureSelection()->Ids(); }
    std::pair<int, int> Pair() { return {tool->FirstIndex(), tool->SecondIndex()}; }

    TestProject project;
    std::shared_ptr<clsMerge> tool;
};

// Two segments meeting end to end: pressed at their shared end both are
// highlighted; the release merges them into the first, which keeps its
// attributes, and deletes the second, in one edit operation.
TEST(clsMerge, MergesTwoSegmentsIntoTheFirst) {
    MergeProject p({"100 100, 200 100", "200 100, 300 100"});
    p.Move(0, {205, 110});
    EXPECT_TRUE(p.Display().MarkerShownAt({200, 100}));

    p.Down(host::kLeftButton, {205, 110});
    EXPECT_EQ(p.Highlighted(), (std::set<host::OID>{1, 2}));
    p.Up(host::kLeftButton, {205, 110});

    const host::FeatureClassPtr roads = p.project.RoadClass();
    ASSERT_EQ(roads->FeatureCount(), 1);
    EXPECT_FALSE(roads->Exists(2));
    const auto merged = std::get<host::Polyline>(roads->GetFeature(1)->Shape());
    EXPECT_DOUBLE_EQ(merged.Length(), 200.0);
    EXPECT_TRUE(host::Intersects(merged, host::Point{300, 100}, roads->XYTolerance()));
    EXPECT_EQ(test_support::FieldValues(roads, "KIND"), std::vector<host::Value>{host::Value(1)});
    EXPECT_EQ(p.Pair(), std::make_pair(0, 0));
    EXPECT_TRUE(p.project.Ui().Messages.empty());

    p.project.Workspace()->UndoEditOperation();
    EXPECT_EQ(roads->FeatureCount(), 2);

    ASSERT_TRUE(p.Host().DeactivateTool());
    EXPECT_TRUE(p.Highlighted().empty());
    EXPECT_TRUE(p.Display().Overlay().empty());
    EXPECT_FALSE(p.project.Workspace()->IsBeingEdited());
}

// Three segments at a junction: the left press highlights the first two;
// with the left button held, three right presses step through (0, 2), (1, 2)
// and (0, 1); moves with a button held leave the marker alone; the release
// merges the pair highlighted last. The right button opens no context menu.
TEST(clsMerge, AnotherButtonCyclesThroughThePairsWhileTheLeftIsHeld) {
    MergeProject p({"100 100, 200 100", "200 100, 300 100", "200 100, 200 200"});
    p.Move(0, {203, 103});
    p.Down(host::kLeftButton, {203, 103});
    EXPECT_EQ(p.Pair(), std::make_pair(0, 1));
    EXPECT_EQ(p.Highlighted(), (std::set<host::OID>{1, 2}));

    const std::vector<std::pair<std::pair<int, int>, std::set<host::OID>>> expected = {
        {{0, 2}, {1, 3}}, {{1, 2}, {2, 3}}, {{0, 1}, {1, 2}}};
    for (const auto& [pair, ids] : expected) {
        p.Down(host::kRightButton, {203, 103});
        EXPECT_TRUE(p.Host().ContextMenu(0, 0));
        p.Up(host::kRightButton, {203, 103});
        EXPECT_EQ(p.Pair(), pair);
        EXPECT_EQ(p.Highlighted(), ids);
    }
    const size_t drawn = p.Display().Drawn().size();
    p.Move(host::kLeftButton, {150, 150});
    EXPECT_EQ(p.Display().Drawn().size(), drawn);

    p.Down(host::kRightButton, {203, 103});  // once more: (0, 2)
    p.Up(host::kLeftButton, {203, 103});
    const host::FeatureClassPtr roads = p.project.RoadClass();
    EXPECT_TRUE(roads->Exists(1));
    EXPECT_TRUE(roads->Exists(2));
    EXPECT_FALSE(roads->Exists(3));
    EXPECT_DOUBLE_EQ(std::get<host::Polyline>(roads->GetFeature(1)->Shape()).Length(), 200.0);
    EXPECT_TRUE(p.project.Ui().Messages.empty());
}

// A press of another button before any left press has collected candidates
// changes nothing and shows the error of the missing candidate list.
TEST(clsMerge, AnotherButtonBeforeAnyCandidatesShowsTheError) {
    MergeProject p({"100 100, 200 100", "200 100, 300 100"});
    p.Move(0, {200, 100});
    p.Down(host::kRightButton, {200, 100});
    ASSERT_EQ(p.project.Ui().Messages.size(), 1U);
    EXPECT_EQ(p.project.Ui().Messages[0].Text, "Subscript out of range");
    EXPECT_EQ(p.project.Ui().Messages[0].Title, "Kestrune");
    EXPECT_EQ(p.project.RoadClass()->FeatureCount(), 2);
    EXPECT_TRUE(p.Highlighted().empty());
}

// One segment at the point, or none: nothing is highlighted or merged.
TEST(clsMerge, FewerThanTwoSegmentsAtThePointMergeNothing) {
    MergeProject p({"100 100, 200 100", "400 400, 500 400"});
    for (const host::Point at : {host::Point{95, 100}, host::Point{300, 250}}) {
        p.Move(0, at);
        p.Down(host::kLeftButton, at);
        EXPECT_TRUE(p.Highlighted().empty());
        p.Up(host::kLeftButton, at);
        EXPECT_EQ(p.project.RoadClass()->FeatureCount(), 2);
    }
    EXPECT_TRUE(p.project.Ui().Messages.empty());
}

}  // namespace

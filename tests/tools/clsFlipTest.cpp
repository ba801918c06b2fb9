// The flip tool driven through the command host in device pixels: which
// clicks flip which segment, the attributes it keeps, one undo step per
// click, and a host error in a click. What it shares with the other editing
// tools (activation errors, the edit session) is in RoadToolsTest.

#include "tools/clsFlip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/data/Workspace.h"
#include "host/framework/ITool.h"
#include "tests/support/Fixtures.h"
#include "tools/Register.h"

namespace {

using test_support::TestProject;

const host::UID kFlip{kFlipProgID};

test_support::ProjectOptions Roads(std::vector<std::string> roads) {
    test_support::ProjectOptions options;
    options.Roads = std::move(roads);
    options.Register = RegisterTools;
    return options;
}

// The project as after the road set-up; Activate chooses the flip tool.
struct FlipProject {
    explicit FlipProject(std::vector<std::string> roads) : project(Roads(std::move(roads))) {
        project.ChooseLayers();
        project.Ext()->SetIsSetUp(true);
    }
    void Activate() { EXPECT_TRUE(Host().Execute(kFlip)); }
    host::CommandHost& Host() { return project.App().Commands(); }
    void Press(int button, host::Point p) {
        const host::DevicePoint d = project.FocusMap()->ScreenDisplay()->Transformation().FromMapPoint(p);
        Host().MouseDown(button, 0, d.X, d.Y);
        Host().MouseUp(button, 0, d.X, d.Y);
    }
    host::Polyline Shape(host::OID id) {
        return std::get<host::Polyline>(project.RoadClass()->GetFeature(id)->Shape());
    }

    TestProject project;
};

host::Polyline Line(std::string_view text) { return test_support::ParseLine(text); }

TEST(clsFlip, LeftClickWithinTenUnitsReversesTheSegmentAndKeepsItsAttributes) {
    struct Case {
        const char* name;
        int button;
        double dx;  // east of the north-south segment
        bool flips;
    };
    for (const Case c :
         {Case{"9 east", host::kLeftButton, 9, true}, Case{"11 east", host::kLeftButton, 11, false},
          Case{"right button", host::kRightButton, 9, false}}) {
        FlipProject p({"100 100, 100 300"});
        test_support::AddFieldWithValues(p.project.RoadClass(), "ZFROM", host::FieldType::Double,
                                         {host::Value(7.5)});
        p.Activate();
        p.Press(c.button, {100 + c.dx, 200});

        EXPECT_EQ(p.Shape(1), Line(c.flips ? "100 300, 100 100" : "100 100, 100 300")) << c.name;
        EXPECT_EQ(test_support::FieldValues(p.project.RoadClass(), "ZFROM")[0], host::Value(7.5)) << c.name;
        EXPECT_TRUE(p.project.Ui().Messages.empty()) << c.name;
    }
}

// Two segments in the square: the first one the search returns.
TEST(clsFlip, FlipsOnlyTheFirstSegmentFound) {
    FlipProject p({"100 100, 100 300", "105 100, 105 300"});
    p.Activate();
    p.Press(host::kLeftButton, {104, 200});  // nearer the second
    EXPECT_EQ(p.Shape(1), Line("100 300, 100 100"));
    EXPECT_EQ(p.Shape(2), Line("105 100, 105 300"));
}

TEST(clsFlip, EachFlipIsOneUndoStepAndDeactivationSavesTheSession) {
    FlipProject p({"100 100, 100 300"});
    p.Activate();
    const host::WorkspacePtr& ws = p.project.Workspace();
    ASSERT_TRUE(ws->IsBeingEdited());
    EXPECT_TRUE(ws->HasUndo());

    p.Press(host::kLeftButton, {101, 150});
    p.Press(host::kLeftButton, {101, 150});
    EXPECT_EQ(p.Shape(1), Line("100 100, 100 300"));
    EXPECT_EQ(ws->UndoCount(), 2);
    ws->UndoEditOperation();
    EXPECT_EQ(p.Shape(1), Line("100 300, 100 100"));
    ws->UndoEditOperation();
    EXPECT_EQ(p.Shape(1), Line("100 100, 100 300"));
    ws->RedoEditOperation();

    ASSERT_TRUE(p.Host().DeactivateTool());
    EXPECT_FALSE(ws->IsBeingEdited());
    EXPECT_FALSE(ws->IsDirty());
    EXPECT_EQ(p.Shape(1), Line("100 300, 100 100"));
}

// A host error in the click (here: the edit session was ended behind the
// tool's back) reaches the user through the host, which keeps running.
TEST(clsFlip, HostErrorInAClickIsShownAndChangesNothing) {
    FlipProject p({"100 100, 100 300"});
    p.Activate();
    p.project.Workspace()->StopEditing(true);
    p.Press(host::kLeftButton, {101, 150});
    ASSERT_EQ(p.project.Ui().Messages.size(), 1U);
    EXPECT_FALSE(p.project.Ui().Messages[0].Text.empty());
    EXPECT_EQ(p.Shape(1), Line("100 100, 100 300"));
    EXPECT_TRUE(p.Host().DeactivateTool());
}

}  // namespace

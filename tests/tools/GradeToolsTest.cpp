// The two grade tools driven through the command host in device pixels: the
// node tool stepping the grade of every segment through a node, and the
// segment tool with its floating grade form, its rounding of typed values,
// its error message and its answer to Stop.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/data/Workspace.h"
#include "host/framework/ITool.h"
#include "host/map/HeadlessDisplay.h"
#include "tests/support/Fixtures.h"
#include "tools/Register.h"
#include "tools/clsNodeGrade.h"
#include "tools/clsSegGrade.h"
#include "tools/frmGradeField.h"

namespace {

using test_support::TestProject;
using Values = std::vector<host::Value>;

const host::UID kNodeGrade{kNodeGradeProgID};
const host::UID kSegGrade{kSegGradeProgID};

test_support::ProjectOptions Roads(std::vector<std::string> roads) {
    test_support::ProjectOptions options;
    options.Roads = std::move(roads);
    options.Register = RegisterTools;
    return options;
}

Values Ints(std::initializer_list<int> v) {
    Values out;
    for (int i : v) out.emplace_back(i);
    return out;
}

// The project as after the road set-up, the roads with the given grades in
// the field "grade"; Activate chooses a tool.
struct GradeProject {
    GradeProject(std::vector<std::string> roads, const Values& grades) : project(Roads(std::move(roads))) {
        project.ChooseLayers();
        project.Ext()->SetIsSetUp(true);
        test_support::AddFieldWithValues(project.RoadClass(), "grade", host::FieldType::Integer, grades);
    }
    void Activate(const host::UID& tool) { EXPECT_TRUE(Host().Execute(tool)); }
    host::CommandHost& Host() { return project.App().Commands(); }
    host::HeadlessDisplay& Display() {
        return dynamic_cast<host::HeadlessDisplay&>(*project.FocusMap()->ScreenDisplay());
    }
    host::DevicePoint Pixel(host::Point p) { return Display().Transformation().FromMapPoint(p); }
    void Move(host::Point p) {
        const host::DevicePoint d = Pixel(p);
        Host().MouseMove(0, 0, d.X, d.Y);
    }
    void Press(int button, host::Point p) {
        const host::DevicePoint d = Pixel(p);
        Host().MouseDown(button, 0, d.X, d.Y);
        Host().MouseUp(button, 0, d.X, d.Y);
    }
    Values Grades() { return test_support::FieldValues(project.RoadClass(), "grade"); }

    TestProject project;
};

// --- node grade ------------------------------------------------------------------

// Three segments ending at a node and one elsewhere: a left click at the node
// raises all three by 1, a right click lowers them again, each click its own
// undo step; the right button opens no context menu.
TEST(clsNodeGrade, StepsTheGradeOfEverySegmentAtTheNode) {
    GradeProject p({"100 100, 200 100", "200 100, 300 100", "200 100, 200 200", "400 400, 500 400"},
                   Ints({6, 4, 2, 9}));
    p.Activate(kNodeGrade);
    p.Move({204, 97});
    EXPECT_TRUE(p.Display().MarkerShownAt({200, 100}));

    p.Press(host::kLeftButton, {204, 97});
    EXPECT_EQ(p.Grades(), Ints({7, 5, 3, 9}));
    p.Press(host::kRightButton, {204, 97});  // the point stays after the redraw
    EXPECT_TRUE(p.Host().ContextMenu(0, 0));
    EXPECT_EQ(p.Grades(), Ints({6, 4, 2, 9}));

    EXPECT_EQ(p.project.Workspace()->UndoCount(), 2);
    p.project.Workspace()->UndoEditOperation();
    EXPECT_EQ(p.Grades(), Ints({7, 5, 3, 9}));
    EXPECT_TRUE(p.project.Ui().Messages.empty());

    ASSERT_TRUE(p.Host().DeactivateTool());
    EXPECT_FALSE(p.project.Workspace()->IsBeingEdited());
    EXPECT_FALSE(p.project.Workspace()->IsDirty());
}

// A segment that passes through the node without ending there changes too.
TEST(clsNodeGrade, ChangesASegmentPassingThroughTheNode) {
    GradeProject p({"100 100, 300 100", "200 100, 200 200"}, Ints({6, 3}));
    p.Activate(kNodeGrade);
    p.Move({200, 105});  // snaps onto the end of the second
    p.Press(host::kLeftButton, {200, 105});
    EXPECT_EQ(p.Grades(), Ints({7, 4}));
}

// No segment end within 100 units and no line under the point, or no grade
// field: nothing changes, and no edit operation is left open.
TEST(clsNodeGrade, ClickAwayFromRoadsOrWithoutGradeFieldChangesNothing) {
    {
        GradeProject p({"100 100, 200 100"}, Ints({6}));
        p.Activate(kNodeGrade);
        p.Move({450, 450});
        p.Press(host::kLeftButton, {450, 450});
        EXPECT_EQ(p.Grades(), Ints({6}));
    }
    {
        GradeProject p({"100 100, 200 100"}, Ints({6}));
        p.project.Ext()->SetGradeName("slope");
        p.Activate(kNodeGrade);
        p.Move({100, 100});
        p.Press(host::kLeftButton, {100, 100});
        EXPECT_EQ(p.Grades(), Ints({6}));
        EXPECT_FALSE(p.project.Workspace()->InEditOperation());
        EXPECT_TRUE(p.project.Ui().Messages.empty());
    }
}

// The click's redraw removed the marker: the next move draws the new marker
// without an erasing drawing at the old place.
TEST(clsNodeGrade, AfterARedrawTheMarkerIsDrawnWithoutErasing) {
    GradeProject p({"100 100, 200 100", "200 100, 300 100"}, Ints({6, 6}));
    p.Activate(kNodeGrade);
    p.Move({200, 100});
    p.Press(host::kLeftButton, {200, 100});
    ASSERT_TRUE(p.Display().Overlay().empty());
    p.Move({300, 100});
    ASSERT_EQ(p.Display().Overlay().size(), 1U);
    EXPECT_TRUE(p.Display().MarkerShownAt({300, 100}));
}

// --- segment grade -----------------------------------------------------------------

struct SegGradeProject : GradeProject {
    SegGradeProject() : GradeProject({"100 100, 100 300"}, Ints({6})) {
        Activate(kSegGrade);
        tool = std::dynamic_pointer_cast<clsSegGrade>(Host().Command(kSegGrade));
    }
    frmGradeField& Form() { return *tool->GradeForm(); }
    std::shared_ptr<clsSegGrade> tool;
};

TEST(clsSegGrade, ActivationShowsTheGradeForm) {
    SegGradeProject p;
    ASSERT_NE(p.tool->GradeForm(), nullptr);
    ASSERT_EQ(p.project.Ui().FormsShown.size(), 1U);
    EXPECT_EQ(p.project.Ui().FormsShown[0].Name, "frmGradeField");
    EXPECT_FALSE(p.project.Ui().FormsShown[0].Modal);
    EXPECT_EQ(p.Form().Caption, "Adjust Grade");
    EXPECT_EQ(p.Form().Label1.Caption, "Right Click");
    EXPECT_TRUE(p.Form().TopMost());
    EXPECT_EQ(p.Form().ScreenX(), 0);
    EXPECT_EQ(p.Form().ScreenY(), 0);
    EXPECT_TRUE(p.Host().ContextMenu(0, 0));
}

// A left click 9 units beside the segment shows its grade, selected for
// typing over, and highlights the segment; the right button writes the typed
// value rounded to an integer (halves to even), clears the highlight and
// empties the box. Text that is not a number is ignored.
TEST(clsSegGrade, ShowsTheGradeAndWritesTheTypedValue) {
    struct Case {
        const char* typed;
        int stored;
        bool written;
    };
    for (const Case c :
         {Case{"8", 8, true}, Case{"7.5", 8, true}, Case{"6.5", 6, true}, Case{"abc", 6, false}}) {
        SegGradeProject p;
        p.Press(host::kLeftButton, {109, 200});
        EXPECT_EQ(p.Form().GradeValue(), "6") << c.typed;
        EXPECT_EQ(p.Form().tboGradeField.SelStart, 0);
        EXPECT_EQ(p.Form().tboGradeField.SelLength, 1);
        EXPECT_EQ(p.project.RoadLayer()->FeatureSelection()->Ids(), (std::set<host::OID>{1}));

        p.Form().tboGradeField.Text = c.typed;
        p.Press(host::kRightButton, {400, 400});
        EXPECT_EQ(p.Grades(), Ints({c.stored})) << c.typed;
        EXPECT_EQ(p.Form().GradeValue(), c.written ? "" : c.typed) << c.typed;
        EXPECT_EQ(p.project.RoadLayer()->FeatureSelection()->Count(), c.written ? 0 : 1) << c.typed;
        // 6.5 stores the 6 there was: an edit that changes nothing leaves no undo step.
        EXPECT_EQ(p.project.Workspace()->UndoCount(), c.written && c.stored != 6 ? 1 : 0) << c.typed;
        EXPECT_TRUE(p.project.Ui().Messages.empty()) << c.typed;
    }
}

// Without a current segment the right button does nothing: before any left
// click, and after a left click that found no segment.
TEST(clsSegGrade, RightClickWithoutACurrentSegmentDoesNothing) {
    SegGradeProject p;
    p.Form().tboGradeField.Text = "9";
    p.Press(host::kRightButton, {100, 200});
    p.Press(host::kLeftButton, {109, 200});
    p.Press(host::kLeftButton, {111, 200});  // finds nothing
    EXPECT_EQ(p.tool->CurrentSegment(), nullptr);
    p.Form().tboGradeField.Text = "9";
    p.Press(host::kRightButton, {100, 200});
    EXPECT_EQ(p.Grades(), Ints({6}));
    EXPECT_EQ(p.project.Workspace()->UndoCount(), 0);
}

// Errors show "error " and the description: a grade without a value, and a
// typed value outside the 16-bit range (which leaves no edit operation open).
TEST(clsSegGrade, ErrorsShowTheirMessage) {
    {
        SegGradeProject p;
        test_support::SetFieldValues(p.project.RoadClass(), "grade", {host::Value()});
        p.Press(host::kLeftButton, {109, 200});
        ASSERT_EQ(p.project.Ui().Messages.size(), 1U);
        EXPECT_EQ(p.project.Ui().Messages[0].Text.rfind("error ", 0), 0U);
        EXPECT_GT(p.project.Ui().Messages[0].Text.size(), std::string("error ").size());
    }
    {
        SegGradeProject p;
        p.Press(host::kLeftButton, {109, 200});
        p.Form().tboGradeField.Text = "40000";
        p.Press(host::kRightButton, {109, 200});
        ASSERT_EQ(p.project.Ui().Messages.size(), 1U);
        EXPECT_EQ(p.project.Ui().Messages[0].Text.rfind("error ", 0), 0U);
        EXPECT_EQ(p.Grades(), Ints({6}));
        EXPECT_FALSE(p.project.Workspace()->InEditOperation());
    }
}

// Stop while the tool is active: the form goes, the edits are saved, and the
// tool then gives way without complaint once the flags are cleared.
TEST(clsSegGrade, StopHidesTheFormAndSavesTheEdits) {
    SegGradeProject p;
    p.Press(host::kLeftButton, {109, 200});
    p.Form().tboGradeField.Text = "8";
    p.Press(host::kRightButton, {109, 200});
    frmGradeField* form = p.tool->GradeForm();
    ASSERT_TRUE(form->Visible());

    p.project.Ext()->TriggerStopEvent();
    EXPECT_EQ(p.tool->GradeForm(), nullptr);
    EXPECT_FALSE(p.project.Workspace()->IsBeingEdited());
    EXPECT_FALSE(p.project.Workspace()->IsDirty());
    EXPECT_EQ(p.Grades(), Ints({8}));

    p.project.Ext()->SetIsStarted(false);
    p.project.Ext()->SetIsSetUp(false);
    p.Host().RefreshStates();
    EXPECT_EQ(p.Host().ActiveTool(), nullptr);
    EXPECT_TRUE(p.project.Ui().Messages.empty());
}

}  // namespace

// What the map tools share, one table for each family, each tool driven
// through the command host: the errors of an activation that cannot find its
// layers, the edit session a tool starts or joins and who ends it, and the
// culvert tools' need of a sediment model.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/data/Workspace.h"
#include "tests/support/Fixtures.h"
#include "tests/tools/CulvertToolsFixture.h"
#include "tools/CulvertPlacement.h"
#include "tools/Register.h"
#include "tools/clsCrtCulv.h"
#include "tools/clsFlip.h"
#include "tools/clsMerge.h"
#include "tools/clsMoveCulv.h"
#include "tools/clsNodeGrade.h"
#include "tools/clsRmvCulv.h"
#include "tools/clsSegGrade.h"
#include "tools/clsSplit.h"

namespace {

using culvert_test::SmallNetwork;
using culvert_test::ToolProject;
using test_support::TestProject;

// --- the editing tools -----------------------------------------------------------

struct EditingTool {
    const char* Name;
    const char* ProgID;
    const char* ActivationError;  // the literal before the error's description
};

void PrintTo(const EditingTool& tool, std::ostream* os) { *os << tool.Name; }

const EditingTool kEditingTools[] = {
    {"Flip", kFlipProgID, "error in create flip cmd: "},
    {"Split", kSplitProgID, "error in create flip cmd: "},
    {"Merge", kMergeProgID, "error in create flip cmd: "},
    {"NodeGrade", kNodeGradeProgID, "error in create flip cmd: "},
    {"SegGrade", kSegGradeProgID, "error in create SegGrade cmd: "},
};

class EditingTools : public ::testing::TestWithParam<EditingTool> {
protected:
    EditingTools() : project(Roads()) {}

    static test_support::ProjectOptions Roads() {
        test_support::ProjectOptions options;
        options.Roads = {"100 100, 200 100", "200 100, 300 100"};
        options.Register = RegisterTools;
        return options;
    }
    // The roads as after the road set-up.
    void SetUpRoads() {
        project.ChooseLayers();
        project.Ext()->SetIsSetUp(true);
    }
    bool Choose() { return Host().Execute(host::UID{GetParam().ProgID}); }
    host::CommandHost& Host() { return project.App().Commands(); }
    host::Workspace& Workspace() { return *project.Workspace(); }
    // An edit the user makes in the session while the tool is active.
    void EditARoad() {
        const host::FeaturePtr road = project.RoadClass()->GetFeature(2);
        road->SetShape(test_support::ParseLine("200 100, 300 150"));
        road->Store();
    }
    bool RoadWasEdited() {
        return std::get<host::Polyline>(project.RoadClass()->GetFeature(2)->Shape()) ==
               test_support::ParseLine("200 100, 300 150");
    }
    // Deactivation ends the edit session, saving the edit made in it.
    void ExpectDeactivationSaves() {
        ASSERT_TRUE(Host().DeactivateTool());
        EXPECT_FALSE(Workspace().IsBeingEdited());
        EXPECT_FALSE(Workspace().IsDirty());
        EXPECT_TRUE(RoadWasEdited());
        EXPECT_TRUE(project.Ui().Messages.empty());
    }

    TestProject project;
};

// The flags say the roads are set up, but no layers were chosen: the message
// names what is missing, no edit session is opened, and the tool still gives
// way without a word.
TEST_P(EditingTools, ActivationErrorShowsItsMessage) {
    project.Ext()->SetIsStarted(true);
    project.Ext()->SetIsSetUp(true);
    ASSERT_TRUE(Choose());
    ASSERT_EQ(project.Ui().Messages.size(), 1U);
    EXPECT_EQ(project.Ui().Messages[0].Text, std::string(GetParam().ActivationError) + "The road layer is not set");
    EXPECT_EQ(project.Ui().Messages[0].Title, "Kestrune");
    EXPECT_FALSE(Workspace().IsBeingEdited());

    EXPECT_TRUE(Host().DeactivateTool());
    EXPECT_EQ(project.Ui().Messages.size(), 1U);
}

TEST_P(EditingTools, OpensAnUndoableSessionAndDeactivationSavesIt) {
    SetUpRoads();
    ASSERT_TRUE(Choose());
    ASSERT_TRUE(Workspace().IsBeingEdited());
    EXPECT_TRUE(Workspace().HasUndo());
    EditARoad();
    ExpectDeactivationSaves();
}

// An edit session the user started first is used, and ended with saving.
TEST_P(EditingTools, UsesAnOpenEditSession) {
    SetUpRoads();
    Workspace().StartEditing(false);
    ASSERT_TRUE(Choose());
    ASSERT_TRUE(Workspace().IsBeingEdited());
    EXPECT_FALSE(Workspace().HasUndo());  // the user's session, not a new one
    EditARoad();
    ExpectDeactivationSaves();
}

// The session was ended behind the tool's back (Stop saves it): the tool
// gives way all the same.
TEST_P(EditingTools, GivesWayAfterItsSessionWasEnded) {
    SetUpRoads();
    ASSERT_TRUE(Choose());
    EditARoad();
    Workspace().StopEditing(true);

    EXPECT_TRUE(Host().DeactivateTool());
    EXPECT_FALSE(Workspace().IsBeingEdited());
    EXPECT_TRUE(RoadWasEdited());
    EXPECT_TRUE(project.Ui().Messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Tools, EditingTools, ::testing::ValuesIn(kEditingTools),
                         [](const ::testing::TestParamInfo<EditingTool>& info) { return info.param.Name; });

// --- the culvert tools -----------------------------------------------------------

struct CulvertTool {
    const char* Name;
    const char* ProgID;
    // What the user does with the tool on the small network, and how many
    // culverts there are afterwards.
    std::function<void(ToolProject&)> Use;
    int Culverts;
    bool NeedsModel;
};

void PrintTo(const CulvertTool& tool, std::ostream* os) { *os << tool.Name; }

const CulvertTool kCulvertTools[] = {
    {"Add", kCrtCulvProgID, [](ToolProject& net) { net.Click(250, 300); }, 3, true},
    {"Remove", kRmvCulvProgID, [](ToolProject& net) { net.Click(250, 300); }, 2, false},
    {"Move", kMoveCulvProgID, [](ToolProject& net) { net.Drag({250, 300}, {350, 300}); }, 3, true},
};

class CulvertTools : public ::testing::TestWithParam<CulvertTool> {
protected:
    // The small network; for the remove and move tools with a culvert placed
    // inside segment 2 to remove or move.
    static void PlaceACulvertToChange(ToolProject& net) {
        if (std::string(GetParam().ProgID) == kCrtCulvProgID) return;
        ASSERT_TRUE(net.Choose(kCrtCulvProgID));
        net.Click(250, 300);
        ASSERT_TRUE(net.Host().DeactivateTool());
        ASSERT_EQ(net.CulvertCount(), 3);
    }
};

TEST_P(CulvertTools, OpenAnUndoableSessionAndDeactivationSavesIt) {
    ToolProject net(SmallNetwork());
    PlaceACulvertToChange(net);
    ASSERT_TRUE(net.Choose(GetParam().ProgID));
    ASSERT_TRUE(net.Workspace().IsBeingEdited());
    EXPECT_TRUE(net.Workspace().HasUndo());
    GetParam().Use(net);
    ASSERT_EQ(net.CulvertCount(), GetParam().Culverts);
    EXPECT_EQ(net.Workspace().UndoCount(), 1);

    ASSERT_TRUE(net.Host().DeactivateTool());
    EXPECT_FALSE(net.Workspace().IsBeingEdited());
    EXPECT_FALSE(net.Workspace().IsDirty());
    EXPECT_EQ(net.CulvertCount(), GetParam().Culverts);
    EXPECT_TRUE(net.Reports().empty());
}

// Editing started first (Editor > Start Editing): each culvert tool works in
// that session, and leaves it open, with its changes to undo, when it is
// deactivated; the user saves or discards it.
TEST_P(CulvertTools, JoinAnOpenSessionAndLeaveItOpen) {
    ToolProject net(SmallNetwork());
    PlaceACulvertToChange(net);
    const auto before = net.State();
    net.Workspace().StartEditing(true);
    ASSERT_TRUE(net.Choose(GetParam().ProgID));
    EXPECT_TRUE(net.Messages().empty());
    EXPECT_TRUE(net.Reports().empty());
    GetParam().Use(net);
    EXPECT_EQ(net.CulvertCount(), GetParam().Culverts);
    EXPECT_TRUE(net.Reports().empty());

    ASSERT_TRUE(net.Host().DeactivateTool());
    EXPECT_TRUE(net.Workspace().IsBeingEdited());
    EXPECT_TRUE(net.Workspace().IsDirty());
    ASSERT_EQ(net.Workspace().UndoCount(), 1);
    net.Workspace().UndoEditOperation();
    EXPECT_EQ(net.State(), before);
    net.Workspace().StopEditing(false);
}

// The add and move tools show the message and stay inert without the model:
// no marker, no edit session, no change. The remove tool asks the model
// nothing and works without it.
TEST_P(CulvertTools, WithoutTheSedimentModel) {
    auto options = SmallNetwork();
    options.ModelName = "";
    ToolProject net(options);
    ASSERT_TRUE(net.Choose(GetParam().ProgID));
    if (!GetParam().NeedsModel) {
        EXPECT_TRUE(net.Messages().empty());
        EXPECT_TRUE(net.Workspace().IsBeingEdited());
        EXPECT_TRUE(net.Host().DeactivateTool());
        return;
    }
    EXPECT_EQ(net.Messages(), std::vector<std::string>{CulvertPlacement::kNoSedimentModel});
    EXPECT_FALSE(net.Workspace().IsBeingEdited());

    const auto before = net.State();
    GetParam().Use(net);
    EXPECT_EQ(net.State(), before);
    EXPECT_TRUE(net.Display().Overlay().empty());
    EXPECT_EQ(net.Messages().size(), 1U);
    EXPECT_TRUE(net.Reports().empty());
    EXPECT_TRUE(net.Host().DeactivateTool());
}

INSTANTIATE_TEST_SUITE_P(Tools, CulvertTools, ::testing::ValuesIn(kCulvertTools),
                         [](const ::testing::TestParamInfo<CulvertTool>& info) { return info.param.Name; });

}  // namespace

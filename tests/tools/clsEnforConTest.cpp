// The EnforCon command on a whole project: its texts and enabled rule, the
// edit session it uses and saves, the redraw, and its error message.

#include <gtest/gtest.h>

#include "host/map/HeadlessDisplay.h"
#include "tests/support/Fixtures.h"
#include "tools/Register.h"
#include "tools/clsEnforCon.h"

namespace {

using test_support::ProjectOptions;
using test_support::TestProject;

ProjectOptions TJunctionAndMultipart() {
    ProjectOptions config;
    config.Roads = {"0 0, 100 0", "50 50, 50 0", "MULTILINESTRING ((0 100, 10 100), (20 100, 30 100))"};
    return config;
}

TEST(clsEnforCon, TextsAndRegistration) {
    clsEnforCon cmd;
    EXPECT_EQ(cmd.Name(), "EnforCon");
    EXPECT_EQ(cmd.Caption(), "EnforCon");
    EXPECT_EQ(cmd.Tooltip(), "Enforce the proper connectivity for ditch segments");
    EXPECT_EQ(cmd.Message(), "Enforce Required Ditch Connectivity");
    EXPECT_EQ(cmd.Category(), "Kestrune");
    EXPECT_EQ(cmd.Bitmap(), "CONNECT");
    EXPECT_FALSE(cmd.Checked());
    EXPECT_EQ(cmd.HelpFile(), "");
    EXPECT_EQ(cmd.HelpContextID(), 0);

    host::ClassRegistry registry;
    RegisterTools(registry);
    const host::ClassInfo* info = registry.Find({"Kestrune.clsEnforCon"});
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->CLSID, "{CB88AD72-192D-4118-8AE1-EA3301988BA4}");
    EXPECT_EQ(info->Category, host::ClassCategory::Command);
    EXPECT_NE(std::dynamic_pointer_cast<clsEnforCon>(registry.Create({info->CLSID})), nullptr);
}

TEST(clsEnforCon, EnabledWhenSetUpAndWithoutTopology) {
    TestProject project;
    clsEnforCon cmd;
    cmd.OnCreate(&project.App());
    struct Flags {
        bool started, setUp, topology, enabled;
    };
    for (const Flags f :
         {Flags{false, false, false, false}, Flags{true, false, false, false}, Flags{true, true, false, true},
          Flags{true, true, true, false}, Flags{false, true, false, false}}) {
        project.Ext()->SetIsStarted(f.started);
        project.Ext()->SetIsSetUp(f.setUp);
        project.Ext()->SetHasTopology(f.topology);
        EXPECT_EQ(cmd.Enabled(), f.enabled) << f.started << f.setUp << f.topology;
    }

    clsEnforCon withoutExtension;
    withoutExtension.OnCreate(nullptr);
    EXPECT_FALSE(withoutExtension.Enabled());
}

TEST(clsEnforCon, OpensAnEditSessionAndSavesIt) {
    TestProject project(TJunctionAndMultipart());
    project.ChooseLayers();
    clsEnforCon cmd;
    cmd.OnCreate(&project.App());
    cmd.OnClick();

    EXPECT_TRUE(project.Ui().Messages.empty());
    EXPECT_FALSE(project.Workspace()->IsBeingEdited());
    EXPECT_FALSE(project.Workspace()->IsDirty());
    EXPECT_EQ(project.RoadClass()->FeatureCount(), 5);  // 2 pieces of the T, the other road, 2 parts
    EXPECT_FALSE(project.RoadClass()->Exists(1));
    EXPECT_FALSE(project.RoadClass()->Exists(3));

    const auto& log = project.FocusMap()->RefreshLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().Phase, host::ViewPhase::Geography);
    EXPECT_EQ(log.back().Layer, project.RoadLayer());
    EXPECT_FALSE(log.back().Area.has_value());
    EXPECT_EQ(project.FocusMap()->ScreenDisplay()->Cursor(), host::MouseCursor::Default());
}

TEST(clsEnforCon, UsesAnOpenEditSessionAndEndsItWithSaving) {
    TestProject project(TJunctionAndMultipart());
    project.ChooseLayers();
    project.Workspace()->StartEditing(true);
    clsEnforCon cmd;
    cmd.OnCreate(&project.App());
    cmd.OnClick();

    EXPECT_FALSE(project.Workspace()->IsBeingEdited());
    EXPECT_EQ(project.RoadClass()->FeatureCount(), 5);
    EXPECT_FALSE(project.Workspace()->IsDirty());
}

TEST(clsEnforCon, ErrorShowsItsMessage) {
    TestProject project(TJunctionAndMultipart());
    clsEnforCon cmd;
    cmd.OnCreate(&project.App());
    cmd.OnClick();  // no layers chosen

    ASSERT_EQ(project.Ui().Messages.size(), 1U);
    EXPECT_EQ(project.Ui().Messages[0].Text, "error in ConEnforce The road layer is not set");
    EXPECT_EQ(project.RoadClass()->FeatureCount(), 3);
}

}  // namespace

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/data/Workspace.h"
#include "host/framework/WindowSystem.h"
#include "host/map/FeatureLayer.h"
#include "host/map/GroupLayer.h"
#include "host/map/Map.h"
#include "host/map/RasterLayer.h"
#include "network/Util.h"
#include "setup/frmSetData.h"
#include "tests/support/Fixtures.h"

namespace {

using Strings = std::vector<std::string>;

struct Receiver final : ILayerReceiver {
    void ReceiveLayers(std::string& r, std::string& s, std::string& c, std::string& d,
                       int16_t& copy) override {
        Calls.push_back({r, s, c, d});
        Copy = copy;
    }
    std::vector<Strings> Calls;
    int16_t Copy = -1;
};

// A map of, top to bottom: lines "Roads", lines "Streams", points "Culverts",
// raster "DEM", a group "Group", lines "Roads" again, points "Wells".
class WizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::SetWindowSystem(ui);
        auto lines = test_support::AddLineClass(*ws, "lines", {"0 0, 10 0"});
        auto points = test_support::AddPointClass(*ws, "points", {"5 0"});
        map->AddLayer(std::make_shared<host::FeatureLayer>(lines, "Roads"));
        map->AddLayer(std::make_shared<host::FeatureLayer>(lines, "Streams"));
        map->AddLayer(std::make_shared<host::FeatureLayer>(points, "Culverts"));
        map->AddLayer(std::make_shared<host::RasterLayer>(test_support::MakeDem(), "DEM"));
        auto group = std::make_shared<host::GroupLayer>("Group");
        group->Add(std::make_shared<host::FeatureLayer>(lines, "Inner"));
        map->AddLayer(group);
        map->AddLayer(std::make_shared<host::FeatureLayer>(lines, "Roads"));
        map->AddLayer(std::make_shared<host::FeatureLayer>(points, "Wells"));
        wizard.Initialize(map, &receiver);
    }
    void TearDown() override { host::SetWindowSystem(nullptr); }

    void Pick(const std::string& name) {
        wizard.lsbAvailable.ListIndex = Util::ListBoxIndexOf(wizard.lsbAvailable, name);
        ASSERT_GE(wizard.lsbAvailable.ListIndex, 0) << name;
        wizard.btnAdd_Click();
    }

    std::shared_ptr<host::ScriptedWindowSystem> ui = std::make_shared<host::ScriptedWindowSystem>();
    host::WorkspacePtr ws = std::make_shared<host::Workspace>();
    std::shared_ptr<host::Map> map = std::make_shared<host::Map>();
    Receiver receiver;
    frmSetData wizard;
};

TEST_F(WizardTest, OpensOnTheRoadsPage) {
    EXPECT_EQ(wizard.Caption, "Select Required Layers");
    EXPECT_EQ(wizard.lblHead.Caption, "Select Roads Layer");
    EXPECT_EQ(wizard.lsbIds.Items, (Strings{"Roads", "Streams", "Culverts", "DEM"}));
    EXPECT_EQ(wizard.lsbIds.ListIndex, 0);
    EXPECT_EQ(wizard.lsbUserDecisions.Items, (Strings{"", "", "", ""}));
    EXPECT_TRUE(wizard.btnAdd.Enabled);
    EXPECT_FALSE(wizard.btnRemove.Enabled);
    EXPECT_FALSE(wizard.btnBack.Enabled);
    EXPECT_EQ(wizard.btnNext.Caption, "Next");
    EXPECT_FALSE(wizard.ckbCopy.Enabled);
    EXPECT_FALSE(wizard.ckbCopy.Value);
    EXPECT_EQ(wizard.ckbCopy.Caption, "Use Layer Copies");
    EXPECT_FALSE(wizard.Accepted());
}

TEST_F(WizardTest, EachPageListsOnlyLayersFitForItsRole) {
    // Line layers in map order, the duplicate name twice; no group.
    EXPECT_EQ(wizard.lsbAvailable.Items, (Strings{"Roads", "Streams", "Roads"}));
    wizard.btnNext_Click();
    EXPECT_EQ(wizard.lblHead.Caption, "Select Streams Layer");
    EXPECT_EQ(wizard.lsbAvailable.Items, (Strings{"Roads", "Streams", "Roads"}));
    wizard.btnNext_Click();
    EXPECT_EQ(wizard.lsbAvailable.Items, (Strings{"Culverts", "Wells"}));
    wizard.btnNext_Click();
    EXPECT_EQ(wizard.lblHead.Caption, "Select DEM Layer");
    EXPECT_EQ(wizard.lsbAvailable.Items, (Strings{"DEM"}));
}

TEST_F(WizardTest, AddRemoveAndAddAgainPutsTheNameAtTheEnd) {
    Pick("Streams");  // for the roads role
    EXPECT_EQ(wizard.lsbUserDecisions.Items[0], "Streams");
    EXPECT_EQ(wizard.lsbAvailable.Items, (Strings{"Roads", "Roads"}));
    EXPECT_FALSE(wizard.btnAdd.Enabled);
    EXPECT_TRUE(wizard.btnRemove.Enabled);
    // The layer given to roads is not offered for streams.
    wizard.btnNext_Click();
    EXPECT_EQ(wizard.lsbAvailable.Items, (Strings{"Roads", "Roads"}));
    EXPECT_TRUE(wizard.btnAdd.Enabled);
    wizard.btnBack_Click();
    EXPECT_FALSE(wizard.btnAdd.Enabled);  // the page shows its role filled
    EXPECT_TRUE(wizard.btnRemove.Enabled);

    wizard.btnRemove_Click();
    EXPECT_EQ(wizard.lsbUserDecisions.Items[0], "");
    EXPECT_EQ(wizard.lsbAvailable.Items, (Strings{"Roads", "Roads", "Streams"}));
    EXPECT_TRUE(wizard.btnAdd.Enabled);
    EXPECT_FALSE(wizard.btnRemove.Enabled);

    Pick("Roads");
    EXPECT_EQ(wizard.lsbAvailable.Items, (Strings{"Roads", "Streams"}));
    // Without a selection "-->" does nothing.
    wizard.btnRemove_Click();
    wizard.lsbAvailable.ListIndex = -1;
    wizard.btnAdd_Click();
    EXPECT_EQ(wizard.lsbUserDecisions.Items[0], "");
    EXPECT_EQ(wizard.lsbAvailable.Items, (Strings{"Roads", "Streams", "Roads"}));
}

TEST_F(WizardTest, DoubleClickAddsOnlyWhileTheRoleIsEmpty) {
    wizard.lsbAvailable.ListIndex = 1;
    wizard.lsbAvailable_DblClick();
    EXPECT_EQ(wizard.lsbUserDecisions.Items[0], "Streams");
    wizard.lsbAvailable.ListIndex = 0;
    wizard.lsbAvailable_DblClick();
    EXPECT_EQ(wizard.lsbUserDecisions.Items[0], "Streams");
    EXPECT_EQ(wizard.lsbAvailable.Items, (Strings{"Roads", "Roads"}));
    // "-->" itself is disabled too: a second name would push the first out.
    wizard.btnAdd_Click();
    EXPECT_EQ(wizard.lsbUserDecisions.Items[0], "Streams");
    EXPECT_EQ(wizard.lsbAvailable.Items, (Strings{"Roads", "Roads"}));
}

TEST_F(WizardTest, NextTurnsIntoFinishAndBackTurnsItBack) {
    wizard.btnNext_Click();
    EXPECT_TRUE(wizard.btnBack.Enabled);
    EXPECT_EQ(wizard.lsbIds.ListIndex, 1);
    wizard.btnNext_Click();
    EXPECT_EQ(wizard.btnNext.Caption, "Next");
    wizard.btnNext_Click();
    EXPECT_EQ(wizard.CurrentPage(), 3);
    EXPECT_EQ(wizard.btnNext.Caption, "Finish");
    wizard.btnBack_Click();
    EXPECT_EQ(wizard.CurrentPage(), 2);
    EXPECT_EQ(wizard.btnNext.Caption, "Next");
    EXPECT_TRUE(wizard.btnBack.Enabled);
    wizard.btnBack_Click();
    EXPECT_TRUE(wizard.btnBack.Enabled);
    wizard.btnBack_Click();
    EXPECT_EQ(wizard.CurrentPage(), 0);
    EXPECT_EQ(wizard.lblHead.Caption, "Select Roads Layer");
    EXPECT_FALSE(wizard.btnBack.Enabled);
    wizard.btnBack_Click();  // nothing before page 0
    EXPECT_EQ(wizard.CurrentPage(), 0);
}

TEST_F(WizardTest, FinishNeedsEveryRole) {
    Pick("Roads");
    wizard.btnNext_Click();
    Pick("Streams");
    wizard.btnNext_Click();
    wizard.btnNext_Click();  // no culverts
    Pick("DEM");
    wizard.btnNext_Click();
    ASSERT_EQ(ui->Messages.size(), 1u);
    EXPECT_EQ(ui->Messages[0].Text, "Please set all required layers!");
    EXPECT_FALSE(wizard.Accepted());
    EXPECT_TRUE(receiver.Calls.empty());
    EXPECT_EQ(wizard.CurrentPage(), 3);
    EXPECT_EQ(wizard.btnNext.Caption, "Finish");

    wizard.btnBack_Click();
    Pick("Wells");
    wizard.btnNext_Click();
    wizard.btnNext_Click();
    EXPECT_TRUE(wizard.Accepted());
    ASSERT_EQ(receiver.Calls.size(), 1u);
    EXPECT_EQ(receiver.Calls[0], (Strings{"Roads", "Streams", "Wells", "DEM"}));
    EXPECT_EQ(receiver.Copy, 0);
    EXPECT_EQ(ui->Messages.size(), 1u);
}

TEST_F(WizardTest, CancelDoesNotAccept) {
    wizard.Show(true);
    wizard.btnCancel_Click();
    EXPECT_FALSE(wizard.Visible());
    EXPECT_FALSE(wizard.Accepted());
    EXPECT_TRUE(receiver.Calls.empty());
}

}  // namespace

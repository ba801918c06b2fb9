#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/data/Raster.h"
#include "host/framework/Application.h"
#include "network/Util.h"
#include "setup/frmSetData.h"
#include "tests/support/UiTestSupport.h"
#include "tools/clsSedBox.h"
#include "ui/clsStart.h"
#include "ui/clsStop.h"

namespace {

using ui_test::CommandProject;

// The user of the layer wizard: on each page picks the named layer and goes
// on; Finish ends it. Empty names: the user cancels instead.
struct WizardUser {
    std::vector<std::string> Choices = {"Roads", "Streams", "Culverts", "DEM"};
    bool Cancel = false;
    int Shown = 0;
    host::ExtensionState ModelStateAtShow = host::ExtensionState::Unavailable;

    void Operate(host::Form& form, frmSetData& wizard) {
        ++Shown;
        if (Cancel) {
            wizard.btnCancel_Click();
            return;
        }
        for (const std::string& name : Choices) {
            wizard.lsbAvailable.ListIndex = Util::ListBoxIndexOf(wizard.lsbAvailable, name);
            wizard.btnAdd_Click();
            wizard.btnNext_Click();
        }
        if (form.Visible()) wizard.btnCancel_Click();  // Finish refused
    }
};

class StartStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host().LoadBar(host::UID{"Kestrune.clsToolBar"});
        p.project.Ui().OnShowForm = [this](host::Form& form, bool modal) {
            EXPECT_TRUE(modal);
            if (auto* wizard = dynamic_cast<frmSetData*>(&form)) {
                if (p.project.Model()) user.ModelStateAtShow = p.project.Model()->StateValue;
                user.Operate(form, *wizard);
            }
        };
    }
    host::CommandHost& Host() { return p.project.App().Commands(); }
    clsExt& Ext() { return *p.project.Ext(); }
    bool Click(const char* progId) { return Host().Execute(host::UID{progId}); }

    CommandProject p;
    WizardUser user;
};

TEST_F(StartStopTest, StartEnablesTheModelAndStoresTheChosenLayers) {
    p.project.Model()->StateValue = host::ExtensionState::Disabled;
    Ext().SetIsSetUp(true);  // left over; Start resets it
    ASSERT_TRUE(Click(kStartProgID));

    EXPECT_EQ(user.Shown, 1);
    EXPECT_EQ(user.ModelStateAtShow, host::ExtensionState::Enabled);  // enabled before the wizard opened
    EXPECT_EQ(p.project.Ui().FormsShown.at(0).Name, "frmSetData");
    EXPECT_EQ(Ext().RoadLayer(), p.project.RoadLayer());
    EXPECT_EQ(Ext().StreamLayer(), p.project.StreamLayer());
    EXPECT_EQ(Ext().CulvLayer(), p.project.CulvLayer());
    EXPECT_EQ(Ext().DemLayer(), p.project.DemLayer());
    EXPECT_TRUE(Ext().IsStarted());
    EXPECT_FALSE(Ext().IsSetUp());
    EXPECT_TRUE(p.project.Ui().Messages.empty());
    EXPECT_TRUE(Host().IsEnabled(host::UID{kStopProgID}));
    EXPECT_FALSE(Host().IsEnabled(host::UID{kStartProgID}));
}

TEST_F(StartStopTest, StartLeavesAnUnavailableModelStateAlone) {
    p.project.Model()->StateValue = host::ExtensionState::Unavailable;
    ASSERT_TRUE(Click(kStartProgID));
    EXPECT_EQ(p.project.Model()->StateValue, host::ExtensionState::Unavailable);
    EXPECT_TRUE(Ext().IsStarted());
}

TEST(StartWithoutModel, ShowsTheTwoLineMessageAndStaysStopped) {
    test_support::ProjectOptions opts;
    opts.ModelName = "";
    CommandProject p(opts);
    clsExt& ext = *p.project.Ext();
    ext.SetIsSetUp(true);
    ext.SetHasTopology(true);
    ASSERT_TRUE(p.project.App().Commands().Execute(host::UID{kStartProgID}));
    ASSERT_EQ(p.project.Ui().Messages.size(), 1u);
    EXPECT_EQ(p.project.Ui().Messages[0].Text, "No Sediment Model could be found!\nPlease check extesions.");
    EXPECT_EQ(p.project.Ui().Messages[0].Title, "Kestrune");
    EXPECT_EQ(p.project.Ui().Messages[0].Icon, host::MsgIcon::None);
    EXPECT_TRUE(p.project.Ui().FormsShown.empty());
    EXPECT_FALSE(ext.IsStarted());
    EXPECT_FALSE(ext.IsSetUp());
    EXPECT_TRUE(ext.HasTopology());
}

TEST_F(StartStopTest, CancelledRestartKeepsEarlierLayersAndLaterFlags) {
    p.project.ChooseLayers();
    Ext().SetIsStarted(false);
    Ext().SetIsSetUp(true);
    Ext().SetHasTopology(true);
    Ext().SetIsAnalyzed(true);
    user.Cancel = true;
    ASSERT_TRUE(Click(kStartProgID));
    EXPECT_EQ(user.Shown, 1);
    EXPECT_FALSE(Ext().IsStarted());
    EXPECT_FALSE(Ext().IsSetUp());
    EXPECT_TRUE(Ext().HasTopology());
    EXPECT_TRUE(Ext().IsAnalyzed());
    EXPECT_EQ(Ext().RoadLayer(), p.project.RoadLayer());
    EXPECT_TRUE(Host().IsEnabled(host::UID{"Kestrune.clsRunAnalysis"}));
    EXPECT_FALSE(Host().IsEnabled(host::UID{"Kestrune.clsCrtCulv"}));
}

TEST_F(StartStopTest, ReceiveLayersTakesTheFirstFittingLayerOfEachName) {
    const auto& map = p.project.FocusMap();
    // A second road layer of the same name below, and a raster named like the
    // stream layer above it.
    auto secondRoads = std::make_shared<host::FeatureLayer>(p.project.RoadClass(), "Roads");
    map->AddLayer(secondRoads);
    auto rasterStreams = std::make_shared<host::RasterLayer>(test_support::MakeDem(), "Streams");
    map->InsertLayer(rasterStreams, 0);

    auto start = std::dynamic_pointer_cast<clsStart>(Host().Command(host::UID{kStartProgID}));
    std::string roads = "Roads", streams = "Streams", culverts = "Culverts", dem = "Missing";
    int16_t copy = 1;
    start->ReceiveLayers(roads, streams, culverts, dem, copy);
    EXPECT_EQ(Ext().RoadLayer(), p.project.RoadLayer());
    EXPECT_EQ(Ext().StreamLayer(), p.project.StreamLayer());
    EXPECT_EQ(Ext().CulvLayer(), p.project.CulvLayer());
    EXPECT_EQ(Ext().DemLayer(), nullptr);
    EXPECT_FALSE(Ext().IsStarted());  // only Start sets it, after the wizard
}

TEST_F(StartStopTest, StopResetsEverythingBeforeTellingTheListeners) {
    p.project.ChooseLayers();
    auto dist = std::make_shared<host::RasterLayer>(test_support::MakeDem(), "dist");
    Ext().SetDistToStreamsLayer(dist);
    Ext().SetMaxDeliveryDistance(250);
    Ext().SetIsSetUp(true);
    Ext().SetHasTopology(true);
    Ext().SetIsAnalyzed(true);
    Ext().SetSedModelName("KTV Sediment Modeler");
    Ext().ShowTotalSed(42.0);
    auto box = std::dynamic_pointer_cast<clsSedBox>(Host().Command(host::UID{kSedBoxProgID}));
    ASSERT_EQ(box->hWnd()->Text(), "42");

    bool resetWhenTold = false;
    host::ScopedConnection c = Ext().IsStopping.connect([&] {
        resetWhenTold = !Ext().IsStarted() && !Ext().IsSetUp() && !Ext().HasTopology() &&
                        !Ext().IsAnalyzed() && !Ext().RoadLayer() && !Ext().StreamLayer() &&
                        !Ext().CulvLayer() && !Ext().DemLayer() &&
                        p.project.Model()->CountOf("ReleaseModel") == 1;
    });
    ASSERT_TRUE(Click(kStopProgID));

    EXPECT_TRUE(resetWhenTold);
    EXPECT_EQ(box->hWnd()->Text(), "");
    EXPECT_EQ(Ext().DistToStreamsLayer(), dist);
    EXPECT_EQ(Ext().MaxDeliveryDistance(), 250);
    EXPECT_EQ(Ext().SedModelName(), "KTV Sediment Modeler");
    EXPECT_TRUE(p.project.Ui().Messages.empty());
    EXPECT_TRUE(Host().IsEnabled(host::UID{kStartProgID}));
    EXPECT_FALSE(Host().IsEnabled(host::UID{kStopProgID}));
}

TEST(StopWithoutModel, StillResetsFlagsAndLayers) {
    test_support::ProjectOptions opts;
    opts.ModelName = "";
    CommandProject p(opts);
    p.project.ChooseLayers();
    p.project.Ext()->SetIsAnalyzed(true);
    int told = 0;
    host::ScopedConnection c = p.project.Ext()->IsStopping.connect([&] { ++told; });
    ASSERT_TRUE(p.project.App().Commands().Execute(host::UID{kStopProgID}));
    EXPECT_FALSE(p.project.Ext()->IsStarted());
    EXPECT_FALSE(p.project.Ext()->IsAnalyzed());
    EXPECT_EQ(p.project.Ext()->RoadLayer(), nullptr);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(p.project.Ui().Messages.empty());
}

TEST_F(StartStopTest, AFailingModelReleaseIsShownAsAPlainError) {
    p.project.ChooseLayers();
    p.project.Model()->FailOn = {"ReleaseModel"};
    ASSERT_TRUE(Click(kStopProgID));
    ASSERT_EQ(p.project.Ui().Messages.size(), 1u);
    EXPECT_EQ(p.project.Ui().Messages[0].Text.rfind("error in stop cmd: ", 0), 0u);
    EXPECT_FALSE(Ext().IsStarted());  // reset before the model was asked
}

}  // namespace

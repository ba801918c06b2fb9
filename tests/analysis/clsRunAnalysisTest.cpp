#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/Register.h"
#include "analysis/clsRunAnalysis.h"
#include "host/Signal.h"
#include "host/data/Raster.h"
#include "host/framework/Application.h"
#include "host/framework/Progress.h"
#include "network/Util.h"
#include "tests/support/Fixtures.h"

namespace {

using test_support::FieldValues;
using test_support::SetFieldValues;

std::vector<double> Doubles(const std::vector<host::Value>& values) {
    std::vector<double> out;
    for (const auto& v : values) out.push_back(v.ToDouble());
    return out;
}

// A model that also takes the settings (ISedimentModelSettings), recording
// them among its other calls.
class SettingsModel final : public test_support::FixedSedimentModel, public ISedimentModelSettings {
public:
    SettingsModel() : FixedSedimentModel("Settings Modeler") {}
    void SetGradeFieldName(const std::string& sName) override { Calls.push_back("SetGradeFieldName(" + sName + ")"); }
    void SetStreamClass(const host::FeatureClassPtr& pStreamClass) override {
        Calls.push_back("SetStreamClass(" + (pStreamClass ? pStreamClass->Name() : std::string()) + ")");
    }
    void AnalysisFinished() override { Calls.push_back("AnalysisFinished()"); }
};

void RegisterAnalysisAndSettingsModel(host::ClassRegistry& registry) {
    RegisterAnalysis(registry);
    registry.Register({"KestruneTest.SettingsModel", "{7E57A0DE-0000-4000-8000-00000000A016}",
                       host::ClassCategory::Extension, [] { return std::make_shared<SettingsModel>(); }});
}

// A network after the flow set-up: segments 1 and 2 drain to culvert 1,
// segment 3 to culvert 2 on a stream (DELPOT 1); segment 4 was never
// labelled (CULV 0), and culvert 3 lies at no end of ditch flow (KTVID 0).
test_support::ProjectOptions AnalysedNetwork() {
    test_support::ProjectOptions network;
    network.Roads = {"0 0, 100 0", "100 0, 200 0", "0 50, 100 50", "200 50, 300 50"};
    network.Culverts = {"200 0", "100 50", "300 50"};
    network.Register = RegisterAnalysisAndSettingsModel;
    return network;
}

class RunAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Util::CreateNetworkFields(p.RoadClass(), p.CulvClass()));
        SetFieldValues(p.RoadClass(), "KTVID", {1, 2, 3, 4});
        SetFieldValues(p.RoadClass(), "CULV", {1, 1, 2, 0});
        SetFieldValues(p.CulvClass(), "KTVID", {1, 2, 0});
        SetFieldValues(p.CulvClass(), "DELPOT", {0.0, 1.0, 0.0});
        p.ChooseLayers();
        p.Ext()->SetIsSetUp(true);
        p.Ext()->SetHasTopology(true);
        p.FocusMap()->SetMapUnits(host::Units::Meters);

        model = p.Model();
        model->SedimentProductionOf = [](const host::Feature& f) {
            const double production[] = {2.0, 3.0, 4.0, 10.0};
            return production[f.GetOID() - 1];
        };
        model->DeliveryPotential = 0.5;
        model->MaxDeliveryDistance = 150;
        model->DistToStreams = std::make_shared<host::RasterLayer>(test_support::MakeDem(), "dist2str");
        connection = p.Ext()->ShowSediment.connect([this](double& amount) { shown.push_back(amount); });
    }

    bool Run() { return p.App().Commands().Execute(host::UID{kRunAnalysisProgID}); }
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const auto& m : p.Ui().Messages) out.push_back(m.Text);
        return out;
    }

    test_support::TestProject p{AnalysedNetwork()};
    std::shared_ptr<test_support::FixedSedimentModel> model;
    host::ScopedConnection connection;
    std::vector<double> shown;
};

TEST_F(RunAnalysisTest, WritesProductionPotentialAndSedimentAndShowsTheTotal) {
    ASSERT_TRUE(Run());

    EXPECT_EQ(Doubles(FieldValues(p.RoadClass(), "SEDPROD")), (std::vector{2.0, 3.0, 4.0, 10.0}));
    // The stream culvert keeps DELPOT 1 and takes its segments' whole production;
    // the unnumbered culvert gets its potential but no ditch.
    EXPECT_EQ(Doubles(FieldValues(p.CulvClass(), "DELPOT")), (std::vector{0.5, 1.0, 0.5}));
    EXPECT_EQ(Doubles(FieldValues(p.CulvClass(), "SED")), (std::vector{2.5, 4.0, 0.0}));
    EXPECT_EQ(shown, (std::vector{6.5}));

    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Raster analysis complete", "set Sediment production True",
                                        "set Culvert Sediment True"}));
    EXPECT_TRUE(p.Ext()->IsAnalyzed());
    EXPECT_EQ(p.Ext()->DistToStreamsLayer(), model->DistToStreams);
    EXPECT_EQ(p.Ext()->MaxDeliveryDistance(), 150);
    EXPECT_FALSE(p.Workspace()->IsBeingEdited());
    EXPECT_FALSE(p.Workspace()->IsDirty());
    EXPECT_TRUE(p.Ui().Reports.empty());
}

TEST_F(RunAnalysisTest, AStopAskedForThroughTheProgressLeavesTheValuesAndTheFlagAsTheyWere) {
    host::ProgressChannel& channel = p.App().Progress();
    std::string stopAt;
    std::vector<std::string> notes;
    host::ScopedConnection advanced = channel.Advanced.connect([&](const host::ProgressState& s) {
        notes.push_back(s.Note);
        if (s.Note == stopAt) channel.RequestCancel();
    });
    for (const char* at : {"raster analysis", "sediment production", "culvert sediment", "saving"}) {
        stopAt = at;
        notes.clear();
        EXPECT_TRUE(Run());
        EXPECT_EQ(notes.back(), at);
        EXPECT_FALSE(p.Ext()->IsAnalyzed()) << at;
        EXPECT_FALSE(p.Workspace()->IsBeingEdited()) << at;
        EXPECT_EQ(Doubles(FieldValues(p.RoadClass(), "SEDPROD")), (std::vector{0.0, 0.0, 0.0, 0.0})) << at;
        EXPECT_EQ(Doubles(FieldValues(p.CulvClass(), "SED")), (std::vector{0.0, 0.0, 0.0})) << at;
        EXPECT_TRUE(shown.empty()) << at;
    }
    stopAt.clear();
    notes.clear();
    ASSERT_TRUE(Run());
    EXPECT_EQ(notes, (std::vector<std::string>{"raster analysis", "sediment production", "culvert sediment", "saving"}));
    EXPECT_TRUE(p.Ext()->IsAnalyzed());
    EXPECT_EQ(shown, (std::vector{6.5}));
}

TEST_F(RunAnalysisTest, CallsTheModelInOrder) {
    p.Ext()->SetDefaultRoadAge(3);
    p.Ext()->SetDefaultRoadTraffic("H");
    ASSERT_TRUE(Run());
    EXPECT_EQ(model->Calls, (std::vector<std::string>{
                                "AnalyzeRasters(roads, 20x20)",
                                "GetDistToStreamsLayer()",
                                "GetMaxDeliveryDistance()",
                                "SetRoadAge(3)",
                                "SetRoadGrade(6)",
                                "SetRoadSurface(G2)",
                                "SetRoadTraffic(H)",
                                "SetRoadWidth(12)",
                                "SetSlopeCover(50)",
                                "GetSedimentProduction(1)",
                                "GetSedimentProduction(2)",
                                "GetSedimentProduction(3)",
                                "GetSedimentProduction(4)",
                                "GetDeliveryPotential(200 0)",  // not the stream culvert at 100 50
                                "GetDeliveryPotential(300 50)",
                            }));
}

TEST_F(RunAnalysisTest, AModelThatTakesSettingsGetsTheGradeFieldAndStreamsFirstAndHearsWhenTheRunIsDone) {
    auto settings = std::dynamic_pointer_cast<SettingsModel>(p.App().FindExtensionByName("Settings Modeler"));
    ASSERT_TRUE(settings);
    settings->DistToStreams = model->DistToStreams;
    p.Ext()->SetSedModelName("Settings Modeler");
    p.Ext()->SetGradeName("KTVGrade");
    ASSERT_TRUE(Run());
    const std::string streams = p.Ext()->StreamLayer()->FeatureClass()->Name();
    ASSERT_GE(settings->Calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(settings->Calls.begin(), settings->Calls.begin() + 3),
              (std::vector<std::string>{"SetGradeFieldName(KTVGrade)", "SetStreamClass(" + streams + ")",
                                        "AnalyzeRasters(roads, 20x20)"}));
    EXPECT_EQ(settings->Calls.back(), "AnalysisFinished()");
    EXPECT_EQ(settings->Calls[settings->Calls.size() - 2], "GetDeliveryPotential(300 50)");
    EXPECT_TRUE(model->Calls.empty());
    EXPECT_TRUE(p.Ext()->IsAnalyzed());
}

TEST_F(RunAnalysisTest, RefusesMapUnitsUnfitForRoads) {
    for (host::Units units : {host::Units::Unknown, host::Units::Points, host::Units::NauticalMiles,
                              host::Units::DecimalDegrees}) {
        p.Ui().Messages.clear();
        p.FocusMap()->SetMapUnits(units);
        ASSERT_TRUE(Run());
        EXPECT_EQ(Messages(),
                  (std::vector<std::string>{
                      "Map units must be set and/or in a road applicable system\nPlease check map units!"}))
            << "units " << static_cast<int>(units);
    }
    EXPECT_TRUE(model->Calls.empty());
    EXPECT_FALSE(p.Ext()->IsAnalyzed());
    EXPECT_EQ(Doubles(FieldValues(p.RoadClass(), "SEDPROD")), (std::vector{0.0, 0.0, 0.0, 0.0}));

    p.FocusMap()->SetMapUnits(host::Units::Feet);
    ASSERT_TRUE(Run());
    EXPECT_TRUE(p.Ext()->IsAnalyzed());
}

TEST_F(RunAnalysisTest, WithoutTheNamedModelShowsTheMessageAndChangesNothing) {
    p.Ext()->SetSedModelName("Another Modeler");
    ASSERT_TRUE(Run());
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"No Sediment Model could be found!\nPlease check extesions."}));
    EXPECT_TRUE(model->Calls.empty());
    EXPECT_FALSE(p.Ext()->IsAnalyzed());
    EXPECT_EQ(Doubles(FieldValues(p.CulvClass(), "DELPOT")), (std::vector{0.0, 1.0, 0.0}));
}

TEST_F(RunAnalysisTest, ARasterAnalysisThatFailsEndsTheRunSilently) {
    model->AnalyzeResult = false;
    p.Workspace()->StartEditing(false);  // an open session is saved before the model is asked

    ASSERT_TRUE(Run());

    EXPECT_EQ(model->Calls, (std::vector<std::string>{"AnalyzeRasters(roads, 20x20)"}));
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(p.Ext()->IsAnalyzed());
    EXPECT_EQ(p.Ext()->DistToStreamsLayer(), nullptr);
    EXPECT_EQ(Doubles(FieldValues(p.RoadClass(), "SEDPROD")), (std::vector{0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(Doubles(FieldValues(p.CulvClass(), "SED")), (std::vector{0.0, 0.0, 0.0}));
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(p.Workspace()->IsBeingEdited());
}

TEST_F(RunAnalysisTest, AFailingProductionIsReportedAndTheRunGoesOn) {
    model->FailOn = {"GetSedimentProduction"};
    ASSERT_TRUE(Run());

    ASSERT_EQ(p.Ui().Reports.size(), 1u);
    const std::string& report = p.Ui().Reports[0];
    EXPECT_EQ(
        report.rfind(
            "Record Call Stack Sequence - Bottom line is error line.\r\n\r\n\tSetSedProd clsRunAnalysis \r\n",
            0),
        0u)
        << report;
    EXPECT_NE(report.find("GetSedimentProduction failed"), std::string::npos);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Raster analysis complete", "set Sediment production False",
                                        "set Culvert Sediment True"}));
    // Nothing was produced, so nothing reaches the culverts.
    EXPECT_EQ(Doubles(FieldValues(p.CulvClass(), "SED")), (std::vector{0.0, 0.0, 0.0}));
    EXPECT_EQ(shown, (std::vector{0.0}));
    EXPECT_TRUE(p.Ext()->IsAnalyzed());
}

TEST_F(RunAnalysisTest, AnErrorInTheRunItselfIsReportedAndEndsIt) {
    model->FailOn = {"AnalyzeRasters"};
    ASSERT_TRUE(Run());

    ASSERT_EQ(p.Ui().Reports.size(), 1u);
    EXPECT_NE(p.Ui().Reports[0].find("\tICommand_OnClick clsRunAnalysis \r\n"), std::string::npos)
        << p.Ui().Reports[0];
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(p.Ext()->IsAnalyzed());
    EXPECT_TRUE(shown.empty());
}

TEST_F(RunAnalysisTest, IsEnabledOnceTheNetworkHasItsTopology) {
    const auto command = p.App().Commands().Command(host::UID{kRunAnalysisProgID});
    EXPECT_TRUE(command->Enabled());
    p.Ext()->SetHasTopology(false);
    EXPECT_FALSE(command->Enabled());
    p.Ext()->SetIsStarted(false);  // a cancelled second Start leaves the analysis available
    p.Ext()->SetHasTopology(true);
    EXPECT_TRUE(command->Enabled());
}

TEST(RunAnalysisCommand, IsRegisteredWithItsTextsAndDisabledWithoutTheExtension) {
    host::ClassRegistry registry;
    RegisterAnalysis(registry);
    const host::ClassInfo* info = registry.Find(host::UID{"Kestrune.clsRunAnalysis"});
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->CLSID, "{DAF3637B-0DAF-4EF1-BBF9-F14ADD8C91A0}");
    EXPECT_EQ(info->Category, host::ClassCategory::Command);

    host::Application app(registry);  // the extension object is not loaded
    app.Startup();
    const auto command = app.Commands().Command(host::UID{kRunAnalysisProgID});
    EXPECT_FALSE(command->Enabled());
    EXPECT_EQ(command->Name(), "SedimentAnalyzer");
    EXPECT_EQ(command->Caption(), "Analyze Sed");
    EXPECT_EQ(command->Tooltip(), "Run The Sediment Analysis");
    EXPECT_EQ(command->Message(), "Runs The Sediment Analysis for Culvert System");
    EXPECT_EQ(command->Category(), "Kestrune");
    EXPECT_EQ(command->Bitmap(), "");
    EXPECT_FALSE(command->Checked());
}

}  // namespace

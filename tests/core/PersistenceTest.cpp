// The extension object's values in the project file.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/clsExt.h"
#include "host/gdal/GdalIO.h"
#include "tests/support/FileStorage.h"
#include "tests/support/Fixtures.h"

using host::Variant;
using host::VariantType;
using test_support::ProjectOptions;
using test_support::TempDir;
using test_support::TestProject;

namespace {

ProjectOptions SmallNetwork() {
    ProjectOptions options;
    options.Roads = {"0 0, 100 0", "100 0, 100 50"};
    options.Culverts = {"100 50", "100 0"};
    options.Streams = {"50 -20, 50 20"};
    options.Crs = "EPSG:32610";
    options.Storage = test_support::FileStorage();
    return options;
}

// Non-default values in every stored member.
void SetAnalysedState(clsExt& ext) {
    ext.SetSedModelName("Other Model");
    ext.SetDefaultRoadAge(3);
    ext.SetDefaultRoadGrade(9);
    ext.SetDefaultRoadSurface("P");
    ext.SetDefaultRoadWidth(20);
    ext.SetDefaultRoadTraffic("H");
    ext.SetDefaultSlopeCover(70);
    ext.SetIsStarted(true);
    ext.SetIsSetUp(true);
    ext.SetHasTopology(true);
    ext.SetIsAnalyzed(true);
    ext.SetMaxDeliveryDistance(250);
    ext.SetGradeName("KTVGrade");
}

// The 17 values an analysed extension object saves, with names of layers,
// and the grade field's name after them.
std::vector<Variant> Stream(bool started, const std::string& road, const std::string& dem) {
    return {Variant("Other Model"), Variant(int16_t{3}),  Variant(int16_t{9}), Variant("P"),
            Variant(int16_t{20}),   Variant("H"),         Variant(int16_t{70}), Variant(started),
            Variant(true),          Variant(true),        Variant(true),        Variant(int16_t{250}),
            Variant(road),          Variant("Culverts"),  Variant(""),          Variant("Streams"),
            Variant(dem),           Variant("KTVGrade")};
}

class PersistenceTest : public testing::Test {
protected:
    // Loads the values into the project's extension object and returns the
    // number of values it read.
    int Load(std::vector<Variant> values) {
        host::VariantStream stream(std::move(values));
        project.Ext()->Load(stream);
        return stream.Position();
    }
    [[nodiscard]] std::vector<std::string> Messages() {
        std::vector<std::string> texts;
        for (const auto& m : project.Ui().Messages) texts.push_back(m.Text);
        return texts;
    }

    TestProject project{SmallNetwork()};
};

}  // namespace

// Save and open through a real project file in a second application: every
// stored value and the five layers come back, IsStarted follows the DEM and
// the total SED of the culverts is shown again.
TEST(PersistenceFileTest, RoundTripThroughAProjectFile) {
    TempDir dir;
    ProjectOptions options = SmallNetwork();
    options.Folder = dir.Path();
    options.Storage = test_support::FileStorage();
    TestProject saved(options);
    const auto ext = saved.Ext();
    saved.ChooseLayers();
    SetAnalysedState(*ext);
    host::gdal::WriteGeoTiff(*test_support::MakeDem(), dir / "dist.tif");
    auto dist = std::make_shared<host::RasterLayer>(host::gdal::OpenRaster(dir / "dist.tif"), "Dist");
    saved.FocusMap()->AddLayer(dist);
    ext->SetDistToStreamsLayer(dist);
    test_support::AddFieldWithValues(saved.CulvClass(), "SED", host::FieldType::Double, {1.5, 2.25});
    saved.Workspace()->Save();

    host::VariantStream written;
    ext->Save(written);
    std::vector<VariantType> types;
    for (const auto& v : written.Values()) types.push_back(v.Type());
    using T = VariantType;
    EXPECT_EQ(types, (std::vector<T>{T::String, T::Int16, T::Int16, T::String, T::Int16, T::String, T::Int16,
                                     T::Boolean, T::Boolean, T::Boolean, T::Boolean, T::Int16, T::String, T::String,
                                     T::String, T::String, T::String, T::String}));
    saved.App().SaveDocument(dir / "project.json");

    host::ClassRegistry registry;
    RegisterCore(registry);
    host::Application app(registry, nullptr, test_support::FileStorage()->ProjectFile());
    app.Startup();
    const auto opened = clsExt::Find(&app);
    std::vector<double> shown;
    host::ScopedConnection c = opened->ShowSediment.connect([&](double& a) { shown.push_back(a); });
    EXPECT_TRUE(app.OpenDocument(dir / "project.json").empty());

    EXPECT_TRUE(saved.Ui().Messages.empty());
    EXPECT_EQ(opened->SedModelName(), "Other Model");
    EXPECT_EQ(opened->DefaultRoadAge(), 3);
    EXPECT_EQ(opened->DefaultRoadGrade(), 9);
    EXPECT_EQ(opened->DefaultRoadSurface(), "P");
    EXPECT_EQ(opened->DefaultRoadWidth(), 20);
    EXPECT_EQ(opened->DefaultRoadTraffic(), "H");
    EXPECT_EQ(opened->DefaultSlopeCover(), 70);
    EXPECT_TRUE(opened->IsStarted() && opened->IsSetUp() && opened->HasTopology() && opened->IsAnalyzed());
    EXPECT_EQ(opened->MaxDeliveryDistance(), 250);
    EXPECT_EQ(opened->GradeName(), "KTVGrade");
    const auto map = app.Document()->FocusMap();
    ASSERT_EQ(map->LayerCount(), 5);
    EXPECT_EQ(opened->RoadLayer(), map->Layer(0));
    EXPECT_EQ(opened->CulvLayer(), map->Layer(1));
    EXPECT_EQ(opened->StreamLayer(), map->Layer(2));
    EXPECT_EQ(opened->DemLayer(), map->Layer(3));
    EXPECT_EQ(opened->DistToStreamsLayer(), map->Layer(4));
    EXPECT_EQ(shown, (std::vector<double>{3.75}));
}

// A project file whose stored value does not fit its type (a 16-bit entry of
// 40000, a boolean of 5) opens: its layers are in the map and the extension
// object shows its own message and starts again, as for any bad value.
TEST(PersistenceFileTest, AValueThatDoesNotFitItsTypeIsReportedByTheExtension) {
    const struct {
        size_t entry;
        nlohmann::json value;
        const char* why;
    } cases[] = {
        {1, 40000, "[1].value must lie in -32768..32767"},  // DefaultRoadAge
        {8, 5, "[8].value must lie in -1..0"},               // IsSetUp
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        ProjectOptions options = SmallNetwork();
        options.Folder = dir.Path();
        options.Storage = test_support::FileStorage();
        {
            TestProject saved(options);
            saved.ChooseLayers();
            SetAnalysedState(*saved.Ext());
            saved.App().SaveDocument(dir / "project.ktp");
        }
        nlohmann::json doc;
        {
            std::ifstream in(dir / "project.ktp");
            in >> doc;
        }
        doc["extensions"]["KTV option values"][c.entry]["value"] = c.value;
        std::ofstream(dir / "project.ktp") << doc.dump(2);

        ProjectOptions fresh;  // a fresh application with the extension object
        fresh.Storage = test_support::FileStorage();
        TestProject opened(fresh);
        const auto warnings = opened.App().OpenDocument(dir / "project.ktp");
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(opened.FocusMap()->LayerCount(), 4);
        ASSERT_EQ(opened.Ui().Messages.size(), 1u);
        const std::string& text = opened.Ui().Messages[0].Text;
        EXPECT_EQ(text.rfind("Error ecountered loading variables\nProject file ", 0), 0u) << text;
        EXPECT_NE(text.find("project.ktp: extensions[\"KTV option values\"]" + std::string(c.why)), std::string::npos)
            << text;
        EXPECT_EQ(text.substr(text.size() - 28), "\nKestrune will reinitialize!");
        const auto ext = opened.Ext();
        EXPECT_FALSE(ext->IsStarted() || ext->IsSetUp() || ext->HasTopology() || ext->IsAnalyzed());
        EXPECT_EQ(ext->SedModelName(), "Other Model");  // read before the bad value
    }
}

TEST_F(PersistenceTest, LayersAreFoundAgainByName) {
    const auto ext = project.Ext();
    project.ChooseLayers();
    SetAnalysedState(*ext);
    host::VariantStream stream;
    ext->Save(stream);
    const std::vector<Variant> values = stream.Values();
    EXPECT_EQ(values, Stream(true, "Roads", "DEM"));

    // Renamed DEM: not started, the other flags as stored.
    ext->SetIsStarted(false);
    ext->SetIsSetUp(false);
    project.DemLayer()->SetName("Elevation");
    EXPECT_EQ(Load(values), 18);
    EXPECT_FALSE(ext->IsStarted());
    EXPECT_FALSE(ext->DemLayer());
    EXPECT_TRUE(ext->IsSetUp() && ext->HasTopology() && ext->IsAnalyzed());
    project.DemLayer()->SetName("DEM");

    // Renamed road layer: no road layer, still started.
    project.RoadLayer()->SetName("Roads2");
    Load(values);
    EXPECT_TRUE(ext->IsStarted());
    EXPECT_FALSE(ext->RoadLayer());
    EXPECT_EQ(ext->CulvLayer(), project.CulvLayer());
    EXPECT_EQ(ext->DemLayer(), project.DemLayer());

    // Two layers of the stored name: the first in map order; a name differing
    // only in case is not the same name.
    auto second = std::make_shared<host::FeatureLayer>(project.RoadClass(), "Roads");
    auto upper = std::make_shared<host::FeatureLayer>(project.RoadClass(), "ROADS");
    project.FocusMap()->InsertLayer(upper, 0);
    project.FocusMap()->AddLayer(second);
    project.RoadLayer()->SetName("Roads");
    Load(values);
    EXPECT_EQ(ext->RoadLayer(), project.RoadLayer());
    EXPECT_TRUE(Messages().empty());

    // A document written before the grade field was kept: the name stays as it was.
    ext->SetGradeName("mine");
    EXPECT_EQ(Load(std::vector<Variant>(values.begin(), values.begin() + 17)), 17);
    EXPECT_EQ(ext->GradeName(), "mine");
    EXPECT_TRUE(ext->IsStarted());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PersistenceTest, SavedBeforeStartRestoresNamesAndDefaultsOnly) {
    const auto ext = project.Ext();
    project.ChooseLayers();
    ext->SetIsSetUp(true);
    ext->SetMaxDeliveryDistance(40);

    EXPECT_EQ(Load(Stream(false, "Other", "Other")), 8);
    EXPECT_EQ(ext->SedModelName(), "Other Model");
    EXPECT_EQ(ext->DefaultSlopeCover(), 70);
    EXPECT_FALSE(ext->IsStarted());
    EXPECT_TRUE(ext->IsSetUp());
    EXPECT_FALSE(ext->HasTopology());
    EXPECT_EQ(ext->MaxDeliveryDistance(), 40);
    EXPECT_EQ(ext->RoadLayer(), project.RoadLayer());
}

TEST_F(PersistenceTest, TotalSedimentShownOnlyWithASedField) {
    std::vector<double> shown;
    host::ScopedConnection c = project.Ext()->ShowSediment.connect([&](double& a) { shown.push_back(a); });
    Load(Stream(true, "Roads", "DEM"));
    EXPECT_TRUE(shown.empty());

    test_support::AddFieldWithValues(project.CulvClass(), "SED", host::FieldType::Double, {2.0, 0.5});
    Load(Stream(true, "Roads", "DEM"));
    EXPECT_EQ(shown, (std::vector<double>{2.5}));
}

// Every failure shows the one message and clears the four flags; the values
// read before it stay.
TEST_F(PersistenceTest, FailedLoadShowsTheMessageAndReinitialises) {
    struct Case {
        const char* name;
        std::vector<Variant> values;
    };
    std::vector<Variant> shortStream = Stream(true, "Roads", "DEM");
    shortStream.resize(10);
    std::vector<Variant> malformed = Stream(true, "Roads", "DEM");
    malformed[11] = Variant("many");
    std::vector<Variant> wrongKind = Stream(true, "DEM", "DEM");  // a raster layer where roads belong
    std::vector<Variant> wrongDemKind = Stream(true, "Roads", "Streams");
    const std::vector<Case> cases{{"short", shortStream},
                                  {"malformed", malformed},
                                  {"raster as roads", wrongKind},
                                  {"lines as DEM", wrongDemKind}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        project.Ui().Messages.clear();
        const auto ext = project.Ext();
        ext->SetSedModelName("before");
        ext->SetHasTopology(true);
        Load(c.values);
        ASSERT_EQ(project.Ui().Messages.size(), 1u);
        const host::MessageRecord& m = project.Ui().Messages[0];
        EXPECT_EQ(m.Title, "Kestrune");
        EXPECT_EQ(m.Buttons, host::MsgButtons::OK);
        EXPECT_EQ(m.Icon, host::MsgIcon::None);
        const std::string head = "Error ecountered loading variables\n";
        const std::string tail = "\nKestrune will reinitialize!";
        ASSERT_GT(m.Text.size(), head.size() + tail.size());
        EXPECT_EQ(m.Text.substr(0, head.size()), head);
        EXPECT_EQ(m.Text.substr(m.Text.size() - tail.size()), tail);
        const std::string description = m.Text.substr(head.size(), m.Text.size() - head.size() - tail.size());
        EXPECT_FALSE(description.empty());
        EXPECT_EQ(description.find('\n'), std::string::npos);
        EXPECT_FALSE(ext->IsStarted() || ext->IsSetUp() || ext->HasTopology() || ext->IsAnalyzed());
        EXPECT_EQ(ext->SedModelName(), "Other Model");
    }
}

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/gdal/GdalIO.h"
#include "host/map/BrokenLayer.h"
#include "host/map/FeatureLayer.h"
#include "host/map/GroupLayer.h"
#include "host/map/RasterLayer.h"
#include "host/project/ProjectFile.h"
#include "tests/host/Fixtures.h"
#include "tests/host/framework/TestExtension.h"

using namespace host;
using namespace host_test;

namespace {

constexpr const char* kExtClsid = "{33333333-0000-4000-8000-000000000001}";

std::string ReadText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProjectFileTest : public testing::Test {
protected:
    void SetUp() override {
        const SpatialReference utm = gdal::MakeSpatialReference("EPSG:32632");
        auto roads = LineClass("roads", {Line({{500000, 5000000}, {500040, 5000030}}),
                                         Line({{500040, 5000030}, {500045, 5000049}})});
        roads->SetSpatialReference(utm);
        auto culverts = PointClass("culverts", {{500040, 5000030}});
        culverts->SetSpatialReference(utm);
        gdal::WriteNewDataSource(dir / "data.gpkg", {roads, culverts});

        Raster dem(5, 5, 500000, 5000050, 10);
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c) dem.Set(c, r, static_cast<float>(100 + r * 5 + c));
        dem.SetSpatialReference(utm);
        gdal::WriteGeoTiff(dem, dir / "dem.tif");

        RegisterTestExtension(registry, "Kest", kExtClsid, log);
    }

    std::shared_ptr<TestExtension> Ext(Application& app) {
        return std::dynamic_pointer_cast<TestExtension>(app.FindExtensionByCLSID(UID{"Test.Kest"}));
    }

    TempDir dir;
    ClassRegistry registry;
    std::shared_ptr<ExtensionLog> log = std::make_shared<ExtensionLog>();
};

}  // namespace

// Save, move the project with its data to another folder, open: every layer,
// setting and typed value comes back, layers of one file share one workspace,
// the extension reads its stream with the layers already in the map, and the
// data files are not touched.
TEST_F(ProjectFileTest, RoundTripThroughAProjectFile) {
    Symbol arrows = Symbol::Line({200, 0, 0}, 1.0);
    arrows.Arrows.push_back({7.0, {200, 0, 0}, 1.0});
    Symbol cross = Symbol::Marker({255, 0, 0}, 9);
    cross.Style = MarkerStyle::Cross;
    const std::vector<Variant> values{Variant("KTV Sediment Modeler"),
                                      Variant(int16_t{12}),
                                      Variant(int32_t{-70000}),
                                      Variant(2.5),
                                      Variant(true),
                                      Variant("")};
    Envelope savedExtent;
    {
        Application app(registry, nullptr, std::make_shared<ProjectFile>());
        app.Startup();
        auto map = app.GetDocument()->GetMap();
        auto ws = gdal::OpenWorkspace(dir / "data.gpkg");
        auto roads = std::make_shared<FeatureLayer>(ws->OpenFeatureClass("roads"), "Roads");
        roads->SetRenderer(std::make_shared<SimpleRenderer>(arrows));
        auto culverts = std::make_shared<FeatureLayer>(ws->OpenFeatureClass("culverts"), "Culverts");
        auto unique = std::make_shared<UniqueValueRenderer>("KIND", Symbol::Marker({0, 0, 255}, 6));
        unique->AddValue("1", "one", cross);
        culverts->SetRenderer(unique);
        culverts->SetVisible(false);
        auto terrain = std::make_shared<GroupLayer>("Terrain");
        terrain->Add(std::make_shared<RasterLayer>(gdal::OpenRaster(dir / "dem.tif"), "DEM"));
        map->AddLayer(roads);
        map->AddLayer(culverts);
        map->AddLayer(terrain);
        map->SetXYTolerance(0.01);
        map->SetExtent(Envelope(500000, 5000000, 500050, 5000050));
        savedExtent = map->Extent();
        Ext(app)->Values = values;
        app.SaveDocument(dir / "project.ktp");
        EXPECT_EQ(app.Document()->FilePath(), dir / "project.ktp");
    }
    const std::string text = ReadBytes(dir.Path() / "project.ktp");
    EXPECT_NE(text.find("\"path\": \"data.gpkg\""), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir.Path() / ".project.ktp.saving"));

    const fs::path moved = dir.Path() / "moved";
    fs::create_directory(moved);
    for (const char* f : {"data.gpkg", "dem.tif", "project.ktp"}) fs::rename(dir.Path() / f, moved / f);
    const auto before = Snapshot(moved);

    Application app(registry, nullptr, std::make_shared<ProjectFile>());
    app.Startup();
    auto ext = Ext(app);
    ext->Values.assign(values.size(), Variant());
    const auto warnings = app.OpenDocument((moved / "project.ktp").string());
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    auto map = app.GetDocument()->GetMap();
    ASSERT_EQ(map->LayerCount(), 3);
    auto roads = std::dynamic_pointer_cast<IFeatureLayer>(map->Layer(0));
    auto culverts = std::dynamic_pointer_cast<IFeatureLayer>(map->Layer(1));
    auto terrain = std::dynamic_pointer_cast<GroupLayer>(map->Layer(2));
    ASSERT_TRUE(roads && culverts && terrain);
    EXPECT_EQ(roads->Name(), "Roads");
    EXPECT_TRUE(roads->Visible());
    EXPECT_EQ(culverts->Name(), "Culverts");
    EXPECT_FALSE(culverts->Visible());
    EXPECT_EQ(roads->FeatureClass()->FeatureCount(), 2);
    EXPECT_EQ(roads->FeatureClass()->GetWorkspace(), culverts->FeatureClass()->GetWorkspace());
    EXPECT_EQ(fs::path(roads->FeatureClass()->GetWorkspace()->PathName()).parent_path().filename(), "moved");
    EXPECT_DOUBLE_EQ(roads->FeatureClass()->GetWorkspace()->XYTolerance(), 0.01);
    ASSERT_EQ(terrain->Count(), 1);
    auto dem = std::dynamic_pointer_cast<IRasterLayer>(terrain->Layer(0));
    ASSERT_TRUE(dem);
    EXPECT_EQ(dem->Name(), "DEM");
    ASSERT_EQ(dem->Identify({500015, 5000045}).size(), 1u);
    EXPECT_EQ(dem->Identify({500015, 5000045})[0].Text, "101");

    auto simple = std::dynamic_pointer_cast<SimpleRenderer>(roads->Renderer());
    ASSERT_TRUE(simple);
    EXPECT_EQ(simple->GetSymbol(), arrows);
    auto unique = std::dynamic_pointer_cast<UniqueValueRenderer>(culverts->Renderer());
    ASSERT_TRUE(unique);
    EXPECT_EQ(unique->Field(), "KIND");
    ASSERT_EQ(unique->Entries().size(), 1u);
    EXPECT_EQ(unique->Entries()[0].Label, "one");
    EXPECT_EQ(unique->Entries()[0].Symbol, cross);

    EXPECT_EQ(map->MapUnits(), Units::Meters);
    EXPECT_DOUBLE_EQ(map->XYTolerance(), 0.01);
    EXPECT_NEAR(map->Extent().XMin(), savedExtent.XMin(), 1e-6);
    EXPECT_NEAR(map->Extent().YMax(), savedExtent.YMax(), 1e-6);
    EXPECT_NEAR(map->Extent().Width(), savedExtent.Width(), 1e-6);

    EXPECT_EQ(ext->Values, values);  // same values, same types
    EXPECT_EQ(ext->LayersAtLoad, 3);
    EXPECT_EQ(Snapshot(moved), before);
}

// Layers whose data cannot be opened stay in the map in their places, marked
// broken, with a warning naming each; the others open. Saved (elsewhere), the
// project keeps their entries, and once the data is back they open again. A
// path is only ever a file on disk.
TEST_F(ProjectFileTest, LayersThatCannotBeOpenedAreKeptAndSavedAsTheyWere) {
    const std::string absolute = dir / "data.gpkg";
    WriteText(dir.Path() / "p.ktp", R"({"kestruneProject": 1, "map": {"layers": [
        {"kind": "feature", "name": "Roads", "source": {"path": "data.gpkg", "layer": "roads"}},
        {"kind": "raster", "name": "Elevation", "visible": false, "source": {"path": "missing.tif"}},
        {"kind": "feature", "name": "Streams", "source": {"path": "data.gpkg", "layer": "streams"},
         "renderer": {"type": "simple", "symbol": {"kind": "line", "color": [0, 0, 255], "width": 2}}},
        {"kind": "raster", "name": "Remote", "source": {"path": "/vsicurl/http://127.0.0.1:9/dem.tif"}},
        {"kind": "feature", "name": "Cut short", "source": {"path": "data.gpkg\u0000.other", "layer": "roads"}},
        {"kind": "raster", "name": "Device", "source": {"path": "/dev/null"}},
        {"kind": "feature", "name": "Culverts", "source": {"path": ")" +
                                        absolute + R"(", "layer": "culverts"}}
    ]}})");
    Application app(registry, nullptr, std::make_shared<ProjectFile>());
    app.Startup();
    const auto warnings = app.OpenDocument(dir / "p.ktp");

    auto map = app.Document()->FocusMap();
    ASSERT_EQ(map->LayerCount(), 7);
    const std::vector<std::string> names{"Roads", "Elevation", "Streams", "Remote", "Cut short", "Device", "Culverts"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(map->Layer(i)->Name(), names[static_cast<size_t>(i)]);
        EXPECT_EQ(dynamic_cast<BrokenLayer*>(map->Layer(i).get()) != nullptr, i >= 1 && i <= 5) << i;
    }
    EXPECT_EQ(map->Layer(1)->Kind(), LayerKind::Raster);
    ASSERT_EQ(warnings.size(), 5u);
    EXPECT_NE(warnings[0].find("\"Elevation\""), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("does not exist"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("\"Streams\""), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[2].find("\"Remote\""), std::string::npos) << warnings[2];
    EXPECT_NE(warnings[3].find("\"Cut short\""), std::string::npos) << warnings[3];
    EXPECT_NE(warnings[3].find("data.gpkg\\0.other holds a NUL character"), std::string::npos) << warnings[3];
    EXPECT_NE(warnings[4].find("/dev/null is not a regular file"), std::string::npos) << warnings[4];
    EXPECT_EQ(log->calls.back(), "startup Kest");  // no stream in the file: no load

    // Saved in another folder; the elevation comes back; opened again.
    fs::create_directories(dir.Path() / "elsewhere");
    app.SaveDocument(dir / "elsewhere/p.ktp");
    Raster dem(2, 2, 500000, 5000050, 10);
    dem.SetSpatialReference(gdal::MakeSpatialReference("EPSG:32632"));
    gdal::WriteGeoTiff(dem, dir / "missing.tif");
    Application again(registry, nullptr, std::make_shared<ProjectFile>());
    again.Startup();
    const auto later = again.OpenDocument(dir / "elsewhere/p.ktp");
    auto reopened = again.Document()->FocusMap();
    ASSERT_EQ(reopened->LayerCount(), 7);
    EXPECT_NE(dynamic_cast<IRasterLayer*>(reopened->Layer(1).get()), nullptr);
    EXPECT_FALSE(reopened->Layer(1)->Visible());
    ASSERT_EQ(later.size(), 4u);  // the others are still missing
    const std::string text = ReadText(dir.Path() / "elsewhere/p.ktp");
    EXPECT_NE(text.find("\"width\": 2"), std::string::npos) << text;  // the streams' renderer as it was
    EXPECT_NE(text.find("/vsicurl/http://127.0.0.1:9/dem.tif"), std::string::npos) << text;
}

namespace {
struct BadFile {
    const char* name;
    const char* text;
    const char* message;
};
class BadProjectTest : public testing::TestWithParam<BadFile> {};
}  // namespace

// A file that is not a project fails with a message naming what is wrong, and
// the document stays as it was.
TEST_P(BadProjectTest, FailsClearlyAndChangesNothing) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string path = dir / "bad.ktp";
    if (std::string(c.name) != "MissingFile") WriteText(path, c.text);
    ClassRegistry registry;
    Application app(registry, nullptr, std::make_shared<ProjectFile>());
    auto layer = std::make_shared<FeatureLayer>(LineClass("roads", {Line({{0, 0}, {1, 1}})}), "Kept");
    app.Document()->FocusMap()->AddLayer(layer);

    const HostError e = CatchHostError([&] { (void)app.OpenDocument(path); });
    EXPECT_EQ(e.Number, err::FileError);
    EXPECT_NE(e.Description.find(c.message), std::string::npos) << e.Description;
    EXPECT_NE(e.Description.find("bad.ktp"), std::string::npos) << e.Description;
    ASSERT_EQ(app.Document()->FocusMap()->LayerCount(), 1);
    EXPECT_EQ(app.Document()->FocusMap()->Layer(0), layer);
    EXPECT_EQ(app.Document()->FilePath(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadProjectTest,
    testing::Values(
        BadFile{"MissingFile", "", "does not exist"},
        BadFile{"NotJson", "roads = data.gpkg {", "not JSON: at line 1, column 1: syntax error"},
        BadFile{"Empty", "", "not JSON: at line 1, column 1"},
        BadFile{"NumberTooLarge", "{\"kestruneProject\": 1,\n \"map\": {\"xyTolerance\": 1e400, \"layers\": []}}",
                "not JSON: at line 2, column 25: number overflow parsing '1e400'"},
        BadFile{"NotAProject", "[1, 2, 3]", "is not a project"},
        BadFile{"NewerVersion", R"({"kestruneProject": 2, "map": {"layers": []}})", "version 2"},
        BadFile{"NoMap", R"({"kestruneProject": 1})", "map is missing"},
        BadFile{"LayersNotAList", R"({"kestruneProject": 1, "map": {"layers": {}}})",
                "map.layers must be a list"},
        BadFile{"NameMissing",
                R"({"kestruneProject": 1, "map": {"layers": [{"kind": "group", "layers": []}]}})",
                "map.layers[0].name is missing"},
        BadFile{
            "VisibleNotBoolean",
            R"({"kestruneProject": 1, "map": {"layers": [{"kind": "group", "name": "G", "visible": "yes", "layers": []}]}})",
            "map.layers[0].visible must be true or false"},
        BadFile{"UnknownKind", R"({"kestruneProject": 1, "map": {"layers": [{"kind": "wms", "name": "W"}]}})",
                "map.layers[0].kind must be"},
        BadFile{"ToleranceNotNumber",
                R"({"kestruneProject": 1, "map": {"xyTolerance": "small", "layers": []}})",
                "map.xyTolerance must be a number"},
        BadFile{
            "ColourOutOfRange",
            R"({"kestruneProject": 1, "map": {"layers": [{"kind": "feature", "name": "R", "source": {"path": "x.gpkg", "layer": "r"},
                     "renderer": {"type": "simple", "symbol": {"kind": "line", "color": [0, 300, 0]}}}]}})",
            "map.layers[0].renderer.symbol.color[1] must lie in 0..255"},
        BadFile{"StreamNotAList",
                R"({"kestruneProject": 1, "map": {"layers": []}, "extensions": {"X": {"type": "int16"}}})",
                R"(extensions["X"] must be a list)"}),
    [](const auto& info) { return std::string(info.param.name); });

// What is not a project file is refused by its path: a name with a NUL in it
// (which the system would cut short and open another file by), a device, a
// folder. The document stays as it was.
TEST_F(ProjectFileTest, PathsThatNameNoProjectFileAreRefused) {
    WriteText(dir.Path() / "p.ktp", R"({"kestruneProject": 1, "map": {"layers": []}})");
    fs::create_directory(dir.Path() / "folder.ktp");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir / "p.ktp" + std::string(1, '\0') + ".old", "p.ktp\\0.old: the name holds a NUL character"},
        {"/dev/null", "Project file /dev/null is not a regular file"},
        {dir / "folder.ktp", "folder.ktp is not a regular file"},
    };
    Application app(registry, nullptr, std::make_shared<ProjectFile>());
    app.Startup();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const HostError e = CatchHostError([&] { (void)app.OpenDocument(c.path); });
        EXPECT_EQ(e.Number, err::FileError);
        EXPECT_NE(e.Description.find(c.message), std::string::npos) << e.Description;
        EXPECT_EQ(app.Document()->FilePath(), "");
    }
    const HostError e = CatchHostError([&] { app.SaveDocument(dir / "q.ktp" + std::string(1, '\0') + "x"); });
    EXPECT_EQ(e.Number, err::SaveFailed);
    EXPECT_FALSE(fs::exists(dir.Path() / "q.ktp"));
}

// An entry of an extension's stream that holds no value of its type does not
// refuse the project: the document opens, and the extension meets the error
// when it reads that entry, with the file and the place in it named.
TEST_F(ProjectFileTest, AnUnreadableStreamEntryIsTheExtensionsToReport) {
    const struct {
        const char* entry;
        const char* message;
    } cases[] = {
        {R"({"type": "int16", "value": 40000})", R"([1].value must lie in -32768..32767)"},
        {R"({"type": "boolean", "value": 5})", R"([1].value must lie in -1..0)"},
        {R"({"type": "int32", "value": "many"})", R"([1].value must be a whole number)"},
        {R"({"type": "date", "value": 1})", R"([1].type must be one of)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        WriteText(dir.Path() / "p.ktp", std::string(R"({"kestruneProject": 1, "map": {"layers": [
            {"kind": "feature", "name": "Roads", "source": {"path": "data.gpkg", "layer": "roads"}}]},
            "extensions": {"Kest values": [{"type": "string", "value": "first"}, )") +
                                             c.entry + R"(, {"type": "string", "value": "third"}]}})");
        Application app(registry, nullptr, std::make_shared<ProjectFile>());
        app.Startup();
        auto ext = Ext(app);
        ext->Values.assign(3, Variant());
        const auto warnings = app.OpenDocument(dir / "p.ktp");
        EXPECT_EQ(app.Document()->FocusMap()->LayerCount(), 1);
        EXPECT_EQ(app.Document()->FilePath(), dir / "p.ktp");
        EXPECT_EQ(ext->Values[0], Variant("first"));  // read before the bad entry
        ASSERT_EQ(warnings.size(), 1u);               // the test extension lets the error through
        EXPECT_NE(warnings[0].find("p.ktp"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(std::string(R"(extensions["Kest values"])") + c.message), std::string::npos)
            << warnings[0];
    }
}

// A stream shorter than its reader expects fails at the first read past its
// end; opening reports it as a warning and keeps the layers.
TEST_F(ProjectFileTest, ShortStreamFailsCleanly) {
    VariantStream stream;
    stream.Write(Variant(int16_t{5}));
    EXPECT_EQ(stream.Read(), Variant(int16_t{5}));
    EXPECT_EQ(CatchHostError([&] { (void)stream.Read(); }).Number, err::Fail);

    WriteText(dir.Path() / "p.ktp", R"({"kestruneProject": 1, "map": {"layers": [
        {"kind": "feature", "name": "Roads", "source": {"path": "data.gpkg", "layer": "roads"}}]},
        "extensions": {"Kest values": [{"type": "string", "value": "only one"}]}})");
    Application app(registry, nullptr, std::make_shared<ProjectFile>());
    app.Startup();
    auto ext = Ext(app);
    ext->Values.assign(3, Variant());
    const auto warnings = app.OpenDocument(dir / "p.ktp");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("past the end"), std::string::npos) << warnings[0];
    EXPECT_EQ(ext->Values[0], Variant("only one"));
    EXPECT_EQ(app.Document()->FocusMap()->LayerCount(), 1);
}

namespace {
struct Conversion {
    const char* name;
    Variant value;
    std::string text;
    int16_t int16;
};
class VariantConversionTest : public testing::TestWithParam<Conversion> {};
}  // namespace

TEST_P(VariantConversionTest, ConvertsToThePropertyType) {
    const auto& c = GetParam();
    EXPECT_EQ(c.value.ToString(), c.text);
    EXPECT_EQ(c.value.ToInt16(), c.int16);
}

INSTANTIATE_TEST_SUITE_P(Values, VariantConversionTest,
                         testing::Values(Conversion{"Int16", Variant(int16_t{12}), "12", 12},
                                         Conversion{"TextHalfUp", Variant("7.5"), "7.5", 8},
                                         Conversion{"TextHalfDown", Variant("6.5"), "6.5", 6},
                                         Conversion{"True", Variant(true), "True", -1},
                                         Conversion{"False", Variant(false), "False", 0},
                                         Conversion{"Double", Variant(2.5), "2.5", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VariantTest, BadConversionsRaise) {
    EXPECT_EQ(CatchHostError([] { (void)Variant("abc").ToInt16(); }).Number, err::TypeMismatch);
    EXPECT_EQ(CatchHostError([] { (void)Variant(int32_t{40000}).ToInt16(); }).Number, err::Overflow);
    EXPECT_EQ(Variant(true).Type(), VariantType::Boolean);
    EXPECT_EQ(Variant(int32_t{1}).Type(), VariantType::Int32);
}

// Values of a symbol are kept to sane ranges: a project file with a line of
// 100,000 arrows, each a kilometre wide, draws like a map.
TEST_F(ProjectFileTest, SymbolValuesAreKeptToSaneRanges) {
    std::string arrows;
    for (int i = 0; i < 100000; ++i)
        arrows += std::string(i ? "," : "") + R"({"size": 1e9, "color": [0, 0, 0], "position": 7})";
    WriteText(dir.Path() / "p.ktp", R"({"kestruneProject": 1, "map": {"layers": [
        {"kind": "feature", "name": "Roads", "source": {"path": "data.gpkg", "layer": "roads"},
         "renderer": {"type": "simple", "symbol": {"kind": "line", "color": [0, 0, 0], "width": 1e300,
                      "arrows": [)" + arrows + R"(]}}}]}})");
    const ProjectContents contents = ProjectFile::Read(dir / "p.ktp");
    ASSERT_EQ(contents.Layers.size(), 1u);
    const auto* layer = dynamic_cast<const FeatureLayer*>(contents.Layers[0].get());
    ASSERT_NE(layer, nullptr);
    const auto* renderer = dynamic_cast<const SimpleRenderer*>(layer->Renderer().get());
    ASSERT_NE(renderer, nullptr);
    const Symbol& symbol = renderer->GetSymbol();
    EXPECT_LE(symbol.Width, 100.0);
    EXPECT_LE(symbol.Arrows.size(), 16u);
    for (const ArrowMarker& a : symbol.Arrows) {
        EXPECT_LE(a.Size, 100.0);
        EXPECT_EQ(a.Position, 1.0);
    }
}

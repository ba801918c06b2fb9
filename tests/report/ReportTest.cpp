// The report folder of an analysed network: the tables, the reach layer, the
// page, the plan section, and that a failed report changes nothing.

#include "report/Report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/gdal/GdalIO.h"
#include "host/map/RasterLayer.h"
#include "report/PlanOutputs.h"
#include "tests/support/FileStorage.h"
#include "tests/support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using host::Value;
using test_support::TempDir;

using test_support::ReadText;

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A small analysed network: a main stream along the bottom, a tributary
// joining it in the middle, culverts whose water the distance raster takes
// south to the main stream, into the tributary, or to a channel that is not
// mapped.
struct Analysed {
    explicit Analysed(const fs::path& folder = {}) : project(Options(folder)) {
        project.ChooseLayers();
        const host::FeatureClassPtr roads = project.RoadClass(), culverts = project.CulvClass();
        test_support::AddFieldWithValues(roads, "KTVID", host::FieldType::Integer, {Value(1), Value(2), Value(3)});
        test_support::AddFieldWithValues(roads, "CULV", host::FieldType::Integer, {Value(1), Value(1), Value(2)});
        test_support::AddFieldWithValues(roads, "SEDPROD", host::FieldType::Double,
                                         {Value(3.0), Value(5.0), Value(6.0)});
        test_support::AddFieldWithValues(culverts, "KTVID", host::FieldType::Integer,
                                         {Value(1), Value(2), Value(3), Value(4)});
        test_support::AddFieldWithValues(culverts, "REMCD", host::FieldType::Integer,
                                         {Value(0), Value(0), Value(0), Value(1)});
        test_support::AddFieldWithValues(culverts, "DELPOT", host::FieldType::Double,
                                         {Value(0.5), Value(0.5), Value(1.0), Value(0.1)});
        test_support::AddFieldWithValues(culverts, "SED", host::FieldType::Double,
                                         {Value(4.0), Value(3.0), Value(0.0), Value(0.5)});
        test_support::AddFieldWithValues(project.StreamClass(), "NAME", host::FieldType::String,
                                         {Value("Main"), Value("Side")});
        std::vector<std::vector<double>> rows;
        for (int r = 0; r < 10; ++r) rows.push_back(std::vector<double>(10, (9 - r) * 10.0));
        const host::RasterPtr distance = test_support::MakeDem(rows, 0, 100, 10, -9999.0);
        for (int r = 0; r < 9; ++r) distance->Set(5, r, 0.0);
        distance->Set(9, 0, 0.0);
        project.Ext()->SetDistToStreamsLayer(std::make_shared<host::RasterLayer>(distance, "Distance to streams"));
        project.Ext()->SetIsAnalyzed(true);
    }
    static test_support::ProjectOptions Options(const fs::path& folder) {
        test_support::ProjectOptions o;
        o.Roads = {"0 45, 25 45", "0 60, 0 45", "60 75, 52 75"};
        o.Culverts = {"25 45", "52 75", "30 5", "95 95"};
        o.Streams = {"0 5, 100 5", "55 95, 55 5"};
        o.Dem.Cols = o.Dem.Rows = 10;
        o.Dem.OriginY = 100;
        o.Folder = folder;
        o.Storage = test_support::FileStorage();
        if (!folder.empty()) o.Crs = "EPSG:32632";
        return o;
    }
    test_support::TestProject project;
};

TEST(Report, WritesTheTablesTheReachLayerAndThePage) {
    Analysed a;
    TempDir dir;
    const fs::path out = dir.Path() / "report";
    report::ReportSettings settings;
    fs::path renderedWith;
    settings.RenderMap = [&](const fs::path& reaches) {
        renderedWith = reaches;
        return std::optional<report::MapPicture>(report::MapPicture{{'P', 'N', 'G'}, 3, 2});
    };
    const report::ReportSummary s = report::WriteReport(a.project.App(), out, settings);
    EXPECT_EQ(s.Files, (std::vector<std::string>{"culverts.csv", "culverts.geojson", "reaches.csv", "reaches.gpkg",
                                                 "report.html"}));
    EXPECT_EQ(renderedWith.filename(), "reaches.gpkg");
    EXPECT_TRUE(s.HasMap);
    EXPECT_DOUBLE_EQ(s.TotalSed, 7.5);
    EXPECT_DOUBLE_EQ(s.TotalSedProd, 14.0);
    EXPECT_DOUBLE_EQ(s.ToReaches, 7.0);
    EXPECT_DOUBLE_EQ(s.ToUnmapped, 0.5);
    EXPECT_EQ(s.Relief, 1);

    const std::vector<std::string> culverts = LinesOf(ReadText(out / "culverts.csv"));
    ASSERT_EQ(culverts.size(), 5u);
    EXPECT_EQ(culverts[0], "KTVID,x,y,DELPOT,SED,SEGMENTS,SEGLEN,SEDPROD,REACH,DELIVERY,REMCD,KIND");
    EXPECT_EQ(culverts[1], "1,25,45,0.5,4,2,40,8,1,reach,0,created");
    EXPECT_EQ(culverts[2], "2,52,75,0.5,3,1,8,6,2,reach,0,created");
    EXPECT_EQ(culverts[4], "4,95,95,0.1,0.5,0,0,0,,unmapped channel,1,relief");

    const std::vector<std::string> reaches = LinesOf(ReadText(out / "reaches.csv"));
    ASSERT_EQ(reaches.size(), 3u);
    EXPECT_EQ(reaches[1], "1,Main,100,2,4,7,-1,digitised");
    EXPECT_EQ(reaches[2], "2,Side,90,1,3,3,1,junction");

    // The stream layer with its own fields and the sums, as the desktop opens it.
    const host::FeatureClassPtr layer = host::gdal::OpenWorkspace((out / "reaches.gpkg").string())
                                            ->OpenFeatureClass(report::kReachLayerName);
    EXPECT_EQ(test_support::FieldValues(layer, "NAME"), (std::vector<Value>{Value("Main"), Value("Side")}));
    EXPECT_EQ(test_support::FieldValues(layer, report::kReachAccField), (std::vector<Value>{Value(7.0), Value(3.0)}));
    EXPECT_EQ(test_support::FieldValues(layer, report::kReachDownField), (std::vector<Value>{Value(-1), Value(1)}));
    const host::FeatureClassPtr points = host::gdal::OpenWorkspace((out / "culverts.geojson").string())->Class(0);
    EXPECT_EQ(points->FeatureCount(), 4);
    EXPECT_EQ(test_support::FieldValues(points, "KIND").back(), Value("relief"));

    const std::string page = ReadText(out / "report.html");
    for (const char* text : {"<h2 id=\"map\">Map</h2>", "data:image/png;base64,UE5H", "<h2 id=\"totals\">Totals</h2>",
                             "Culverts delivering most", "Reaches receiving most", "Culvert sediment", "<svg",
                             "Relief culverts", "Spacing check", "Inputs", "7.5 t/yr", "1 (Main)",
                             "Kestrune " /* the version */})
        EXPECT_NE(page.find(text), std::string::npos) << text;
    // Self-contained: nothing to fetch.
    for (const char* outside : {"http:", "https:", "src=\"/", "src=\"file", "<script", "<link"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    EXPECT_EQ(report::Base64({'M', 'a', 'n', 'M', 'a'}), "TWFuTWE=");
    EXPECT_EQ(report::Base64({'M'}), "TQ==");
}

TEST(Report, ShowsAPlanFolder) {
    Analysed a;
    TempDir dir;
    const fs::path plan = dir.Path() / "plan";
    fs::create_directories(plan);
    std::ofstream(plan / "suggested_culverts.csv")
        << "rank,x,y,ktvid,position,delpot,captured,total_after\n1,20,45,1,20,0.1,3.2,4.3\n2,5,52,2,\"7.5\",0.1,1,3.3\n";
    std::ofstream(plan / "budget_curve.csv") << "k,total\n0,7.5\n1,4.3\n2,3.3\n";
    std::ofstream(plan / "spacing_check.csv") << "culvert,length,grade,max_spacing,extra_culverts\n1,300,8,120,2\n";
    EXPECT_EQ(report::FindPlanOutputs(dir.Path()), plan);
    report::ReportSettings settings;
    settings.PlanDir = plan;
    const report::ReportSummary s = report::WriteReport(a.project.App(), dir.Path() / "r", settings);
    EXPECT_TRUE(s.HasPlan);
    EXPECT_FALSE(s.HasMap);
    const std::string page = ReadText(dir.Path() / "r" / "report.html");
    for (const char* text : {"Budget curve", "<polyline", "total_after", "<td class=\"n\">4.3</td>",
                             "1 ditch runs longer than the guideline spacing, 2 extra culverts",
                             "The map is not available"})
        EXPECT_NE(page.find(text), std::string::npos) << text;

    // A curve that is not numbers is refused, naming the file and row.
    std::ofstream(plan / "budget_curve.csv") << "k,total\n0,7.5\none,4\n";
    try {
        (void)report::WriteReport(a.project.App(), dir.Path() / "r2", settings);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("budget_curve.csv row 3"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "r2"));
}

TEST(Report, CsvFieldsMayBeQuoted) {
    const report::CsvTable t = report::ParseCsv("a,b\r\n\"x, y\",\"say \"\"hi\"\"\"\n\n3,4", "t.csv");
    EXPECT_EQ(t.Header, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(t.Rows.size(), 2u);
    EXPECT_EQ(t.Rows[0], (std::vector<std::string>{"x, y", "say \"hi\""}));
    EXPECT_EQ(t.Rows[1], (std::vector<std::string>{"3", "4"}));
    EXPECT_THROW((void)report::ParseCsv("a\n\"open", "t.csv"), std::runtime_error);
}

// A report that fails leaves the folder as it was; one that succeeds replaces
// only its own files there.
TEST(Report, FailuresChangeNothing) {
    Analysed a;
    TempDir dir;
    const fs::path out = dir.Path() / "out";
    fs::create_directories(out);
    std::ofstream(out / "notes.txt") << "mine";
    std::ofstream(out / "report.html") << "old";
    report::ReportSettings failing;
    failing.RenderMap = [](const fs::path&) -> std::optional<report::MapPicture> {
        throw std::runtime_error("no display");
    };
    EXPECT_THROW((void)report::WriteReport(a.project.App(), out, failing), std::runtime_error);
    EXPECT_EQ(ReadText(out / "report.html"), "old");
    const auto leftovers = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir.Path())) n += e.path().filename() != "out";
        return n;
    };
    EXPECT_EQ(leftovers(), 0);

    a.project.Ext()->SetIsAnalyzed(false);
    try {
        (void)report::WriteReport(a.project.App(), out, {});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not been analysed"), std::string::npos);
    }
    a.project.Ext()->SetIsAnalyzed(true);
    (void)report::WriteReport(a.project.App(), out, {});
    EXPECT_EQ(ReadText(out / "notes.txt"), "mine");
    EXPECT_NE(ReadText(out / "report.html"), "old");
    EXPECT_EQ(leftovers(), 0);
}

// The report never writes over a file of the map's data.
TEST(Report, RefusesToReplaceTheMapsData) {
    TempDir dir;
    const fs::path folder = dir.Path() / "data";
    fs::create_directories(folder);
    Analysed a(folder);
    fs::copy_file(folder / "data.gpkg", folder / "reaches.gpkg");
    const host::WorkspacePtr ws = host::gdal::OpenWorkspace((folder / "reaches.gpkg").string());
    a.project.FocusMap()->AddLayer(std::make_shared<host::FeatureLayer>(ws->OpenFeatureClass("streams"), "mine"));
    const std::string before = ReadText(folder / "reaches.gpkg");
    try {
        (void)report::WriteReport(a.project.App(), folder, {});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("is data of the map"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadText(folder / "reaches.gpkg"), before);
}

}  // namespace

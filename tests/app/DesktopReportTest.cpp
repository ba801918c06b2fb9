// File > Export Report in the desktop: the report folder is written with the
// window's own map, the reaches join the map drawn by their sediment, and the
// page shows the map and the tables when a browser draws it (headless
// Chromium, as a user would open it).

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QColor>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/ReachRenderer.h"
#include "app/ReportExport.h"
#include "core/clsExt.h"
#include "host/framework/Application.h"
#include "host/map/Map.h"
#include "host/map/RasterLayer.h"
#include "report/Report.h"
#include "tests/support/Fixtures.h"
#include "tests/app/DesktopFixture.h"
#include "tests/support/FileStorage.h"

namespace {

namespace fs = std::filesystem;
using desktop_test::Desktop;
using host::Value;

using test_support::ReadText;

std::string Chromium() {
    if (const char* c = std::getenv("KESTRUNE_CHROMIUM")) return c;
    for (const char* c : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (fs::exists(c)) return c;
    return {};
}

// Headless Chromium on the page: a screenshot, or the DOM after loading.
bool Browse(const std::string& chromium, const fs::path& page, const std::string& what, const fs::path& profile) {
    std::string command = "'" + chromium +
                          "' --headless --disable-gpu --no-first-run --disable-background-networking "
                          "--disable-component-update --disable-sync --hide-scrollbars --user-data-dir='" +
                          profile.string() + "'";
    if (::geteuid() == 0) command += " --no-sandbox";
    command += " " + what + " 'file://" + page.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// An analysed network as the set-up and the analysis leave it (fields written
// by hand), with a distance raster that takes every culvert south to the stream.
void Analyse(Desktop& d) {
    const auto ext = d.Window().Ext();
    const auto roads = d.LayerNamed("Roads"), culverts = d.LayerNamed("Culverts"), streams = d.LayerNamed("Streams");
    ext->SetRoadLayer(std::dynamic_pointer_cast<host::FeatureLayer>(roads));
    ext->SetCulvLayer(std::dynamic_pointer_cast<host::FeatureLayer>(culverts));
    ext->SetStreamLayer(std::dynamic_pointer_cast<host::FeatureLayer>(streams));
    test_support::AddFieldWithValues(roads->FeatureClass(), "CULV", host::FieldType::Integer, {Value(1), Value(2)});
    test_support::AddFieldWithValues(roads->FeatureClass(), "SEDPROD", host::FieldType::Double,
                                     {Value(2.0), Value(6.0)});
    test_support::AddFieldWithValues(culverts->FeatureClass(), "KTVID", host::FieldType::Integer, {Value(1), Value(2)});
    test_support::AddFieldWithValues(culverts->FeatureClass(), "REMCD", host::FieldType::Integer, {Value(0), Value(0)});
    test_support::AddFieldWithValues(culverts->FeatureClass(), "DELPOT", host::FieldType::Double,
                                     {Value(0.5), Value(0.5)});
    test_support::AddFieldWithValues(culverts->FeatureClass(), "SED", host::FieldType::Double, {Value(1.0), Value(3.0)});
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < 20; ++r) rows.push_back(std::vector<double>(20, (19 - r) * 10.0));
    ext->SetDistToStreamsLayer(std::make_shared<host::RasterLayer>(test_support::MakeDem(rows, 0, 200, 10, -9999.0),
                                                                   "Distance to streams"));
    ext->SetIsAnalyzed(true);
    d.Window().AfterEvent();
}

TEST(DesktopReport, ExportWritesTheReportAndTheBrowserShowsMapAndTables) {
    test_support::TempDir dir;
    test_support::ProjectOptions o;
    o.Roads = {"20 120, 80 120", "110 150, 170 150"};
    o.Culverts = {"80 120", "170 150"};
    o.Streams = {"0 5, 200 5"};
    o.Crs = "EPSG:32610";
    o.Storage = test_support::FileStorage();
    const std::string project = desktop_test::WriteProject(dir, o);
    Desktop d;
    ASSERT_TRUE(d.Window().OpenProject(QString::fromStdString(project)));

    // The menu item is there; before an analysis it says why it cannot write.
    bool listed = false;
    for (QAction* menu : d.Window().menuBar()->actions())
        for (QAction* a : menu->menu() ? menu->menu()->actions() : QList<QAction*>{})
            listed = listed || a->text() == "Export &Report...";
    EXPECT_TRUE(listed);
    const fs::path out = dir.Path() / "report";
    EXPECT_FALSE(app::ExportReportTo(d.Window(), QString::fromStdString(out.string())));
    EXPECT_NE(Desktop::Text(d.Messages()).find("not been analysed"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));

    Analyse(d);
    const auto map = d.Window().App().GetDocument()->GetMap();
    host::Envelope full = map->FullExtent();
    full.Expand(1.04, 1.04, true);
    map->SetExtent(full);
    d.Window().AfterEvent();
    ASSERT_TRUE(app::ExportReportTo(d.Window(), QString::fromStdString(out.string())))
        << Desktop::Text(d.Messages());
    for (const char* f : report::kReportFiles) EXPECT_TRUE(fs::exists(out / f)) << f;
    const auto reaches = d.LayerNamed(report::kReachLayerName);
    ASSERT_NE(reaches, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<app::ReachRenderer>(reaches->Renderer()), nullptr);
    // Exporting again replaces the files and the layer.
    ASSERT_TRUE(app::ExportReportTo(d.Window(), QString::fromStdString(out.string())));
    int reachLayers = 0;
    for (int i = 0; i < map->LayerCount(); ++i) reachLayers += map->Layer(i)->Name() == report::kReachLayerName;
    EXPECT_EQ(reachLayers, 1);
    const std::string page = ReadText(out / "report.html");
    EXPECT_NE(page.find("data:image/png;base64,"), std::string::npos);

    const std::string chromium = Chromium();
    if (chromium.empty()) GTEST_SKIP() << "no chromium here (scripts/install-deps.sh installs it)";
    const test_support::TempDir profile;
    const fs::path shot = dir.Path() / "page.png", dom = dir.Path() / "dom.html";
    ASSERT_TRUE(Browse(chromium, out / "report.html", "--window-size=1200,2400 --screenshot='" + shot.string() + "'",
                       profile.Path()));
    ASSERT_TRUE(Browse(chromium, out / "report.html", "--dump-dom > '" + dom.string() + "'", profile.Path()));
    const std::string text = ReadText(dom);
    for (const char* heading : {">Map</h2>", ">Totals</h2>", ">Culverts delivering most</h2>",
                                ">Reaches receiving most</h2>", ">Culvert sediment</h2>", ">Relief culverts</h2>",
                                ">Spacing check</h2>", ">Inputs</h2>"})
        EXPECT_NE(text.find(heading), std::string::npos) << heading;
    EXPECT_NE(text.find("<img class=\"map\""), std::string::npos);

    // Not blank: the map under its heading is in colour, the page around it is not empty.
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    int colourful = 0, inked = 0, mapPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            const bool isMapRow = y > 120 && y < 700;
            if (isMapRow) ++mapPixels;
            if (isMapRow && spread > 30) ++colourful;
            if (!isMapRow && c.lightness() < 200) ++inked;
        }
    }
    EXPECT_GT(colourful, mapPixels / 5) << "the map is not drawn";
    EXPECT_GT(inked, 2000) << "no text or tables";
}

}  // namespace

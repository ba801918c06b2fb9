// The desktop as a GIS user reads it: the culverts' sediment classes and the
// legend (on the map and in the layers panel), the scale bar and north arrow
// in the exported picture, sediment with three decimals and its unit in the
// table and the identify results, identify hitting what is drawn and
// highlighting what it lists, the map units in the status bar, the Kestrune
// toolbar at 1280 pixels, and the program's options.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "app/AttributeTable.h"
#include "app/FieldFormat.h"
#include "app/LayersPanel.h"
#include "app/Legend.h"
#include "app/MapCanvas.h"
#include "app/MapDecorations.h"
#include "app/QtScreenDisplay.h"
#include "app/SedRenderer.h"
#include "app/StandardTools.h"
#include "core/clsExt.h"
#include "host/map/Map.h"
#include "tests/app/DesktopFixture.h"

namespace {

using desktop_test::Desktop;

// --- the classes, on their own ------------------------------------------------------

TEST(SedRenderer, NothingDeliveredAndOffTheNetworkAreDrawnApartAndNamedInTheLegend) {
    host::Workspace ws;
    auto culverts = test_support::AddPointClass(
        ws, "culverts", {"0 0", "1 0", "2 0", "3 0", "4 0", "5 0", "6 0", "7 0", "8 0", "9 0"});
    test_support::AddFieldWithValues(culverts, "KTVID", host::FieldType::Integer,
                                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 0});
    test_support::AddFieldWithValues(culverts, "SED", host::FieldType::Double,
                                     {0.0, 0.0, 0.0, 0.5, 1.0, 2.0, 40.0, 41.0, 250.0, 0.0});
    const app::SedRenderer renderer("SED", app::ReadCulvertSediment(*culverts, "SED"),
                                    host::ClassMethod::NaturalBreaks, 4);
    EXPECT_EQ(renderer.Sediment().OffNetwork, 1);
    EXPECT_EQ(renderer.Sediment().Values.size(), 9u) << "the culvert off the network is not classed";
    const auto& classes = renderer.Classes();
    ASSERT_EQ(classes.size(), 4u) << "0, then 0.5-2, 40-41, 250: four with the class of 0";
    EXPECT_TRUE(classes[0].Bin.zero);
    EXPECT_EQ(classes[0].Count, 3);
    EXPECT_EQ(classes[1].Count, 3);
    EXPECT_EQ(classes[2].Count, 2);
    EXPECT_EQ(classes[3].Count, 1);

    const auto symbolOf = [&](host::OID id) { return renderer.SymbolFor(*culverts->GetFeature(id)); };
    EXPECT_EQ(symbolOf(1), classes[0].Symbol);
    EXPECT_NE(classes[0].Symbol, classes[1].Symbol) << "nothing looks unlike a little";
    EXPECT_EQ(symbolOf(4), classes[1].Symbol);
    EXPECT_EQ(symbolOf(9), classes[3].Symbol);
    EXPECT_GT(classes[3].Symbol.Size, classes[1].Symbol.Size);
    EXPECT_EQ(symbolOf(10), renderer.OffNetworkSymbol());
    EXPECT_EQ(renderer.OffNetworkSymbol().Style, host::MarkerStyle::Cross);

    host::Map map;
    auto layer = std::make_shared<host::FeatureLayer>(culverts, "Culverts");
    layer->SetRenderer(std::make_shared<app::SedRenderer>(renderer));
    map.AddLayer(layer);
    const app::Legend legend = app::BuildLegend(map, {});
    ASSERT_EQ(legend.Groups.size(), 1u);
    EXPECT_EQ(legend.Groups[0].Title, "SED (t/yr), natural breaks");
    std::vector<std::string> labels;
    for (const auto& e : legend.Groups[0].Entries) labels.push_back(e.Label);
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "0.000 t/yr  (3)", "0.500 \u2013 2.000 t/yr  (3)", "40.000 \u2013 41.000 t/yr  (2)",
                          "250.000 t/yr  (1)", "not on the network, KTVID 0  (1)"}));
}

TEST(FieldFormat, SedimentWithThreeDecimalsOtherNumbersWithoutNoise) {
    const struct {
        const char* field;
        host::Value value;
        const char* text;
    } cases[] = {
        {"SED", host::Value(12.3456), "12.346"},
        {"SED", host::Value(0.03704253569614971), "0.037"},
        {"SEDPROD", host::Value(-0.0001), "0.000"},
        {"SED", host::Value(int32_t{7}), "7.000"},
        {"DELPOT", host::Value(0.35000000000000003), "0.35"},
        {"ZFROM", host::Value(235.34737), "235.34737"},
        {"KTVID", host::Value(int32_t{42}), "42"},
        {"NAME", host::Value(std::string("Forest road 7")), "Forest road 7"},
        {"SED", host::Value(), "<null>"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::FieldText(c.field, c.value), c.text) << c.field;
    EXPECT_EQ(app::FieldHeader("SED"), "SED (t/yr)");
    EXPECT_EQ(app::FieldHeader("SEDPROD"), "SEDPROD (t/yr)");
    EXPECT_EQ(app::FieldHeader("DELPOT"), "DELPOT");
}

TEST(MapDecorations, TheScaleBarTakesARoundLengthInTheUnitThatReadsBest) {
    const struct {
        double res;
        host::Units units;
        int max;
        const char* label;
        double pixels;
    } cases[] = {
        {10.0, host::Units::Meters, 200, "2 km", 200},
        {10.0, host::Units::Meters, 130, "1 km", 100},
        {2.0, host::Units::Meters, 260, "500 m", 250},
        {0.01, host::Units::Meters, 150, "1 m", 100},
        {20.0, host::Units::Feet, 200, "2000 ft", 100},
        {100.0, host::Units::Feet, 200, "2 mi", 105.6},
        {0.001, host::Units::DecimalDegrees, 240, "0.2\u00B0", 200},
        {3.0, host::Units::Unknown, 100, "200 map units", 66.666666666666671},
    };
    for (const auto& c : cases) {
        const app::ScaleBarLength bar = app::ChooseScaleBar(c.res, c.units, c.max);
        EXPECT_EQ(bar.Label, c.label) << c.res << " " << app::UnitName(c.units);
        EXPECT_NEAR(bar.Pixels, c.pixels, 1e-6) << c.label;
        EXPECT_LE(bar.Pixels, c.max);
    }
    EXPECT_EQ(app::ChooseScaleBar(0.0, host::Units::Meters, 100).Pixels, 0.0);
}

// --- in the window ---------------------------------------------------------------------

int DarkPixels(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 30 && c.green() < 30 && c.blue() < 30) ++n;
        }
    return n;
}

int PixelsOf(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

class DesktopGisTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::ProjectOptions o;
        o.Roads = {"20 100, 70 100", "70 100, 120 100", "120 100, 170 100"};
        o.Culverts = {"170 100", "70 100", "120 100", "45 130", "150 60"};
        o.Streams = {"185 0, 185 200"};
        o.Crs = "EPSG:32610";
        m_path = desktop_test::WriteProject(m_dir, o);
        m_desktop = std::make_unique<Desktop>();
        ASSERT_TRUE(W().OpenProject(QString::fromStdString(m_path)));
        // As after an analysis: one culvert receives nothing, one is not on the network.
        culverts = m_desktop->LayerNamed("Culverts");
        ASSERT_NE(culverts, nullptr);
        test_support::AddFieldWithValues(culverts->FeatureClass(), "KTVID", host::FieldType::Integer,
                                         {1, 2, 3, 4, 0});
        test_support::AddFieldWithValues(culverts->FeatureClass(), "SED", host::FieldType::Double,
                                         {12.3456, 0.0, 3.25, 80.5, 0.0});
        W().Ext()->SetCulvLayer(culverts);
        W().Ext()->SetIsAnalyzed(true);
        W().AfterEvent();
    }
    app::MainWindow& W() { return m_desktop->Window(); }
    QAction* Action(const char* name) { return W().findChild<QAction*>(name); }
    std::shared_ptr<app::SedRenderer> Sed() {
        return std::dynamic_pointer_cast<app::SedRenderer>(culverts->Renderer());
    }

    test_support::TempDir m_dir;
    std::string m_path;
    std::unique_ptr<Desktop> m_desktop;
    std::shared_ptr<host::IFeatureLayer> culverts;
};

TEST_F(DesktopGisTest, EveryLayerHasItsLegendAndTheClassesFollowTheChosenMethod) {
    ASSERT_NE(Sed(), nullptr);
    EXPECT_EQ(Sed()->Method(), host::ClassMethod::Quantiles) << "the default, as in the styles of the results";
    QTreeWidgetItem* roads = W().Layers()->ItemOf(m_desktop->LayerNamed("Roads"));
    QTreeWidgetItem* culvertRow = W().Layers()->ItemOf(culverts);
    ASSERT_TRUE(roads && culvertRow);
    EXPECT_FALSE(roads->icon(0).isNull()) << "a layer of one symbol shows its swatch";
    EXPECT_EQ(roads->childCount(), 0);
    ASSERT_EQ(culvertRow->childCount(), static_cast<int>(Sed()->Classes().size()) + 1);
    EXPECT_EQ(culvertRow->child(0)->text(0).toStdString(), "0.000 t/yr  (1)");
    EXPECT_EQ(culvertRow->child(culvertRow->childCount() - 1)->text(0).toStdString(),
              "not on the network, KTVID 0  (1)");
    for (int i = 0; i < culvertRow->childCount(); ++i) {
        EXPECT_FALSE(culvertRow->child(i)->icon(0).isNull());
        EXPECT_FALSE(culvertRow->child(i)->flags() & Qt::ItemIsSelectable) << "a legend row is not a layer";
    }
    bool demRamp = false;
    for (const auto& g : W().Canvas()->GetLegend().Groups) {
        if (g.Name == "DEM")
            demRamp = g.Entries.size() == 1 && g.Entries[0].Kind == app::LegendEntry::Swatch::RasterRamp &&
                      g.Entries[0].Label.find("\u2013") != std::string::npos;
    }
    EXPECT_TRUE(demRamp) << "the DEM's ramp from its lowest to its highest value";

    QAction* jenks = Action("ClassesNaturalBreaks");
    ASSERT_NE(jenks, nullptr);
    jenks->trigger();
    ASSERT_NE(Sed(), nullptr);
    EXPECT_EQ(Sed()->Method(), host::ClassMethod::NaturalBreaks);
    EXPECT_TRUE(jenks->isChecked());
    EXPECT_FALSE(Action("ClassesQuantiles")->isChecked());
    const app::LegendGroup* group = W().Canvas()->GetLegend().Find(culverts.get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Title, "SED (t/yr), natural breaks");
    EXPECT_EQ(W().Layers()->ItemOf(culverts)->childCount(), static_cast<int>(group->Entries.size()));
}

TEST_F(DesktopGisTest, TableAndIdentifyShowSedimentWithThreeDecimalsAndTheUnit) {
    W().OpenAttributeTable(culverts);
    app::FeatureTableModel* model = W().Table()->Model();
    int sed = -1;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == "SED (t/yr)") sed = c;
    }
    ASSERT_GE(sed, 0) << "the unit in the header";
    EXPECT_EQ(model->data(model->index(0, sed), Qt::DisplayRole).toString().toStdString(), "12.346");
    EXPECT_EQ(model->data(model->index(0, sed), Qt::ToolTipRole).toString().toStdString(), "12.3456");

    // The click falls on the rim of the largest marker, not on its centre.
    W().RunCommand(app::kIdentifyToolProgID);
    const QPoint centre = m_desktop->PixelOf(45, 130);
    const double radius = Sed()->SymbolFor(*culverts->FeatureClass()->GetFeature(4)).Size * 96.0 / 72.0 / 2.0;
    ASSERT_GT(radius, 6.0);
    const QPoint rim = centre + QPoint(static_cast<int>(radius) + 2, 0);
    QTest::mouseMove(W().Canvas(), rim);
    QTest::mouseClick(W().Canvas(), Qt::LeftButton, Qt::NoModifier, rim);
    QCoreApplication::processEvents();
    QTreeWidget* results = W().IdentifyResults();
    ASSERT_GE(results->topLevelItemCount(), 1);
    QTreeWidgetItem* first = results->topLevelItem(0);
    EXPECT_EQ(first->text(0).toStdString(), "Culverts");
    EXPECT_TRUE(first->text(1).endsWith(" 4")) << first->text(1).toStdString();
    bool shown = false;
    for (int i = 0; i < first->childCount(); ++i) {
        if (first->child(i)->text(0) == "SED (t/yr)") shown = first->child(i)->text(1) == "80.500";
    }
    EXPECT_TRUE(shown);

    // What it lists is highlighted on the map.
    ASSERT_EQ(W().Canvas()->Highlight().size(), 1u);
    EXPECT_EQ(W().Canvas()->Highlight()[0], host::Geometry(host::Point{45, 130}));
    EXPECT_GT(PixelsOf(W().Canvas()->Snapshot(), app::MapCanvas::kHighlightColor), 20);
    W().IdentifyResults()->parentWidget()->close();
    QCoreApplication::processEvents();
}

TEST_F(DesktopGisTest, IdentifyListsEveryFeatureUnderTheClickAndHighlightsTheOneChosen) {
    W().RunCommand(app::kIdentifyToolProgID);
    // The culvert at 70 100 sits on the ends of two road segments.
    m_desktop->ClickMap(70, 100);
    QTreeWidget* results = W().IdentifyResults();
    int culvert = -1, roads = 0;
    const int n = results->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        const QTreeWidgetItem* item = results->topLevelItem(i);
        if (item->text(0) == "Culverts" && item->text(1).endsWith(" 2")) culvert = i;
        if (item->text(0) == "Roads") ++roads;
    }
    ASSERT_GE(culvert, 0) << "the culvert";
    EXPECT_EQ(roads, 2) << "both segments meeting there";
    EXPECT_EQ(results->topLevelItem(n - 1)->text(0).toStdString(), "DEM") << "and the DEM cell";
    // The first one listed is highlighted until another is chosen.
    EXPECT_EQ(W().Canvas()->Highlight().size(), 1u);

    results->setCurrentItem(results->topLevelItem(culvert));
    ASSERT_EQ(W().Canvas()->Highlight().size(), 1u);
    EXPECT_EQ(W().Canvas()->Highlight()[0], host::Geometry(host::Point{70, 100})) << "the chosen culvert";
    for (int i = 0; i < n; ++i) {
        if (results->topLevelItem(i)->text(0) != "Roads") continue;
        results->setCurrentItem(results->topLevelItem(i)->child(0));  // a field row chooses its feature
        ASSERT_EQ(W().Canvas()->Highlight().size(), 1u);
        EXPECT_TRUE(std::holds_alternative<host::Polyline>(W().Canvas()->Highlight()[0]))
            << "the chosen road";
        break;
    }
    results->setCurrentItem(results->topLevelItem(n - 1));
    ASSERT_EQ(W().Canvas()->Highlight().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<host::Polyline>(W().Canvas()->Highlight()[0]))
        << "the DEM cell's outline";

    m_desktop->ClickMap(-3, 100);  // beside the DEM: nothing there
    EXPECT_EQ(results->topLevelItem(0)->text(0).toStdString(), "Nothing found here");
    EXPECT_TRUE(W().Canvas()->Highlight().empty());
}

TEST_F(DesktopGisTest, TheExportedMapHasTheLegendScaleBarAndNorthArrowAsTheViewMenuSays) {
    const QString with = QString::fromStdString(m_dir / "with.png");
    ASSERT_TRUE(W().ExportPng(with, QSize(600, 450)));
    const QImage a(with);
    const QRect scaleBar(0, 380, 300, 70), northArrow(520, 0, 80, 90);
    EXPECT_GT(DarkPixels(a, scaleBar), 50);
    EXPECT_GT(DarkPixels(a, northArrow), 30);

    Action("ViewScaleBar")->trigger();
    Action("ViewNorthArrow")->trigger();
    const QString without = QString::fromStdString(m_dir / "without.png");
    ASSERT_TRUE(W().ExportPng(without, QSize(600, 450)));
    const QImage b(without);
    EXPECT_EQ(DarkPixels(b, scaleBar), 0);
    EXPECT_EQ(DarkPixels(b, northArrow), 0);
    EXPECT_FALSE(W().Canvas()->Decorations().ShowScaleBar);
    EXPECT_TRUE(W().Canvas()->Decorations().ShowLegend);
}

TEST_F(DesktopGisTest, TheStatusBarShowsTheMapUnits) {
    EXPECT_EQ(W().UnitsText().toStdString(), "Map units: metres  (WGS 84 / UTM zone 10N)");
    auto* label = W().findChild<QLabel*>("MapUnits");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), W().UnitsText());
    QTest::mouseMove(W().Canvas(), m_desktop->PixelOf(100, 100));
    QCoreApplication::processEvents();
    auto* coords = W().findChild<QLabel*>("MapCoordinates");
    ASSERT_NE(coords, nullptr);
    EXPECT_TRUE(coords->text().endsWith(" m")) << coords->text().toStdString();
}

TEST_F(DesktopGisTest, TheKestruneToolbarShowsEveryToolAt1280Pixels) {
    W().resize(1280, 800);
    QCoreApplication::processEvents();
    QToolBar* bar = W().KestruneToolBar();
    ASSERT_NE(bar, nullptr);
    for (auto* button : bar->findChildren<QToolButton*>("qt_toolbar_ext_button"))
        EXPECT_FALSE(button->isVisible()) << "tools hidden behind the overflow arrow";
    int tools = 0;
    for (QAction* action : bar->actions()) {
        if (action->isSeparator()) continue;
        QWidget* widget = bar->widgetForAction(action);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->isVisible()) << action->text().toStdString();
        EXPECT_LE(widget->geometry().right(), bar->width());
        ++tools;
    }
    EXPECT_EQ(tools, 11) << "the menu, eight tools, the sediment box and the connectivity command";
}

TEST(DesktopProgram, HelpListsEveryOptionAndAnythingElseIsAUsageError) {
    QProcess help;
    help.start(KESTRUNE_DESKTOP_EXE, {"--help"});
    ASSERT_TRUE(help.waitForFinished(60000));
    EXPECT_EQ(help.exitCode(), 0);
    const std::string out = help.readAllStandardOutput().toStdString();
    for (const char* option : {"--render", "--size", "--classes", "--help", "-platform"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
    EXPECT_TRUE(help.readAllStandardError().isEmpty());

    const struct {
        QStringList args;
        const char* says;
    } bad[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--size", "800x600"}, "--size is for the image of --render"},
        {{"--render", "p.ktp", "out.png", "--size", "800"}, "expected WxH"},
        {{"--classes", "equal"}, "expected natural-breaks or quantiles"},
        {{"a.ktp", "b.ktp"}, "one project at a time"},
        {{"--render", "p.ktp"}, "--render needs the project and the image"},
    };
    for (const auto& c : bad) {
        QProcess program;
        program.start(KESTRUNE_DESKTOP_EXE, c.args);
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitCode(), 2) << c.says;
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("usage: kestrune-desktop"), std::string::npos) << err;
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    }
}

}  // namespace

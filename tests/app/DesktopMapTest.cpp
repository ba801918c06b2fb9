// The map canvas and the screen display: drawing, the not-XOR overlay and
// redraws, zooming, selecting and identifying with the standard tools, the
// attribute table, the layers panel, files, closing, and the headless render.

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QFileInfo>
#include <QProcess>
#include <fstream>
#include <sstream>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <set>

#include "app/AttributeTable.h"
#include "app/LayersPanel.h"
#include "app/MapCanvas.h"
#include "app/QtScreenDisplay.h"
#include "app/QtWindowSystem.h"
#include "app/StandardTools.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "host/gdal/GdalIO.h"
#include "host/map/Map.h"
#include "tests/app/DesktopFixture.h"

namespace {

using desktop_test::Desktop;

test_support::ProjectOptions Small() {
    test_support::ProjectOptions o;
    o.Roads = {"20 100, 70 100", "70 100, 120 100", "120 100, 170 100"};
    o.Culverts = {"170 100", "70 100"};
    o.Streams = {"185 0, 185 200"};
    return o;
}

int DistinctColours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

bool HasBluish(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > 200 && c.red() < 80 && c.green() < 160) return true;
        }
    return false;
}

class DesktopMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = desktop_test::WriteProject(m_dir, Small());
        m_desktop = std::make_unique<Desktop>();
        ASSERT_TRUE(W().OpenProject(QString::fromStdString(m_path)));
    }
    app::MainWindow& W() { return m_desktop->Window(); }
    std::shared_ptr<host::Map> Map() { return W().App().GetDocument()->GetMap(); }

    test_support::TempDir m_dir;
    std::string m_path;
    std::unique_ptr<Desktop> m_desktop;
};

TEST_F(DesktopMapTest, RendersThePictureOfTheProjectAndTheProgramDoesTheSame) {
    const QString png = QString::fromStdString(m_dir / "map.png");
    ASSERT_TRUE(W().ExportPng(png, QSize(400, 300)));
    QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(400, 300));
    EXPECT_GT(DistinctColours(image), 20) << "shaded relief, roads and culverts";
    EXPECT_TRUE(HasBluish(image)) << "the streams are drawn blue";

    const QString out = QString::fromStdString(m_dir / "render.png");
    QProcess program;
    program.start(KESTRUNE_DESKTOP_EXE,
                  {"--render", QString::fromStdString(m_path), out, "--size", "320x240"});
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    QImage rendered(out);
    ASSERT_FALSE(rendered.isNull());
    EXPECT_EQ(rendered.size(), QSize(320, 240));
    EXPECT_GT(DistinctColours(rendered), 20);
}

// A batch user sees a failure: a project with a layer that cannot be opened
// renders nothing and exits non-zero; an unknown option is a usage error, not
// a window.
TEST_F(DesktopMapTest, TheProgramFailsOnAMissingLayerAndOnUnknownOptions) {
    std::string text;
    {
        std::ifstream in(m_path);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    const std::string broken = m_dir / "broken.ktp";
    const size_t at = text.find("\"layers\": [");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 11, R"({"kind": "raster", "name": "Gone", "source": {"path": "gone.tif"}},)");
    std::ofstream(broken) << text;
    const auto run = [](const QStringList& args) {
        QProcess program;
        program.start(KESTRUNE_DESKTOP_EXE, args);
        EXPECT_TRUE(program.waitForFinished(120000));
        return std::make_pair(program.exitCode(), program.readAllStandardError().toStdString());
    };
    const QString out = QString::fromStdString(m_dir / "broken.png");
    const auto [status, err] = run({"--render", QString::fromStdString(broken), out});
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("\"Gone\" could not be opened"), std::string::npos) << err;
    EXPECT_FALSE(QFileInfo::exists(out));
    const auto [usage, says] = run({"--bogus"});
    EXPECT_EQ(usage, 2);
    EXPECT_NE(says.find("unknown option --bogus"), std::string::npos) << says;
}

TEST_F(DesktopMapTest, NotXorDrawingTogglesAndARedrawRemovesItAndTellsTheTool) {
    auto display = W().Display();
    (void)W().Canvas()->Snapshot();  // no redraw pending
    const QImage clean = display->Screen().copy();
    const host::Point p = display->Transformation().ToMapPoint(50, 50);
    auto marker = [&] {
        display->StartDrawing(display->hDC(), host::kNoScreenCache);
        display->SetSymbol(host::Symbol::Marker({0, 0, 0}, 8.0, host::RasterOp::NotXOrPen));
        display->DrawPoint(p);
        display->FinishDrawing();
    };
    marker();
    EXPECT_NE(display->Screen(), clean);
    marker();
    EXPECT_EQ(display->Screen(), clean) << "the second drawing restores the pixels";

    int redraws = 0;
    host::ScopedConnection redrawn = display->Redrawn.connect([&] { ++redraws; });
    marker();
    const host::Envelope area(p.X - 1, p.Y - 1, p.X + 1, p.Y + 1);
    display->Invalidate(&area, true, host::kAllScreenCaches);
    EXPECT_TRUE(display->RedrawPending());
    EXPECT_EQ(redraws, 0) << "the redraw waits for UpdateWindow";
    display->UpdateWindow();
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(display->Screen(), clean) << "the redraw paints over the marker";
    redrawn.disconnect();

    EXPECT_THROW(display->DrawPoint(p), host::HostError) << "outside StartDrawing";
}

TEST_F(DesktopMapTest, WheelZoomsAboutTheMouseAndFullExtentShowsEverything) {
    auto& t = W().Display()->Transformation();
    const QPoint at(200, 150);
    const host::Point before = t.ToMapPoint(at.x(), at.y());
    const double res = t.Resolution();
    QWheelEvent wheel(QPointF(at), W().Canvas()->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(W().Canvas(), &wheel);
    EXPECT_NEAR(t.Resolution(), res / 1.25, res * 1e-6);
    const host::Point after = t.ToMapPoint(at.x(), at.y());
    EXPECT_NEAR(after.X, before.X, t.Resolution());
    EXPECT_NEAR(after.Y, before.Y, t.Resolution());

    W().RunCommand(app::kFullExtentProgID);
    const host::Envelope shown = Map()->Extent();
    const host::Envelope full = Map()->FullExtent();
    EXPECT_LE(shown.XMin(), full.XMin());
    EXPECT_GE(shown.XMax(), full.XMax());
}

TEST_F(DesktopMapTest, SelectByBoxAndIdentifyAndTheTableFollows) {
    auto roads = m_desktop->LayerNamed("Roads");
    ASSERT_NE(roads, nullptr);
    W().OpenAttributeTable(roads);
    ASSERT_EQ(W().Table()->Model()->rowCount(), 3);

    W().RunCommand(app::kSelectToolProgID);
    auto* canvas = W().Canvas();
    const QPoint a = m_desktop->PixelOf(60, 120), b = m_desktop->PixelOf(130, 80);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, a);
    QTest::mouseMove(canvas, (a + b) / 2);
    QTest::mouseMove(canvas, b);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, b);
    QCoreApplication::processEvents();
    // The box meets all three segments' ends or insides between x 60 and 130.
    EXPECT_EQ(roads->FeatureSelection()->Count(), 3);
    EXPECT_EQ(W().Table()->View()->selectionModel()->selectedRows().size(), 3);

    m_desktop->ClickMap(95, 100);
    ASSERT_EQ(roads->FeatureSelection()->Count(), 1) << "a click takes the one feature under it";
    EXPECT_EQ(*roads->FeatureSelection()->Ids().begin(), 2);
    EXPECT_EQ(W().Table()->View()->selectionModel()->selectedRows().size(), 1);

    W().RunCommand(app::kIdentifyToolProgID);
    m_desktop->ClickMap(95, 100);
    QTreeWidget* results = W().IdentifyResults();
    ASSERT_GE(results->topLevelItemCount(), 2) << "the road and the DEM cell";
    EXPECT_EQ(results->topLevelItem(0)->text(0).toStdString(), "Roads");
    EXPECT_TRUE(results->topLevelItem(0)->text(1).contains("2"));
}

TEST_F(DesktopMapTest, LayersPanelAddsMovesHidesAndKeepsTheAnalysisState) {
    // A second source with two layers, added by name.
    host::Workspace ws;
    auto a = test_support::AddLineClass(ws, "trails", {"0 0, 50 50"});
    auto b = test_support::AddPointClass(ws, "springs", {"10 10"});
    const std::string extra = m_dir / "extra.gpkg";
    host::gdal::WriteNewDataSource(extra, {a, b});
    const auto added = W().AddDataFile(QString::fromStdString(extra), {"trails", "springs"});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(Map()->LayerCount(), 6);
    EXPECT_EQ(W().Layers()->Tree()->topLevelItemCount(), 6);
    EXPECT_EQ(Map()->Layer(0)->Name(), "trails");

    auto ext = W().Ext();
    ext->SetRoadLayer(m_desktop->LayerNamed("Roads"));
    ext->SetIsStarted(true);
    W().MoveLayer(Map()->Layer(0), 1);
    EXPECT_EQ(Map()->Layer(1)->Name(), "trails");
    EXPECT_TRUE(ext->IsStarted()) << "moving a layer is not removing it";

    QTreeWidgetItem* item = W().Layers()->ItemOf(Map()->Layer(1));
    ASSERT_NE(item, nullptr);
    item->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(Map()->Layer(1)->Visible());
    EXPECT_TRUE(W().IsModified());
    EXPECT_TRUE(W().isWindowModified());
}

TEST_F(DesktopMapTest, ClosingWithUnsavedChangesAsksAndSavingClearsTheMark) {
    W().SetLayerVisible(Map()->Layer(0), false);
    ASSERT_TRUE(W().IsModified());
    m_desktop->Answers = {host::MsgResult::Cancel};
    EXPECT_FALSE(W().close());
    EXPECT_TRUE(W().isVisible());
    EXPECT_EQ(m_desktop->Messages().back().Text, "Save changes to demo?");

    const QString saved = QString::fromStdString(m_dir / "saved.ktp");
    ASSERT_TRUE(W().SaveProject(saved));
    EXPECT_FALSE(W().IsModified());
    EXPECT_TRUE(W().windowTitle().startsWith("saved"));
    const size_t asked = m_desktop->Messages().size();
    EXPECT_TRUE(W().close());
    EXPECT_EQ(m_desktop->Messages().size(), asked) << "nothing to ask";

    // The saved project opens again with the layer hidden.
    Desktop again;
    ASSERT_TRUE(again.Window().OpenProject(saved));
    EXPECT_FALSE(again.Window().App().GetDocument()->GetMap()->Layer(0)->Visible());
}

// Project files are .ktp, as the command line and the demo write them: Save As
// offers them and adds the extension to a name without one; Open offers them
// and still the older .kestrune, which opens as before.
TEST_F(DesktopMapTest, ProjectFilesAreKtp) {
    const auto fileAction = [&](const QString& text) -> QAction* {
        for (QAction* a : W().findChildren<QAction*>())
            if (a->text() == text) return a;
        return nullptr;
    };
    // Answers the file dialog the action opens with the name, after noting its filters.
    const auto answer = [&](QAction* action, const std::string& name) {
        QStringList filters;
        QTimer::singleShot(0, &W(), [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            filters = dialog->nameFilters();
            dialog->selectFile(QString::fromStdString(name));
            static_cast<QDialog*>(dialog)->accept();
        });
        action->trigger();
        QCoreApplication::processEvents();
        return filters;
    };
    const int layers = Map()->LayerCount();
    QAction* saveAs = fileAction("Save &As...");
    ASSERT_TRUE(saveAs);
    const QStringList saveFilters = answer(saveAs, m_dir / "plan");
    ASSERT_FALSE(saveFilters.isEmpty());
    EXPECT_EQ(saveFilters.front(), "Kestrune projects (*.ktp)");
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / "plan.ktp"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "plan"));
    EXPECT_TRUE(W().windowTitle().startsWith("plan"));

    std::filesystem::copy_file(m_dir.Path() / "plan.ktp", m_dir.Path() / "older.kestrune");
    QAction* open = fileAction("&Open Project...");
    ASSERT_TRUE(open);
    const QStringList openFilters = answer(open, m_dir / "older.kestrune");
    ASSERT_FALSE(openFilters.isEmpty());
    EXPECT_TRUE(openFilters.front().contains("*.ktp")) << openFilters.front().toStdString();
    EXPECT_TRUE(openFilters.front().contains("*.kestrune")) << openFilters.front().toStdString();
    EXPECT_TRUE(W().windowTitle().startsWith("older"));
    EXPECT_EQ(Map()->LayerCount(), layers);
}

}  // namespace

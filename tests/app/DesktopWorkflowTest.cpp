// The whole workflow with the mouse: open a project, Start through the menu
// with the layer wizard driven by clicks, road and flow set-up and analysis
// through the menu, a culvert placed by a click on the canvas and undone with
// Ctrl+Z, the junction dialog decided by selecting on the canvas, and a
// removed layer disabling the commands.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/LayersPanel.h"
#include "app/MapCanvas.h"
#include "app/PlanPanel.h"
#include "app/ProgressDialog.h"
#include "app/QtWindowSystem.h"
#include "core/clsExt.h"
#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/framework/qt/FormView.h"
#include "setup/frmChildDec.h"
#include "setup/qt/frmChildDecView.h"
#include "setup/qt/frmGradeNameView.h"
#include "setup/qt/frmSetDataView.h"
#include "tests/app/DesktopFixture.h"
#include "tests/support/FileStorage.h"
#include "tools/clsSedBox.h"
#include "tools/qt/frmGradeFieldView.h"

namespace {

using desktop_test::CountOf;
using desktop_test::Desktop;
using desktop_test::SumOf;

constexpr const char* kStart = "Kestrune.clsStart";
constexpr const char* kStop = "Kestrune.clsStop";
constexpr const char* kRoadSetUp = "Kestrune.clsSetUpRoad";
constexpr const char* kFlowSetUp = "Kestrune.clsSetUpFlow";
constexpr const char* kAnalyze = "Kestrune.clsRunAnalysis";
constexpr const char* kAddCulvert = "Kestrune.clsCrtCulv";
constexpr const char* kSegGrade = "Kestrune.clsSegGrade";

// The wizard, page by page: the first fitting layer to each role, then Next
// (Finish on the last page).
void DriveWizard(QWidget* modal) {
    auto* view = dynamic_cast<qtviews::frmSetDataView*>(modal);
    ASSERT_NE(view, nullptr) << "the layer wizard's view is not the modal window";
    for (int page = 0; page < 4; ++page) {
        ASSERT_GT(view->lsbAvailable->count(), 0) << "page " << page;
        view->lsbAvailable->setCurrentRow(0);
        view->btnAdd->click();
        view->btnNext->click();
    }
}

// The grade dialog: a new field, then OK.
void DriveGradeName(QWidget* modal) {
    auto* view = dynamic_cast<qtviews::frmGradeNameView*>(modal);
    ASSERT_NE(view, nullptr) << "the grade dialog's view is not the modal window";
    view->optCreate->click();
    EXPECT_TRUE(view->tboName->isEnabled());
    EXPECT_FALSE(view->cboFields->isEnabled());
    EXPECT_EQ(view->tboName->text().toStdString(), "KTVGrade");
    view->cmdOK->click();
}

class DesktopWorkflowTest : public ::testing::Test {
protected:
    void Open(const test_support::ProjectOptions& options) {
        m_path = desktop_test::WriteProject(m_dir, options);
        m_desktop = std::make_unique<Desktop>();
        ASSERT_TRUE(W().OpenProject(QString::fromStdString(m_path)));
        for (const char* id : {kStart, kRoadSetUp, kFlowSetUp, kAnalyze}) {
            ASSERT_TRUE(W().ActionFor(id)) << id << " has no action";
        }
    }
    app::MainWindow& W() { return m_desktop->Window(); }
    std::shared_ptr<clsExt> Ext() { return W().Ext(); }

    void StartAndSetUpRoads() {
        m_desktop->Trigger(kStart, DriveWizard);
        ASSERT_TRUE(Ext()->IsStarted()) << Desktop::Text(m_desktop->Messages());
        ASSERT_EQ(Ext()->RoadLayer()->Name(), "Roads");
        ASSERT_EQ(Ext()->DemLayer()->Name(), "DEM");
        EXPECT_TRUE(W().ActionFor(kRoadSetUp)->isEnabled());
        EXPECT_FALSE(W().ActionFor(kStart)->isEnabled());

        m_desktop->Trigger(kRoadSetUp, DriveGradeName);
        ASSERT_TRUE(Ext()->IsSetUp()) << Desktop::Text(m_desktop->Messages());
        EXPECT_EQ(Ext()->GradeName(), "KTVGrade");
    }

    test_support::TempDir m_dir;
    std::string m_path;
    std::unique_ptr<Desktop> m_desktop;
};

test_support::ProjectOptions Chain() {
    test_support::ProjectOptions o;
    // Three segments running east, downhill on the default DEM.
    o.Roads = {"20 100, 70 100", "70 100, 120 100", "120 100, 170 100"};
    o.Culverts = {"170 100"};
    o.Streams = {"185 0, 185 200"};
    o.Crs = "EPSG:32610";
    o.Storage = test_support::FileStorage();
    return o;
}

TEST_F(DesktopWorkflowTest, WholeWorkflowThroughMenuCanvasAndUndo) {
    Open(Chain());
    if (HasFatalFailure() || IsSkipped()) return;
    StartAndSetUpRoads();
    if (HasFatalFailure()) return;

    m_desktop->Trigger(kFlowSetUp);
    ASSERT_TRUE(Ext()->HasTopology()) << Desktop::Text(m_desktop->Messages());
    ASSERT_TRUE(W().ActionFor(kAnalyze)->isEnabled());
    m_desktop->Trigger(kAnalyze);
    ASSERT_TRUE(Ext()->IsAnalyzed()) << Desktop::Text(m_desktop->Messages());

    // The total-sediment box shows the total over the culverts, and the map
    // draws the culverts by it with a legend.
    ASSERT_NE(W().SedBox(), nullptr);
    auto culverts = Ext()->CulvLayer()->FeatureClass();
    EXPECT_EQ(W().SedBox()->text().toStdString(), clsSedBox::FormatAmount(SumOf(culverts, "SED")));
    EXPECT_TRUE(W().SedBox()->isEnabled());
    EXPECT_FALSE(W().Canvas()->GetLegend().Empty());

    // A culvert placed with a click in the middle of a segment.
    ASSERT_TRUE(W().ActionFor(kAddCulvert)->isEnabled());
    W().ActionFor(kAddCulvert)->trigger();
    ASSERT_TRUE(W().ActionFor(kAddCulvert)->isChecked());
    const int before = CountOf(culverts);
    const std::string totalBefore = W().SedBox()->text().toStdString();
    m_desktop->ClickMap(95, 100);
    ASSERT_EQ(CountOf(culverts), before + 1) << Desktop::Text(m_desktop->Messages());
    EXPECT_EQ(W().SedBox()->text().toStdString(), clsSedBox::FormatAmount(SumOf(culverts, "SED")));

    // Ctrl+Z takes it back, and the box follows the data again.
    ASSERT_TRUE(W().UndoAction()->isEnabled());
    // The keys go to the window the user works in.
    W().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
    QTest::keyClick(W().Canvas(), Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(CountOf(culverts), before);
    EXPECT_EQ(W().SedBox()->text().toStdString(), clsSedBox::FormatAmount(SumOf(culverts, "SED")));
    EXPECT_EQ(W().SedBox()->text().toStdString(), totalBefore);
    // Ctrl+Y puts it back.
    QTest::keyClick(W().Canvas(), Qt::Key_Y, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(CountOf(culverts), before + 1);

    // Choosing another tool ends the culvert tool's edit session (saved).
    W().ActionFor(app::kPanToolProgID)->trigger();
    EXPECT_FALSE(Ext()->RoadLayer()->FeatureClass()->GetWorkspace()->IsBeingEdited());
    EXPECT_TRUE(W().IsModified());
    EXPECT_TRUE(W().windowTitle().contains("demo"));
}

// Editor > Start Editing first: the add culvert tool works in that session,
// a refused click leaves nothing to undo, and choosing another tool leaves
// the session open with the placement still to undo.
TEST_F(DesktopWorkflowTest, CulvertToolsWorkInAnEditSessionStartedFirst) {
    Open(Chain());
    if (HasFatalFailure()) return;
    StartAndSetUpRoads();
    if (HasFatalFailure()) return;
    m_desktop->Trigger(kFlowSetUp);
    m_desktop->Trigger(kAnalyze);
    ASSERT_TRUE(Ext()->IsAnalyzed()) << Desktop::Text(m_desktop->Messages());
    auto culverts = Ext()->CulvLayer()->FeatureClass();
    host::Workspace* ws = Ext()->RoadLayer()->FeatureClass()->GetWorkspace();

    W().StartEditing();
    ASSERT_TRUE(ws->IsBeingEdited());
    W().ActionFor(kAddCulvert)->trigger();
    ASSERT_TRUE(W().ActionFor(kAddCulvert)->isChecked());
    const int before = CountOf(culverts);
    m_desktop->Messages().clear();
    m_desktop->ClickMap(20, 100);  // the head of the ditch
    ASSERT_EQ(m_desktop->Messages().size(), 1u);
    EXPECT_EQ(m_desktop->Messages()[0].Text, "debug message: can't add there");
    EXPECT_EQ(CountOf(culverts), before);
    EXPECT_FALSE(W().UndoAction()->isEnabled());

    m_desktop->ClickMap(95, 100);
    ASSERT_EQ(CountOf(culverts), before + 1) << Desktop::Text(m_desktop->Messages());
    W().ActionFor(app::kPanToolProgID)->trigger();
    EXPECT_TRUE(ws->IsBeingEdited());
    ASSERT_TRUE(W().UndoAction()->isEnabled());
    W().UndoAction()->trigger();
    EXPECT_EQ(CountOf(culverts), before);
    EXPECT_EQ(W().SedBox()->text().toStdString(), clsSedBox::FormatAmount(SumOf(culverts, "SED")));
}

TEST_F(DesktopWorkflowTest, TheProgressDialogFollowsTheLongStepsAndItsCancelStopsFlowSetUp) {
    Open(Chain());
    if (HasFatalFailure() || IsSkipped()) return;
    StartAndSetUpRoads();
    if (HasFatalFailure()) return;

    // The user presses Cancel while the existing culverts are placed.
    host::ProgressChannel& channel = W().App().Progress();
    std::vector<std::string> shown;
    bool pressed = false;
    host::ScopedConnection user = channel.Advanced.connect([&](const host::ProgressState& s) {
        QProgressDialog* dialog = W().Progress()->Dialog();
        if (!dialog) return;
        shown.push_back(dialog->labelText().toStdString());
        EXPECT_EQ(dialog->maximum(), s.Total);
        EXPECT_EQ(dialog->value(), s.Done);
        if (s.Note == "existing culverts") {
            for (auto* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == "Cancel") {
                    button->click();
                    pressed = true;
                }
            }
        }
    });
    auto roads = Ext()->RoadLayer()->FeatureClass();
    const int segments = CountOf(roads);
    m_desktop->Trigger(kFlowSetUp);
    ASSERT_TRUE(pressed) << "no progress dialog with a Cancel button";
    EXPECT_EQ(shown.front(), "Flow SetUp: network fields...");
    EXPECT_EQ(shown.back(), "Flow SetUp: existing culverts...");
    EXPECT_FALSE(Ext()->HasTopology());
    EXPECT_FALSE(roads->GetWorkspace()->IsBeingEdited());
    EXPECT_EQ(CountOf(roads), segments) << "the stream crossing's cut is gone";
    EXPECT_EQ(W().Progress()->Dialog(), nullptr) << "the dialog went with its step";
    EXPECT_TRUE(W().statusBar()->currentMessage().startsWith("Flow SetUp cancelled"));
    EXPECT_TRUE(W().ActionFor(kFlowSetUp)->isEnabled()) << "it can run again";

    user.disconnect();
    m_desktop->Trigger(kFlowSetUp);
    EXPECT_TRUE(Ext()->HasTopology()) << Desktop::Text(m_desktop->Messages());
}

TEST_F(DesktopWorkflowTest, SegmentGradeFormFloatsAndWritesTheTypedGrade) {
    Open(Chain());
    if (HasFatalFailure() || IsSkipped()) return;
    StartAndSetUpRoads();
    if (HasFatalFailure()) return;
    QAction* tool = W().ActionFor(kSegGrade);
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(tool->isEnabled());
    tool->trigger();

    qtviews::frmGradeFieldView* view = nullptr;
    for (auto* v : W().Windows().Views()) {
        if (auto* g = dynamic_cast<qtviews::frmGradeFieldView*>(v)) view = g;
    }
    ASSERT_NE(view, nullptr) << "the grade form is not shown";
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(view->isModal());
    EXPECT_TRUE(view->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(view->windowTitle().toStdString(), "Adjust Grade");

    auto roads = Ext()->RoadLayer()->FeatureClass();
    const int grade = roads->FindField("KTVGrade");
    ASSERT_GE(grade, 0);
    m_desktop->ClickMap(45, 100);
    const host::FeaturePtr first = roads->GetFeature(roads->Rows().begin()->first);
    const std::string shown = first->GetValue(grade).ToString();
    EXPECT_EQ(view->tboGradeField->text().toStdString(), shown);

    view->tboGradeField->selectAll();
    QTest::keyClicks(view->tboGradeField, "8");
    m_desktop->ClickMap(45, 100, Qt::RightButton);
    EXPECT_EQ(roads->GetFeature(first->GetOID())->GetValue(grade).ToInt32(), 8)
        << Desktop::Text(m_desktop->Messages());
    EXPECT_EQ(view->tboGradeField->text().toStdString(), "");

    W().ActionFor(app::kPanToolProgID)->trigger();
    EXPECT_TRUE(W().Windows().Views().empty()) << "the form closes with its tool";
}

TEST_F(DesktopWorkflowTest, JunctionDialogIsModelessAndDecidedBySelectingOnTheMap) {
    test_support::ProjectOptions o;
    // A segment whose lower end is the upper end of two segments.
    o.Roads = {"20 100, 70 100", "70 100, 120 140", "70 100, 120 60"};
    o.Culverts = {"120 140"};
    o.Streams = {"185 0, 185 200"};
    o.Crs = "EPSG:32610";
    o.Storage = test_support::FileStorage();
    Open(o);
    if (HasFatalFailure() || IsSkipped()) return;
    StartAndSetUpRoads();
    if (HasFatalFailure()) return;

    m_desktop->Trigger(kFlowSetUp);
    qtviews::frmChildDecView* view = nullptr;
    for (auto* v : W().Windows().Views()) {
        if (auto* d = dynamic_cast<qtviews::frmChildDecView*>(v)) view = d;
    }
    ASSERT_NE(view, nullptr) << "the junction dialog is not shown: " << Desktop::Text(m_desktop->Messages());
    EXPECT_FALSE(view->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the map stays usable";
    EXPECT_TRUE(view->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(view->windowTitle().toStdString(), "Set Up Road Intersections");
    ASSERT_EQ(view->lsbList1->count(), 1);
    EXPECT_FALSE(view->btnFinish->isEnabled());

    // The upstream segment is shown selected on the map.
    QTest::mouseClick(view->lsbList1->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->lsbList1->visualItemRect(view->lsbList1->item(0)).center());
    auto roads = Ext()->RoadLayer();
    EXPECT_EQ(roads->FeatureSelection()->Count(), 1);

    // The user selects the segment going north-east on the canvas and promotes it.
    W().ActionFor(app::kSelectToolProgID)->trigger();
    m_desktop->ClickMap(95, 120);
    ASSERT_EQ(roads->FeatureSelection()->Count(), 1);
    const host::OID chosen = *roads->FeatureSelection()->Ids().begin();
    const int ktvid = roads->FeatureClass()->FindField("KTVID");
    const std::string chosenId = roads->FeatureClass()->GetFeature(chosen)->GetValue(ktvid).ToString();
    view->btnIn->click();
    EXPECT_EQ(view->lsbList2->item(0)->text().toStdString(), chosenId);
    ASSERT_TRUE(view->btnFinish->isEnabled());
    view->btnFinish->click();
    QCoreApplication::processEvents();

    EXPECT_TRUE(Ext()->HasTopology()) << Desktop::Text(m_desktop->Messages());
    EXPECT_TRUE(W().Windows().Views().empty());
    EXPECT_TRUE(W().ActionFor(kAnalyze)->isEnabled());
}

TEST_F(DesktopWorkflowTest, RemovingTheRoadLayerDisablesTheCommands) {
    Open(Chain());
    if (HasFatalFailure() || IsSkipped()) return;
    m_desktop->Trigger(kStart, DriveWizard);
    ASSERT_TRUE(Ext()->IsStarted());
    ASSERT_TRUE(W().ActionFor(kRoadSetUp)->isEnabled());
    ASSERT_TRUE(W().ActionFor(kStop)->isEnabled());

    // Through the layers panel, as the user would.
    W().Layers()->SetCurrentLayer(Ext()->RoadLayer());
    auto* remove = W().Layers()->findChild<QToolButton*>("RemoveLayer");
    ASSERT_NE(remove, nullptr);
    remove->click();
    QCoreApplication::processEvents();

    EXPECT_EQ(m_desktop->LayerNamed("Roads"), nullptr);
    EXPECT_FALSE(Ext()->IsStarted());
    EXPECT_FALSE(W().ActionFor(kRoadSetUp)->isEnabled());
    EXPECT_FALSE(W().ActionFor(kStop)->isEnabled());
    EXPECT_TRUE(W().ActionFor(kStart)->isEnabled());
    EXPECT_EQ(W().Layers()->Tree()->topLevelItemCount(), 3);
}

}  // namespace

// The Plan dock: Suggest plans in the background, a click on a suggestion
// zooms there and selects its segment, Apply places the checked ones with the
// add culvert tool's placement (the total is the planned one, and undo takes
// them back one by one), and Cancel stops a plan that is running.
TEST_F(DesktopWorkflowTest, PlanDockSuggestsAppliesAndCancels) {
    test_support::ProjectOptions o = Chain();
    o.Roads = {"20 100, 70 100", "70 100, 120 100", "120 100, 170 100", "95 160, 95 130, 120 100"};
    Open(o);
    if (HasFatalFailure() || IsSkipped()) return;
    StartAndSetUpRoads();
    if (HasFatalFailure()) return;
    m_desktop->Trigger(kFlowSetUp);
    m_desktop->Trigger(kAnalyze);
    ASSERT_TRUE(Ext()->IsAnalyzed()) << Desktop::Text(m_desktop->Messages());

    // Relief culverts deliver less than the culvert on the stream.
    const auto model = std::dynamic_pointer_cast<test_support::FixedSedimentModel>(
        W().App().FindExtensionByName(Ext()->SedModelName()));
    ASSERT_TRUE(model);
    model->DeliveryPotentialOf = [](const host::Point& p) { return p.X < 100 ? 0.1 : 0.3; };

    ASSERT_NE(W().PlanDock(), nullptr);
    W().PlanDock()->toggleViewAction()->trigger();
    EXPECT_TRUE(W().PlanDock()->isVisible());
    app::PlanPanel* panel = W().Plan();
    panel->Budget()->setValue(2);
    QSignalSpy finished(panel, &app::PlanPanel::Finished);
    panel->SuggestButton()->click();
    ASSERT_TRUE(finished.wait(20000));
    ASSERT_EQ(panel->Rows().size(), 2u) << panel->Status()->text().toStdString();
    EXPECT_EQ(panel->List()->topLevelItemCount(), 2);
    EXPECT_EQ(panel->CurveView()->Curve().size(), 3u);
    EXPECT_LT(panel->CurveView()->Curve()[2], panel->CurveView()->Curve()[0]);

    // A click on the first suggestion: the map shows it, its segment is selected.
    W().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&W()));
    Ext()->RoadLayer()->ClearSelection();
    QTreeWidgetItem* first = panel->List()->topLevelItem(0);
    panel->List()->scrollToItem(first);
    QTest::qWait(20);
    ASSERT_FALSE(panel->List()->visualItemRect(first).isEmpty());
    QTest::mouseClick(panel->List()->viewport(), Qt::LeftButton, {},
                      QPoint(60, panel->List()->visualItemRect(first).center().y()));
    const plan::PlanRow row = panel->Rows().front();
    const host::Envelope shown = W().App().GetDocument()->GetMap()->Extent();
    EXPECT_TRUE(shown.Contains(row.At));
    EXPECT_LT(shown.Width(), 1000.0);
    EXPECT_EQ(Ext()->RoadLayer()->FeatureSelection()->Count(), 1);
    ASSERT_NE(panel->Marker(), nullptr) << panel->Status()->text().toStdString();
    EXPECT_TRUE(panel->Marker()->isVisible());
    EXPECT_EQ(panel->Marker()->Place(), std::optional<host::Point>(row.At)) << "the place is ringed on the map";

    // Apply the checked ones: each one an undo step.
    auto culverts = Ext()->CulvLayer()->FeatureClass();
    const int before = CountOf(culverts);
    const double planned = panel->CheckedPrediction();
    EXPECT_NEAR(planned, row.TotalAfter + (panel->Rows()[1].TotalAfter - row.TotalAfter), 1e-9 * planned);
    panel->ApplyButton()->click();
    EXPECT_EQ(CountOf(culverts), before + 2) << panel->Status()->text().toStdString();
    EXPECT_NEAR(SumOf(culverts, "SED"), planned, 1e-9 * planned);
    EXPECT_EQ(W().SedBox()->text().toStdString(), clsSedBox::FormatAmount(SumOf(culverts, "SED")));
    EXPECT_TRUE(panel->Rows().empty()) << "the suggestions were for the network before";
    EXPECT_FALSE(panel->Marker()->isVisible());
    ASSERT_TRUE(W().UndoAction()->isEnabled());
    W().Undo();
    EXPECT_EQ(CountOf(culverts), before + 1);
    W().Undo();
    EXPECT_EQ(CountOf(culverts), before);

    // Cancel while the worker is held at its first progress report.
    std::atomic<bool> reached{false}, release{false};
    panel->OnWorkerProgress = [&] {
        reached = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    panel->SuggestButton()->click();
    for (int i = 0; i < 2000 && !reached; ++i) QTest::qWait(5);
    ASSERT_TRUE(reached);
    EXPECT_TRUE(panel->CancelButton()->isEnabled());
    EXPECT_FALSE(panel->SuggestButton()->isEnabled());
    panel->CancelButton()->click();
    release = true;
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(panel->Status()->text().contains("cancelled"));
    EXPECT_TRUE(panel->Rows().empty());
    EXPECT_TRUE(panel->SuggestButton()->isEnabled());
    panel->OnWorkerProgress = nullptr;
}

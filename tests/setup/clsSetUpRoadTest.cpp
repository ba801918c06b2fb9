// The road set-up run on small projects: elevations, downhill direction and
// grade as stored, the dialog's choices, the arrows, what the user is told,
// and what is left of the road layer when a run fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/framework/Progress.h"
#include "host/gdal/GdalIO.h"
#include "host/map/FeatureRenderer.h"
#include "network/Util.h"
#include "setup/Register.h"
#include "setup/clsSetUpRoad.h"
#include "setup/frmGradeName.h"
#include "tests/support/FileStorage.h"
#include "tests/support/Fixtures.h"

namespace {

using test_support::ProjectOptions;
using test_support::TestProject;

// A 200 x 200 DEM of 10-unit cells: 50 north of y 100; between y 40 and 100,
// 106 west and 100 east of x 100; south of y 40, 100 west and 120 east.
test_support::DemOptions Terraces() {
    test_support::DemOptions dem;
    dem.Elevation = [](double x, double y) {
        if (y >= 100) return 50.0;
        if (y >= 40) return x < 100 ? 106.0 : 100.0;
        return x < 100 ? 100.0 : 120.0;
    };
    return dem;
}

ProjectOptions Layout(std::vector<std::string> roads) {
    ProjectOptions config;
    config.Roads = std::move(roads);
    config.Dem = Terraces();
    return config;
}

struct Segment {
    host::Polyline line;
    double zfrom = 0, zto = 0;
    host::Value grade;
};

std::vector<Segment> Segments(const host::FeatureClassPtr& cls, const std::string& gradeName) {
    std::vector<Segment> out;
    const auto cursor = cls->Search(nullptr);
    while (const auto f = cursor->NextFeature()) {
        const int grade = cls->FindField(gradeName);
        out.push_back({std::get<host::Polyline>(f->Shape()), f->GetValue(cls->FindField("ZFROM")).ToDouble(),
                       f->GetValue(cls->FindField("ZTO")).ToDouble(),
                       grade >= 0 ? f->GetValue(grade) : host::Value()});
    }
    return out;
}

class clsSetUpRoadTest : public ::testing::Test {
protected:
    void Open(const ProjectOptions& config) {
        m_project = std::make_unique<TestProject>(config);
        m_project->ChooseLayers();
        m_cmd.OnCreate(&m_project->App());
    }
    // The user's answer to the dialog: operate it, then OK.
    void AnswerDialog(std::function<void(frmGradeName&)> operate) {
        m_project->Ui().OnShowForm = [operate](host::Form& form, bool) {
            auto& frm = dynamic_cast<frmGradeName&>(form);
            if (operate) operate(frm);
            frm.cmdOK_Click();
        };
    }
    void CreateNewGradeField() {
        AnswerDialog([](frmGradeName& frm) { frm.optCreate_Click(); });
    }
    [[nodiscard]] std::vector<Segment> Roads() const {
        return Segments(m_project->RoadClass(), m_project->Ext()->GradeName());
    }
    [[nodiscard]] const std::vector<host::MessageRecord>& Messages() const {
        return m_project->Ui().Messages;
    }

    std::unique_ptr<TestProject> m_project;
    clsSetUpRoad m_cmd;
};

TEST_F(clsSetUpRoadTest, TurnsSegmentsDownhillAndWritesTheirGrades) {
    Open(Layout({"15 15, 115 15", "15 150, 55 150", "15 65, 115 65"}));
    m_project->RoadLayer()->SetRenderer(
        std::make_shared<host::SimpleRenderer>(host::Symbol::Line({200, 10, 0}, 2.0)));
    CreateNewGradeField();
    ASSERT_TRUE(m_cmd.Enabled());
    m_cmd.OnClick();

    ASSERT_TRUE(Messages().empty());
    ASSERT_TRUE(m_project->Ui().Reports.empty());
    const auto roads = Roads();
    ASSERT_EQ(roads.size(), 3U);
    // Uphill as digitised: turned, its elevations swapped; 20 over a run of 97.98.
    EXPECT_EQ(roads[0].line, test_support::ParseLine("115 15, 15 15"));
    EXPECT_EQ(roads[0].zfrom, 120.0);
    EXPECT_EQ(roads[0].zto, 100.0);
    EXPECT_EQ(roads[0].grade, host::Value(20));
    // Flat: kept as digitised.
    EXPECT_EQ(roads[1].line, test_support::ParseLine("15 150, 55 150"));
    EXPECT_EQ(roads[1].zfrom, 50.0);
    EXPECT_EQ(roads[1].zto, 50.0);
    EXPECT_EQ(roads[1].grade, host::Value(0));
    // 100 units falling 6: round(6 * 100 / sqrt(100^2 - 6^2)) = round(6.0108).
    EXPECT_EQ(roads[2].line, test_support::ParseLine("15 65, 115 65"));
    EXPECT_EQ(roads[2].zfrom, 106.0);
    EXPECT_EQ(roads[2].zto, 100.0);
    EXPECT_EQ(roads[2].grade, host::Value(6));

    EXPECT_TRUE(m_project->Ext()->IsSetUp());
    EXPECT_FALSE(m_cmd.Enabled());
    EXPECT_FALSE(m_project->Workspace()->IsBeingEdited());
    EXPECT_FALSE(m_project->Workspace()->IsDirty());

    const auto renderer = std::dynamic_pointer_cast<host::SimpleRenderer>(m_project->RoadLayer()->Renderer());
    ASSERT_NE(renderer, nullptr);
    host::Symbol arrows = host::Symbol::Line({200, 10, 0}, 1.0);
    arrows.Arrows = {host::ArrowMarker{7.0, {200, 10, 0}, 1.0}};
    EXPECT_EQ(renderer->GetSymbol(), arrows);

    const auto& log = m_project->FocusMap()->RefreshLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(static_cast<int>(log.back().Phase), 10);
    EXPECT_EQ(log.back().Layer, m_project->RoadLayer());
    EXPECT_EQ(m_project->FocusMap()->ScreenDisplay()->Cursor(), host::MouseCursor::Default());
}

TEST_F(clsSetUpRoadTest, CleansTheRoadLinesBeforeSampling) {
    // A road ending on another's interior (at 55 15) and a two-part road: the
    // pieces are new features, sampled and turned like any segment.
    Open(Layout({"15 15, 115 15", "55 55, 55 15", "MULTILINESTRING ((15 150, 55 150), (115 65, 15 65))"}));
    CreateNewGradeField();
    m_cmd.OnClick();

    ASSERT_TRUE(Messages().empty());
    struct Expected {
        host::OID id;
        const char* line;
        double zfrom, zto;
    };
    const std::vector<Expected> expected = {{2, "55 55, 55 15", 106, 100},
                                            {4, "15 150, 55 150", 50, 50},
                                            {5, "15 65, 115 65", 106, 100},
                                            {6, "15 15, 55 15", 100, 100},
                                            {7, "115 15, 55 15", 120, 100}};
    const auto roads = Roads();
    ASSERT_EQ(roads.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].line);
        EXPECT_TRUE(m_project->RoadClass()->Exists(expected[i].id));
        EXPECT_EQ(roads[i].line, test_support::ParseLine(expected[i].line));
        EXPECT_EQ(roads[i].zfrom, expected[i].zfrom);
        EXPECT_EQ(roads[i].zto, expected[i].zto);
    }
}

TEST_F(clsSetUpRoadTest, WithASelectionOnlyTheSelectedSegmentsGetElevations) {
    std::vector<std::string> roads;
    for (int i = 0; i < 10; ++i)
        roads.push_back(std::to_string(5 + 15 * i) + " 15, " + std::to_string(5 + 15 * i) + " 75");
    Open(Layout(roads));
    m_project->RoadLayer()->FeatureSelection()->Add(3);
    m_project->RoadLayer()->FeatureSelection()->Add(7);
    CreateNewGradeField();
    m_cmd.OnClick();

    ASSERT_TRUE(Messages().empty());
    const auto segments = Roads();
    ASSERT_EQ(segments.size(), 10U);
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string x = std::to_string(5 + 15 * i);
        SCOPED_TRACE(i + 1);
        if (i == 2 || i == 6) {  // 100 at the south end, 106 at the north end: turned
            EXPECT_EQ(segments[i].line, test_support::ParseLine(x + " 75, " + x + " 15"));
            EXPECT_EQ(segments[i].zfrom, 106.0);
            EXPECT_EQ(segments[i].zto, 100.0);
            EXPECT_EQ(segments[i].grade, host::Value(10));
        } else {  // the new fields' 0 at both ends: kept, grade 0
            EXPECT_EQ(segments[i].line, test_support::ParseLine(x + " 15, " + x + " 75"));
            EXPECT_EQ(segments[i].zfrom, 0.0);
            EXPECT_EQ(segments[i].zto, 0.0);
            EXPECT_EQ(segments[i].grade, host::Value(0));
        }
    }
}

TEST_F(clsSetUpRoadTest, UseExistingWithoutOverrideLeavesTheGradesAlone) {
    Open(Layout({"15 15, 115 15"}));
    test_support::AddFieldWithValues(m_project->RoadClass(), "grade", host::FieldType::Integer, {33});
    AnswerDialog([](frmGradeName& frm) {
        frm.cboFields.Select(Util::ComboBoxIndexOf(frm.cboFields, "grade"));
        frm.ckOverride.Value = false;
    });
    m_cmd.OnClick();

    const auto roads = Roads();
    ASSERT_EQ(roads.size(), 1U);
    EXPECT_EQ(m_project->Ext()->GradeName(), "grade");
    EXPECT_EQ(roads[0].grade, host::Value(33));
    EXPECT_EQ(roads[0].zfrom, 120.0);
    EXPECT_EQ(roads[0].line, test_support::ParseLine("115 15, 15 15"));
    EXPECT_TRUE(m_project->Ext()->IsSetUp());
}

TEST_F(clsSetUpRoadTest, CreateNewWithAnExistingNameAndYesFillsThatField) {
    Open(Layout({"15 65, 115 65"}));
    test_support::AddFieldWithValues(m_project->RoadClass(), "slope", host::FieldType::Integer, {99});
    m_project->Ui().Answers = {host::MsgResult::Yes};
    AnswerDialog([](frmGradeName& frm) {
        frm.optCreate_Click();
        frm.tboName.Text = "slope";
    });
    m_cmd.OnClick();

    ASSERT_EQ(Messages().size(), 1U);
    EXPECT_EQ(Messages()[0].Text, "Field slope already exists!\nUse it?");
    EXPECT_EQ(m_project->Ext()->GradeName(), "slope");
    EXPECT_EQ(Roads().at(0).grade, host::Value(6));
}

TEST_F(clsSetUpRoadTest, ALayerDrawnByValuesGetsNoArrows) {
    Open(Layout({"15 15, 115 15"}));
    auto renderer =
        std::make_shared<host::UniqueValueRenderer>("OBJECTID", host::Symbol::Line({1, 2, 3}, 3.0));
    renderer->AddValue("1", "one", host::Symbol::Line({9, 9, 9}, 2.0));
    m_project->RoadLayer()->SetRenderer(renderer);
    CreateNewGradeField();
    m_cmd.OnClick();

    EXPECT_TRUE(m_project->Ext()->IsSetUp());
    ASSERT_EQ(m_project->RoadLayer()->Renderer(), renderer);
    EXPECT_EQ(renderer->DefaultSymbol(), host::Symbol::Line({1, 2, 3}, 3.0));
    ASSERT_EQ(renderer->Entries().size(), 1U);
    EXPECT_EQ(renderer->Entries()[0].Symbol, host::Symbol::Line({9, 9, 9}, 2.0));
}

TEST_F(clsSetUpRoadTest, CancelledDialogChangesNothing) {
    Open(Layout({"15 15, 115 15"}));
    m_project->Ui().OnShowForm = [](host::Form& form, bool) {
        dynamic_cast<frmGradeName&>(form).cmdCancel_Click();
    };
    m_cmd.OnClick();

    EXPECT_FALSE(m_project->Ext()->IsSetUp());
    EXPECT_LT(m_project->RoadClass()->FindField("ZFROM"), 0);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(clsSetUpRoadTest, RefusesWithoutExtensionAndWhileTheWorkspaceIsEdited) {
    test_support::TempDir dir;
    ProjectOptions config = Layout({"15 15, 115 15"});
    config.Folder = dir.Path();
    config.Storage = test_support::FileStorage();
    Open(config);
    CreateNewGradeField();

    clsSetUpRoad orphan;
    orphan.OnCreate(nullptr);
    EXPECT_FALSE(orphan.Enabled());
    orphan.OnClick();
    ASSERT_EQ(Messages().size(), 1U);
    EXPECT_EQ(Messages()[0].Text, "invalid KTV extension");

    m_project->Workspace()->StartEditing(false);
    m_cmd.OnClick();
    ASSERT_EQ(Messages().size(), 2U);
    EXPECT_EQ(Messages()[1].Text, "The workspace: " + m_project->Workspace()->PathName() +
                                      "\nis currently being edited. Stop editing first");
    EXPECT_NE(m_project->Workspace()->PathName().find("data.gpkg"), std::string::npos);
    EXPECT_TRUE(m_project->Ui().FormsShown.empty());
    EXPECT_LT(m_project->RoadClass()->FindField("ZFROM"), 0);
    EXPECT_FALSE(m_project->Ext()->IsSetUp());
}

TEST_F(clsSetUpRoadTest, AFailedRunDiscardsItsEditsAndReportsOnce) {
    // The last road has no length: its grade divides by a run of 0, after the
    // first road was cut and turned in the run's edit session.
    Open(Layout({"15 15, 115 15", "55 55, 55 15", "150 150, 150 150"}));
    CreateNewGradeField();
    m_cmd.OnClick();

    ASSERT_EQ(m_project->Ui().Reports.size(), 1U);
    EXPECT_EQ(m_project->Ui().Reports[0],
              "Record Call Stack Sequence - Bottom line is error line.\r\n\r\n"
              "\tICommand_OnClick clsSetUpRoad \r\n"
              "\tEstimateGrade clsSetUpRoad \r\n"
              "\r\nError Number \r\n\t6\r\nDescription\r\n\tOverflow\r\n\r\n");
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(m_project->Ext()->IsSetUp());
    EXPECT_FALSE(m_project->Workspace()->IsBeingEdited());

    const auto roads = Roads();
    ASSERT_EQ(roads.size(), 3U);
    EXPECT_TRUE(m_project->RoadClass()->Exists(1));
    EXPECT_EQ(roads[0].line, test_support::ParseLine("15 15, 115 15"));
    EXPECT_EQ(roads[0].zfrom, 0.0);
    EXPECT_EQ(roads[0].zto, 0.0);
    EXPECT_EQ(m_project->FocusMap()->ScreenDisplay()->Cursor(), host::MouseCursor::Default());
    EXPECT_TRUE(m_cmd.Enabled());  // the user can run it again at once
}

TEST_F(clsSetUpRoadTest, AStopAskedForThroughTheProgressLeavesTheRoadsAsTheyWere) {
    const std::vector<std::string> steps{"elevation fields", "road lines",  "end point elevations",
                                         "flow direction",   "grades",      "saving"};
    for (const std::string& at : steps) {
        // Uphill as digitised, and a road in two parts: every step would change them.
        m_project.reset();  // the old project's window system goes before the new one's comes
        Open(Layout({"15 15, 115 15", "MULTILINESTRING ((15 150, 55 150), (115 65, 15 65))"}));
        CreateNewGradeField();
        host::ProgressChannel& channel = m_project->App().Progress();
        std::vector<std::string> notes;
        bool cancelled = false;
        host::ScopedConnection advanced = channel.Advanced.connect([&](const host::ProgressState& s) {
            notes.push_back(s.Note);
            if (s.Note == at) channel.RequestCancel();
        });
        host::ScopedConnection ended =
            channel.Ended.connect([&](const host::ProgressState&, bool c) { cancelled = c; });
        m_cmd.OnClick();

        EXPECT_TRUE(cancelled) << at;
        EXPECT_EQ(notes, std::vector<std::string>(steps.begin(), std::find(steps.begin(), steps.end(), at) + 1));
        EXPECT_FALSE(m_project->Ext()->IsSetUp()) << at;
        EXPECT_FALSE(m_project->Workspace()->IsBeingEdited()) << at;
        EXPECT_TRUE(Messages().empty()) << at;
        EXPECT_TRUE(m_project->Ui().Reports.empty()) << at;
        EXPECT_EQ(m_project->FocusMap()->ScreenDisplay()->Cursor(), host::MouseCursor::Default()) << at;
        const auto cursor = m_project->RoadClass()->Search(nullptr);
        std::vector<host::Polyline> lines;
        while (const auto f = cursor->NextFeature()) lines.push_back(std::get<host::Polyline>(f->Shape()));
        EXPECT_EQ(lines, (std::vector<host::Polyline>{
                             test_support::ParseLine("15 15, 115 15"),
                             test_support::ParseLine("MULTILINESTRING ((15 150, 55 150), (115 65, 15 65))")}))
            << at;
        EXPECT_EQ(m_project->RoadClass()->FindField("ZFROM") >= 0, at != steps.front()) << at;
    }
}

TEST_F(clsSetUpRoadTest, SaysHowManySegmentEndsHadNoElevation) {
    // The DEM covers x and y from 0 to 200.
    Open(Layout({"15 15, 215 15", "210 50, 250 50", "15 150, 55 150"}));
    CreateNewGradeField();
    m_cmd.OnClick();

    EXPECT_TRUE(m_project->Ext()->IsSetUp());
    EXPECT_EQ(m_cmd.EndsWithoutElevation(), 3);
    ASSERT_EQ(Messages().size(), 1U);
    EXPECT_EQ(Messages()[0].Text,
              "3 segment ends have no elevation (outside the DEM or on a NoData cell).\n"
              "ZFROM or ZTO was left at 0 there, and the segment turned and graded on it.");
    const auto roads = Roads();
    EXPECT_EQ(roads[0].zfrom, 100.0);
    EXPECT_EQ(roads[0].zto, 0.0);
    EXPECT_EQ(roads[0].line, test_support::ParseLine("15 15, 215 15"));
}

TEST_F(clsSetUpRoadTest, RefusesADemInAnotherCoordinateSystem) {
    ProjectOptions config = Layout({"15 15, 115 15"});
    config.Crs = "EPSG:32632";
    config.Storage = test_support::FileStorage();
    Open(config);
    const host::SpatialReference wgs84 = host::gdal::MakeSpatialReference("EPSG:4326");
    m_project->DemLayer()->Raster()->SetSpatialReference(wgs84);
    CreateNewGradeField();
    m_cmd.OnClick();

    ASSERT_EQ(Messages().size(), 1U);
    EXPECT_EQ(Messages()[0].Text,
              "The DEM is in the coordinate system " + wgs84.Name + ", the road layer in " +
                  m_project->RoadClass()->GetSpatialReference().Name +
                  ".\nElevations cannot be read at the road ends: project the DEM into the road layer's "
                  "coordinate system first.");
    EXPECT_EQ(wgs84.Name, "WGS 84");
    EXPECT_EQ(m_project->RoadClass()->GetSpatialReference().Name, "WGS 84 / UTM zone 32N");
    EXPECT_TRUE(m_project->Ui().FormsShown.empty());
    EXPECT_LT(m_project->RoadClass()->FindField("ZFROM"), 0);
    EXPECT_FALSE(m_project->Ext()->IsSetUp());
}

TEST_F(clsSetUpRoadTest, RoadsInDecimalDegreesAreSetUpAsAnyOther) {
    ProjectOptions config = Layout({"15 15, 115 15"});
    config.Crs = "EPSG:4326";
    config.Storage = test_support::FileStorage();
    Open(config);
    CreateNewGradeField();
    m_cmd.OnClick();

    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(m_project->Ext()->IsSetUp());
    EXPECT_EQ(Roads().at(0).zfrom, 120.0);
}

TEST(clsSetUpRoad, TextsAndRegistration) {
    clsSetUpRoad cmd;
    EXPECT_EQ(cmd.Name(), "SetUp");
    EXPECT_EQ(cmd.Caption(), "Road SetUp");
    EXPECT_EQ(cmd.Tooltip(), "Set Up The Required Ditch Structure");
    EXPECT_EQ(cmd.Message(), "Set Up The Required Road/Ditch Structure");
    EXPECT_EQ(cmd.Category(), "Kestrune");
    EXPECT_EQ(cmd.Bitmap(), "");

    host::ClassRegistry registry;
    RegisterSetup(registry);
    const host::ClassInfo* info = registry.Find({"Kestrune.clsSetUpRoad"});
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->CLSID, "{6CA00E2F-4865-4E90-8A23-6F6F7B226D1A}");
    EXPECT_EQ(info->Category, host::ClassCategory::Command);
}

}  // namespace

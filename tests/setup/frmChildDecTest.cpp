// The junction dialog: its lists and buttons on their own, then the decisions
// it hands back to the flow set-up (and Cancel, which discards the run).

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "host/framework/Progress.h"
#include "setup/Register.h"
#include "setup/clsSetUpFlow.h"
#include "setup/frmChildDec.h"
#include "tests/support/Fixtures.h"

namespace {

using test_support::ProjectOptions;
using test_support::TestProject;

// --- the presenter ------------------------------------------------------------

// Five road segments numbered 5, 7, 41, 42, 43 in a layer of a map.
class ChildDecForm : public ::testing::Test {
protected:
    ChildDecForm() {
        m_ws = std::make_shared<host::Workspace>();
        m_roads = test_support::AddLineClass(
            *m_ws, "roads", {"0 0, 10 0", "0 10, 10 10", "10 0, 20 0", "10 0, 20 5", "10 0, 20 -5"});
        test_support::AddFieldWithValues(m_roads, "KTVID", host::FieldType::Integer,
                                         {int32_t{5}, int32_t{7}, int32_t{41}, int32_t{42}, int32_t{43}});
        m_layer = std::make_shared<host::FeatureLayer>(m_roads, "Roads");
        m_map->AddLayer(m_layer);
        m_form.Initialize(m_groups, m_layer, m_map);
        m_connection = m_form.HasFinished.connect([this](bool& cancel) { m_events.push_back(cancel); });
    }

    // What the user does on the map with the selection tool.
    void SelectOnMap(int32_t ktvid) {
        host::QueryFilter q;
        q.WhereClause = "KTVID = " + std::to_string(ktvid);
        m_layer->SelectFeatures(&q, host::SelectionResult::New);
    }
    void Choose(int32_t row) {
        m_form.lsbList1.ListIndex = row;
        m_form.lsbList1_Click();
    }

    host::WorkspacePtr m_ws;
    host::FeatureClassPtr m_roads;
    host::FeatureLayerPtr m_layer;
    std::shared_ptr<host::Map> m_map = std::make_shared<host::Map>();
    frmChildDec::DecisionGroups m_groups{{5, 41, 42, 43}, {7, 41, 42}};
    frmChildDec m_form;
    host::ScopedConnection m_connection;
    std::vector<bool> m_events;
};

TEST_F(ChildDecForm, OpensWithOneUndecidedRowPerGroup) {
    EXPECT_EQ(m_form.Caption, "Set Up Road Intersections");
    EXPECT_EQ(m_form.lsbList1.Items, (std::vector<std::string>{"5", "7"}));
    EXPECT_EQ(m_form.lsbList2.Items, (std::vector<std::string>{"", ""}));
    EXPECT_FALSE(m_form.btnFinish.Enabled);
    EXPECT_EQ(m_form.btnIn.Caption, "-->");
    EXPECT_EQ(m_form.btnOut.Caption, "<--");
    EXPECT_TRUE(m_form.TopMost());
    EXPECT_EQ(m_form.ScreenX(), 0);
    EXPECT_EQ(m_form.ScreenY(), 0);
}

TEST_F(ChildDecForm, ChoosingARowShowsItsSegmentOnTheMap) {
    m_map->ClearRefreshLog();
    Choose(1);
    EXPECT_EQ(m_form.lsbList2.ListIndex, 1);
    EXPECT_EQ(m_layer->FeatureSelection()->Ids(), (std::set<host::OID>{2}));
    ASSERT_FALSE(m_map->RefreshLog().empty());
    const host::RefreshRecord& redraw = m_map->RefreshLog().back();
    EXPECT_EQ(redraw.Phase, host::ViewPhase::Geography);
    EXPECT_EQ(redraw.Layer, m_layer);
}

TEST_F(ChildDecForm, FinishIsEnabledOnlyWhileEveryRowIsDecided) {
    Choose(0);
    SelectOnMap(7);  // not a candidate of segment 5
    m_form.btnIn_Click();
    EXPECT_EQ(m_form.lsbList2.Items[0], "");

    SelectOnMap(42);
    m_form.btnIn_Click();
    EXPECT_EQ(m_form.lsbList2.Items[0], "42");
    EXPECT_FALSE(m_form.btnFinish.Enabled);

    Choose(1);
    SelectOnMap(43);  // a candidate of the first group only
    m_form.btnIn_Click();
    EXPECT_EQ(m_form.lsbList2.Items[1], "");
    SelectOnMap(41);
    m_form.btnIn_Click();
    EXPECT_TRUE(m_form.btnFinish.Enabled);

    Choose(0);
    m_form.btnOut_Click();
    EXPECT_EQ(m_form.lsbList2.Items, (std::vector<std::string>{"", "41"}));
    EXPECT_FALSE(m_form.btnFinish.Enabled);
    EXPECT_FALSE(m_form.AllDecided());
    EXPECT_TRUE(m_events.empty());
}

TEST_F(ChildDecForm, FinishLeavesTheCandidatesNotChosen) {
    m_form.Show(false);
    Choose(0);
    SelectOnMap(42);
    m_form.btnIn_Click();
    Choose(1);
    SelectOnMap(41);
    m_form.btnIn_Click();
    m_form.btnFinish_Click();
    EXPECT_FALSE(m_form.Visible());
    EXPECT_EQ(m_groups, (frmChildDec::DecisionGroups{{5, 41, 43}, {7, 42}}));
    EXPECT_EQ(m_events, (std::vector<bool>{false}));
}

TEST_F(ChildDecForm, CancelClearsTheSelection) {
    m_form.Show(false);
    SelectOnMap(42);
    m_form.btnCancel_Click();
    EXPECT_FALSE(m_form.Visible());
    EXPECT_EQ(m_layer->FeatureSelection()->Count(), 0);
    EXPECT_EQ(m_groups.size(), 2u);
    EXPECT_EQ(m_groups[0].size(), 4u);
    EXPECT_EQ(m_events, (std::vector<bool>{true}));
}

// --- with the flow set-up -----------------------------------------------------------

int32_t Long(const host::Feature& f, const char* name) {
    return f.GetValue(f.GetFields().FindField(name)).ToInt32();
}

class JunctionRun {
public:
    explicit JunctionRun(ProjectOptions opts) {
        opts.Register = [](host::ClassRegistry& r) { RegisterSetup(r); };
        m_project = std::make_unique<TestProject>(opts);
        const size_t n = opts.Roads.size();
        test_support::AddFieldWithValues(Roads(), "ZFROM", host::FieldType::Double,
                                         std::vector<host::Value>(n, host::Value(10.0)));
        test_support::AddFieldWithValues(Roads(), "ZTO", host::FieldType::Double,
                                         std::vector<host::Value>(n, host::Value(9.0)));
        m_project->ChooseLayers();
        m_project->Ext()->SetIsSetUp(true);
        m_cmd = std::dynamic_pointer_cast<clsSetUpFlow>(
            m_project->App().Commands().Command(host::UID{"Kestrune.clsSetUpFlow"}));
    }

    [[nodiscard]] TestProject& P() { return *m_project; }
    [[nodiscard]] clsSetUpFlow& Cmd() { return *m_cmd; }
    [[nodiscard]] frmChildDec& Form() { return *m_cmd->JunctionDialog(); }
    [[nodiscard]] host::FeatureClassPtr Roads() const { return m_project->RoadClass(); }
    [[nodiscard]] std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& m : m_project->Ui().Messages) out.push_back(m.Text);
        return out;
    }

    // The segment starting at the point (its current state).
    [[nodiscard]] host::FeaturePtr StartingAt(host::Point p) const { return Find(p, true); }
    [[nodiscard]] host::FeaturePtr EndingAt(host::Point p) const { return Find(p, false); }

    // The user decides the row: shows its segment, then selects on the map the
    // candidate that ends at the point and promotes it.
    void Decide(int32_t row, host::Point childEnd) {
        Form().lsbList1.ListIndex = row;
        Form().lsbList1_Click();
        m_project->RoadLayer()->ClearSelection();
        m_project->RoadLayer()->FeatureSelection()->Add(EndingAt(childEnd)->GetOID());
        m_project->RoadLayer()->SelectionChanged();
        Form().btnIn_Click();
    }

private:
    host::FeaturePtr Find(host::Point p, bool start) const {
        const auto cursor = Roads()->Search(nullptr);
        while (const auto f = cursor->NextFeature()) {
            const auto line = std::get<host::Polyline>(f->Shape());
            const host::Point end = start ? line.FromPoint() : line.ToPoint();
            if (std::hypot(end.X - p.X, end.Y - p.Y) < 1e-6) return f;
        }
        throw std::runtime_error("no segment there");
    }

    std::unique_ptr<TestProject> m_project;
    std::shared_ptr<clsSetUpFlow> m_cmd;
};

ProjectOptions Fork(std::vector<std::string> roads) {
    ProjectOptions opts;
    opts.Roads = std::move(roads);
    return opts;
}

TEST(JunctionDecisions, TheProgressEndsWhileTheUserDecidesAndAStopAfterwardsDiscardsTheRun) {
    JunctionRun run(Fork({"0 0, 100 0", "100 0, 200 0", "100 0, 200 100", "100 0, 200 -100"}));
    host::ProgressChannel& channel = run.P().App().Progress();
    std::vector<std::string> heard;
    std::vector<bool> cancelled;
    host::ScopedConnection begun = channel.Begun.connect([&](const host::ProgressState& s) {
        heard.push_back("begin " + std::to_string(s.Done) + "/" + std::to_string(s.Total));
    });
    host::ScopedConnection advanced = channel.Advanced.connect([&](const host::ProgressState& s) {
        if (s.Note == "parents") channel.RequestCancel();
    });
    host::ScopedConnection ended = channel.Ended.connect([&](const host::ProgressState&, bool c) { cancelled.push_back(c); });
    run.Cmd().OnClick();
    ASSERT_TRUE(run.Cmd().JunctionDialog());
    EXPECT_FALSE(channel.Active()) << "the dialog, not the progress, is up";
    EXPECT_EQ(cancelled, (std::vector<bool>{false}));

    run.Decide(0, {200, 100});
    run.Form().btnFinish_Click();
    EXPECT_EQ(heard, (std::vector<std::string>{"begin 0/11", "begin 5/11"})) << "taken up where it stopped";
    EXPECT_EQ(cancelled, (std::vector<bool>{false, true}));
    EXPECT_TRUE(run.Cmd().WasCancelled());
    EXPECT_FALSE(run.P().Ext()->HasTopology());
    EXPECT_FALSE(run.P().Workspace()->IsBeingEdited());
    EXPECT_NE(run.Texts().back(), "Network Setup Completed Sucessfuly.");
    const auto cursor = run.Roads()->Search(nullptr);
    while (const auto f = cursor->NextFeature()) EXPECT_EQ(Long(*f, "KTVID"), 0) << "the run's edits are gone";
}

TEST(JunctionDecisions, CandidatesNotChosenStartDitchesOfTheirOwn) {
    JunctionRun run(Fork({"0 0, 100 0", "100 0, 200 0", "100 0, 200 100", "100 0, 200 -100"}));
    run.Cmd().OnClick();
    ASSERT_TRUE(run.Cmd().JunctionDialog());
    EXPECT_TRUE(run.Form().Visible());
    EXPECT_EQ(run.Texts().back(), "set end points id True");
    EXPECT_TRUE(run.P().Workspace()->IsBeingEdited());
    EXPECT_FALSE(run.P().Ext()->HasTopology());

    const int32_t a = Long(*run.StartingAt({0, 0}), "KTVID");
    const int32_t chosen = Long(*run.EndingAt({200, 100}), "KTVID");
    ASSERT_EQ(run.Cmd().Groups().size(), 1u);
    EXPECT_EQ(run.Cmd().Groups()[0].size(), 4u);
    EXPECT_EQ(run.Cmd().Groups()[0][0], a);

    int32_t highest = 0;
    {
        const auto cursor = run.Roads()->Search(nullptr);
        while (const auto f = cursor->NextFeature())
            highest = std::max({highest, Long(*f, "FROMPT"), Long(*f, "TOPT")});
    }
    run.Decide(0, {200, 100});
    ASSERT_TRUE(run.Form().btnFinish.Enabled);
    const size_t before = run.Texts().size();
    run.Form().btnFinish_Click();

    const auto texts = run.Texts();
    ASSERT_GT(texts.size(), before);
    EXPECT_EQ(texts[before], "2");
    EXPECT_EQ(texts.back(), "Network Setup Completed Sucessfuly.");
    EXPECT_TRUE(run.P().Ext()->HasTopology());
    EXPECT_FALSE(run.P().Workspace()->IsBeingEdited());

    const auto up = run.StartingAt({0, 0});
    EXPECT_EQ(Long(*up, "CHILD"), chosen);
    const auto east = run.EndingAt({200, 0});
    const auto south = run.EndingAt({200, -100});
    for (const auto& detached : {east, south}) {
        EXPECT_GT(Long(*detached, "FROMPT"), highest);
        EXPECT_EQ(Long(*detached, "PAR1"), -1);
    }
    EXPECT_NE(Long(*east, "FROMPT"), Long(*south, "FROMPT"));
    EXPECT_EQ(Long(*run.EndingAt({200, 100}), "PAR1"), a);
}

TEST(JunctionDecisions, DifferentChoicesAtOneJunctionDetachBothCandidates) {
    JunctionRun run(Fork({"0 0, 100 0", "100 100, 100 0", "100 0, 200 0", "100 0, 100 -100"}));
    run.Cmd().OnClick();
    ASSERT_EQ(run.Cmd().Groups().size(), 2u);
    // The western segment takes the eastward candidate, the northern one the southward.
    const int32_t westRow = run.Cmd().Groups()[0][0] == Long(*run.StartingAt({0, 0}), "KTVID") ? 0 : 1;
    run.Decide(westRow, {200, 0});
    EXPECT_FALSE(run.Form().btnFinish.Enabled);
    run.Decide(1 - westRow, {100, -100});
    ASSERT_TRUE(run.Form().btnFinish.Enabled);
    const size_t before = run.Texts().size();
    run.Form().btnFinish_Click();

    const auto texts = run.Texts();
    EXPECT_EQ(texts[before], "1");
    EXPECT_EQ(texts[before + 1], "1");
    EXPECT_EQ(texts.back(), "Network Setup Completed Sucessfuly.");
    const auto west = run.StartingAt({0, 0});
    const auto north = run.StartingAt({100, 100});
    EXPECT_EQ(Long(*west, "CHILD"), -1);
    EXPECT_EQ(Long(*north, "CHILD"), -1);
    EXPECT_EQ(Long(*west, "CULV"), Long(*north, "CULV"));  // one culvert at the junction
    for (const host::Point end : {host::Point{200, 0}, host::Point{100, -100}}) {
        EXPECT_EQ(Long(*run.EndingAt(end), "PAR1"), -1);
    }
}

TEST(JunctionDecisions, CancelDiscardsTheWholeRun) {
    ProjectOptions opts = Fork({"0 0, 100 0", "100 0, 200 0", "100 0, 100 100"});
    opts.Streams = {"130 -20, 130 20"};
    opts.Culverts = {"50 10"};
    JunctionRun run(opts);
    std::vector<std::pair<host::OID, host::Geometry>> roadsBefore;
    {
        const auto cursor = run.Roads()->Search(nullptr);
        while (const auto f = cursor->NextFeature()) roadsBefore.emplace_back(f->GetOID(), f->Shape());
    }
    run.Cmd().OnClick();
    ASSERT_TRUE(run.Cmd().JunctionDialog());
    const size_t before = run.Texts().size();
    run.P().FocusMap()->ClearRefreshLog();
    run.Form().btnCancel_Click();

    EXPECT_EQ(run.Texts().size(), before);  // nothing reported
    EXPECT_FALSE(run.P().Workspace()->IsBeingEdited());
    EXPECT_FALSE(run.P().Ext()->HasTopology());
    EXPECT_TRUE(run.Cmd().Enabled());
    std::vector<std::pair<host::OID, host::Geometry>> roadsAfter;
    {
        const auto cursor = run.Roads()->Search(nullptr);
        while (const auto f = cursor->NextFeature()) {
            roadsAfter.emplace_back(f->GetOID(), f->Shape());
            for (const char* field : {"KTVID", "FROMPT", "TOPT", "PAR1", "PAR2", "PAR3", "CHILD", "CULV"}) {
                EXPECT_EQ(Long(*f, field), 0) << field;
            }
        }
    }
    EXPECT_EQ(roadsAfter, roadsBefore);
    const auto culvert = run.P().CulvClass()->GetFeature(1);
    EXPECT_EQ(std::get<host::Point>(culvert->Shape()), (host::Point{50, 10}));
    EXPECT_EQ(Long(*culvert, "REMCD"), 0);
    EXPECT_EQ(run.P().CulvClass()->FeatureCount(), 1);
    const auto& log = run.P().FocusMap()->RefreshLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().Phase, host::ViewPhase::Geography | host::ViewPhase::Graphics);
}

// An error after Finish discards the whole run, whether it comes in the
// event's own steps or in the topology step the event runs; it is reported
// once, under the procedure it came from.
TEST(JunctionDecisions, AnErrorAfterFinishDiscardsTheWholeRun) {
    const struct {
        const char* name;
        const char* location;  // of the report
        bool roadsGone;        // the road layer loses its class (else the stream layer does)
        const char* last;      // the last message, when there is one
    } cases[] = {
        {"in the event", "\tm_pr_HasFinished clsSetUpFlow \r\n", true, nullptr},
        {"in the topology step", "\tSetNetworkTopology clsSetUpFlow \r\n", false,
         "Network Setup Completed Unsuccessfuly!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectOptions opts = Fork({"0 0, 100 0", "100 0, 200 0", "100 0, 100 100"});
        opts.Streams = {"130 -20, 130 20"};
        JunctionRun run(opts);
        const host::FeatureClassPtr roads = run.Roads();
        const std::map<host::OID, std::vector<host::Value>> roadsBefore = [&] {
            std::map<host::OID, std::vector<host::Value>> rows;
            run.Cmd().PrepareRun();  // the network fields, as the run makes them
            run.P().Workspace()->StopEditing(true);
            for (const auto& [id, row] : roads->Rows()) rows.emplace(id, row.Values);
            return rows;
        }();
        run.P().Ui().Messages.clear();
        run.Cmd().OnClick();
        ASSERT_TRUE(run.Cmd().JunctionDialog());
        run.Decide(0, {130, 0});  // the piece of the eastward road up to the stream
        ASSERT_TRUE(run.Form().btnFinish.Enabled);
        if (c.roadsGone) {
            run.P().RoadLayer()->SetFeatureClass(nullptr);
        } else {
            run.P().StreamLayer()->SetFeatureClass(nullptr);
        }
        run.P().Ui().Reports.clear();
        run.Form().btnFinish_Click();

        EXPECT_FALSE(run.P().Workspace()->IsBeingEdited());
        EXPECT_FALSE(run.P().Ext()->HasTopology());
        ASSERT_EQ(run.P().Ui().Reports.size(), 1u);
        EXPECT_NE(run.P().Ui().Reports[0].find(c.location), std::string::npos) << run.P().Ui().Reports[0];
        if (c.last) {
            EXPECT_EQ(run.Texts().back(), c.last);
        }
        std::map<host::OID, std::vector<host::Value>> roadsAfter;
        for (const auto& [id, row] : roads->Rows()) roadsAfter.emplace(id, row.Values);
        EXPECT_TRUE(roadsAfter == roadsBefore) << "the run's edits are not all gone";
    }
}

}  // namespace

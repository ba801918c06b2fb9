// The flow set-up run on small road networks: identifiers, stream crossings,
// existing culverts, topology and the report, each checked on the stored data
// and the messages the user sees.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "host/framework/Application.h"
#include "host/framework/Progress.h"
#include "network/Util.h"
#include "setup/Register.h"
#include "setup/clsSetUpFlow.h"
#include "setup/frmChildDec.h"
#include "tests/support/Fixtures.h"

namespace {

using test_support::ProjectOptions;
using test_support::TestProject;

struct Seg {
    host::OID oid = 0;
    int32_t ktvid = 0, frompt = 0, topt = 0;
    std::array<int32_t, 3> par{};
    int32_t child = 0, culv = 0;
    host::Polyline line;
    double zfrom = 0, zto = 0, grade = 0;
};

struct Culv {
    host::OID oid = 0;
    int32_t ktvid = 0, remcd = 0;
    double delpot = 0;
    host::Point at;
};

int32_t Long(const host::Feature& f, const char* name) {
    return f.GetValue(f.GetFields().FindField(name)).ToInt32();
}
double Double(const host::Feature& f, const char* name) {
    return f.GetValue(f.GetFields().FindField(name)).ToDouble();
}

std::vector<Seg> Segments(const host::FeatureClassPtr& cls) {
    std::vector<Seg> out;
    const auto cursor = cls->Search(nullptr);
    while (const auto f = cursor->NextFeature()) {
        Seg s;
        s.oid = f->GetOID();
        s.ktvid = Long(*f, "KTVID");
        s.frompt = Long(*f, "FROMPT");
        s.topt = Long(*f, "TOPT");
        s.par = {Long(*f, "PAR1"), Long(*f, "PAR2"), Long(*f, "PAR3")};
        s.child = Long(*f, "CHILD");
        s.culv = Long(*f, "CULV");
        s.line = std::get<host::Polyline>(f->Shape());
        s.zfrom = Double(*f, "ZFROM");
        s.zto = Double(*f, "ZTO");
        s.grade = Double(*f, "grade");
        out.push_back(s);
    }
    return out;
}

std::vector<Culv> Culverts(const host::FeatureClassPtr& cls) {
    std::vector<Culv> out;
    const auto cursor = cls->Search(nullptr);
    while (const auto f = cursor->NextFeature()) {
        out.push_back({f->GetOID(), Long(*f, "KTVID"), Long(*f, "REMCD"), Double(*f, "DELPOT"),
                       std::get<host::Point>(f->Shape())});
    }
    return out;
}

bool Near(const host::Point& a, const host::Point& b) { return std::hypot(a.X - b.X, a.Y - b.Y) < 1e-6; }

// The segment that starts (ends) at the point.
const Seg& StartingAt(const std::vector<Seg>& segs, host::Point p) {
    for (const Seg& s : segs)
        if (Near(s.line.FromPoint(), p)) return s;
    throw std::runtime_error("no segment starts there");
}
const Seg& EndingAt(const std::vector<Seg>& segs, host::Point p) {
    for (const Seg& s : segs)
        if (Near(s.line.ToPoint(), p)) return s;
    throw std::runtime_error("no segment ends there");
}
const Culv& CulvertAt(const std::vector<Culv>& culverts, host::Point p) {
    for (const Culv& c : culverts)
        if (Near(c.at, p)) return c;
    throw std::runtime_error("no culvert there");
}
std::multiset<int32_t> Parents(const Seg& s) {
    std::multiset<int32_t> out;
    for (int32_t p : s.par)
        if (p != -1) out.insert(p);
    return out;
}

// A project after the road set-up: every road has ZFROM, ZTO (by default 10
// and 9, downhill along its digitised direction) and a grade; the flow set-up
// command is created by the application's command host.
class FlowProject {
public:
    explicit FlowProject(ProjectOptions opts, std::vector<double> zto = {}) {
        opts.Register = [](host::ClassRegistry& r) { RegisterSetup(r); };
        m_project = std::make_unique<TestProject>(opts);
        const size_t n = opts.Roads.size();
        if (zto.empty()) zto.assign(n, 9.0);
        std::vector<host::Value> zfrom(n, host::Value(10.0)), zt, grade;
        for (size_t i = 0; i < n; ++i) {
            zt.emplace_back(zto[i]);
            grade.emplace_back(static_cast<int32_t>(i + 3));
        }
        test_support::AddFieldWithValues(Roads(), "ZFROM", host::FieldType::Double, zfrom);
        test_support::AddFieldWithValues(Roads(), "ZTO", host::FieldType::Double, zt);
        test_support::AddFieldWithValues(Roads(), "grade", host::FieldType::Integer, grade);
        m_project->ChooseLayers();
        m_project->Ext()->SetIsSetUp(true);
        m_cmd = std::dynamic_pointer_cast<clsSetUpFlow>(
            m_project->App().Commands().Command(host::UID{"Kestrune.clsSetUpFlow"}));
        if (!m_cmd) throw std::runtime_error("Flow SetUp is not registered");
    }

    [[nodiscard]] TestProject& P() { return *m_project; }
    [[nodiscard]] clsSetUpFlow& Cmd() { return *m_cmd; }
    [[nodiscard]] host::FeatureClassPtr Roads() const { return m_project->RoadClass(); }
    [[nodiscard]] host::FeatureClassPtr CulvClass() const { return m_project->CulvClass(); }
    [[nodiscard]] std::vector<Seg> Segs() const { return Segments(Roads()); }
    [[nodiscard]] std::vector<Culv> Culvs() const { return Culverts(CulvClass()); }
    [[nodiscard]] std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& m : m_project->Ui().Messages) out.push_back(m.Text);
        return out;
    }
    [[nodiscard]] const std::string& LastText() const { return m_project->Ui().Messages.back().Text; }
    void Run() { m_cmd->OnClick(); }

private:
    std::unique_ptr<TestProject> m_project;
    std::shared_ptr<clsSetUpFlow> m_cmd;
};

ProjectOptions Layout(std::vector<std::string> roads, std::vector<std::string> streams = {},
                 std::vector<std::string> culverts = {}) {
    ProjectOptions opts;
    opts.Roads = std::move(roads);
    opts.Streams = std::move(streams);
    opts.Culverts = std::move(culverts);
    return opts;
}

// --- the run -------------------------------------------------------------------

TEST(FlowSetUpRun, ShowsEachStepAndSavesTheNetwork) {
    FlowProject f(Layout({"0 0, 100 0", "100 0, 200 0"}));
    EXPECT_TRUE(f.Cmd().Enabled());
    f.Run();

    EXPECT_EQ(f.Texts(), (std::vector<std::string>{
                             "created fields True", "set unique ids True", "set up stream intersectionsTrue",
                             "set up existing culverts", "set end points id True", "Set Parents True",
                             "set all culverts True", "evaluated culvert removal options",
                             "Network Setup Completed Sucessfuly."}));
    for (const auto& m : f.P().Ui().Messages) {
        EXPECT_EQ(m.Buttons, host::MsgButtons::OK);
        EXPECT_EQ(m.Icon, host::MsgIcon::None);
        EXPECT_EQ(m.Title, "Kestrune");
    }
    EXPECT_TRUE(f.P().Ext()->HasTopology());
    EXPECT_FALSE(f.Cmd().Enabled());
    EXPECT_FALSE(f.P().Workspace()->IsBeingEdited());

    const auto segs = f.Segs();
    const Seg& a = StartingAt(segs, {0, 0});
    const Seg& b = StartingAt(segs, {100, 0});
    EXPECT_EQ(a.child, b.ktvid);
    EXPECT_EQ(b.par, (std::array<int32_t, 3>{a.ktvid, -1, -1}));
    EXPECT_EQ(b.child, -1);
    const auto culverts = f.Culvs();
    ASSERT_EQ(culverts.size(), 1u);
    EXPECT_TRUE(Near(culverts[0].at, {200, 0}));
    EXPECT_EQ(culverts[0].ktvid, 1);
    EXPECT_EQ(culverts[0].remcd, 0);  // at an end of ditch flow
    EXPECT_EQ(a.culv, 1);
    EXPECT_EQ(b.culv, 1);
}

// Fields of the user's named like the network's are replaced only when the
// user agrees; the set-up's own fields of an earlier run are replaced without
// asking.
TEST(FlowSetUpRun, AsksBeforeReplacingTheUsersFields) {
    for (const host::MsgResult answer : {host::MsgResult::No, host::MsgResult::Yes}) {
        FlowProject f(Layout({"0 0, 100 0"}, {}, {"50 0"}));
        test_support::AddFieldWithValues(f.Roads(), "CHILD", host::FieldType::String, {host::Value("gate")});
        test_support::AddFieldWithValues(f.CulvClass(), "SED", host::FieldType::String, {host::Value("high")});
        f.P().Ui().Answers.push_back(answer);
        f.Run();
        ASSERT_FALSE(f.Texts().empty());
        EXPECT_EQ(f.Texts().front(),
                  "The set-up replaces these fields, and their values will be lost:\nRoads: CHILD (text)\n"
                  "Culverts: SED (text)\nReplace them?");
        EXPECT_EQ(f.P().Ui().Messages.front().Buttons, host::MsgButtons::YesNo);
        if (answer == host::MsgResult::No) {
            EXPECT_EQ(f.Texts().size(), 1u);
            EXPECT_EQ(test_support::FieldValues(f.Roads(), "CHILD"), std::vector<host::Value>{host::Value("gate")});
            EXPECT_FALSE(f.P().Ext()->HasTopology());
            continue;
        }
        EXPECT_TRUE(f.P().Ext()->HasTopology());
        // A second run replaces the network of the first without asking.
        f.P().Ext()->SetHasTopology(false);
        const size_t before = f.Texts().size();
        f.Run();
        EXPECT_EQ(f.Texts().at(before), "created fields True");
    }
}

TEST(FlowSetUpRun, EnabledOnlyAfterRoadSetUpAndBeforeTopology) {
    FlowProject f(Layout({"0 0, 100 0"}));
    clsExt& ext = *f.P().Ext();
    const struct {
        bool setUp, topology, enabled;
    } cases[] = {{false, false, false}, {true, false, true}, {true, true, false}, {false, true, false}};
    for (const auto& c : cases) {
        ext.SetIsSetUp(c.setUp);
        ext.SetHasTopology(c.topology);
        EXPECT_EQ(f.Cmd().Enabled(), c.enabled) << c.setUp << c.topology;
    }
    clsSetUpFlow orphan;
    host::Application bare(f.P().Registry());  // an application without the extension loaded
    orphan.OnCreate(&bare);
    EXPECT_FALSE(orphan.Enabled());
}

TEST(FlowSetUpRun, PendingEditsAreSavedBeforeTheFieldsAreCreated) {
    FlowProject f(Layout({"0 0, 100 0"}));
    f.P().Workspace()->StartEditing(true);
    const auto road = f.Roads()->GetFeature(1);
    road->PutValue(f.Roads()->FindField("grade"), host::Value(int32_t{11}));
    road->Store();
    f.Run();
    EXPECT_EQ(f.Texts().front(), "created fields True");
    EXPECT_EQ(f.Segs()[0].grade, 11);
    EXPECT_TRUE(f.P().Ext()->HasTopology());
}

TEST(FlowSetUpRun, AnErrorReachingTheClickDiscardsTheRun) {
    FlowProject f(Layout({"0 0, 100 0", "100 0, 200 0"}));
    // A culvert layer of lines: placing its "culverts" fails.
    const auto lines = test_support::AddLineClass(*f.P().Workspace(), "notpoints", {"50 10, 60 10"});
    f.P().Ext()->SetCulvLayer(std::make_shared<host::FeatureLayer>(lines, "Culverts"));
    f.Run();

    ASSERT_EQ(f.P().Ui().Reports.size(), 1u);
    const std::string& report = f.P().Ui().Reports[0];
    const size_t click = report.find("\tICommand_OnClick clsSetUpFlow \r\n");
    const size_t step = report.find("\tSplitRoadsAtExistingCulverts clsSetUpFlow \r\n");
    const size_t inner = report.find("\tInsertExistingCulvertLocation clsSetUpFlow \r\n");
    ASSERT_NE(click, std::string::npos) << report;
    ASSERT_NE(step, std::string::npos) << report;
    ASSERT_NE(inner, std::string::npos) << report;
    EXPECT_LT(click, step);
    EXPECT_LT(step, inner);

    // The stream step's replacements and the identifiers are gone; the fields stay.
    EXPECT_FALSE(f.P().Workspace()->IsBeingEdited());
    EXPECT_FALSE(f.P().Ext()->HasTopology());
    const auto segs = f.Segs();
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].oid, 1);
    EXPECT_EQ(segs[1].oid, 2);
    for (const Seg& s : segs) EXPECT_EQ(s.ktvid, 0);
    EXPECT_EQ(f.Texts().back(), "set up stream intersectionsTrue");
}

// --- the progress ------------------------------------------------------------------

// The sub-steps the run reports, where the user can also stop it.
const std::vector<std::string> kFlowSteps{"network fields", "unique ids",    "stream crossings", "existing culverts",
                                          "end point ids",  "junctions",     "parents",          "flow cycles",
                                          "culverts",       "removal options", "saving"};

struct ProgressLog {
    explicit ProgressLog(host::ProgressChannel& c, std::string stopAt = "") : channel(c), stop(std::move(stopAt)) {
        advanced = c.Advanced.connect([this](const host::ProgressState& s) {
            notes.push_back(s.Note);
            if (s.Note == stop) channel.RequestCancel();
        });
        ended = c.Ended.connect([this](const host::ProgressState& s, bool cancelled) {
            endings.push_back(cancelled ? "cancelled" : s.Done == s.Total ? "complete" : "early");
        });
    }
    host::ProgressChannel& channel;
    std::string stop;
    std::vector<std::string> notes, endings;
    host::ScopedConnection advanced, ended;
};

// A stream crossing and an existing culvert, so that every step changes the roads.
ProjectOptions CrossingAndCulvert() { return Layout({"0 0, 100 0", "100 0, 200 0"}, {"50 -50, 50 50"}, {"150 0"}); }

TEST(FlowSetUpRun, ReportsEveryStepToTheApplicationsProgress) {
    FlowProject f(CrossingAndCulvert());
    ProgressLog log(f.P().App().Progress());
    f.Run();
    EXPECT_EQ(log.notes, kFlowSteps);
    EXPECT_EQ(log.endings, (std::vector<std::string>{"complete"}));
    EXPECT_EQ(f.P().App().Progress().State().Total, static_cast<int>(kFlowSteps.size()));
    EXPECT_TRUE(f.P().Ext()->HasTopology());
}

TEST(FlowSetUpRun, AStopAskedForAtAnyStepDiscardsTheRunAsACancelledOne) {
    for (const std::string& at : kFlowSteps) {
        FlowProject f(CrossingAndCulvert());
        ProgressLog log(f.P().App().Progress(), at);
        f.Run();
        EXPECT_TRUE(f.Cmd().WasCancelled()) << at;
        EXPECT_EQ(log.endings, (std::vector<std::string>{"cancelled"})) << at;
        EXPECT_EQ(log.notes.back(), at) << "no step after the stop";
        EXPECT_FALSE(f.P().Ext()->HasTopology()) << at;
        EXPECT_FALSE(f.P().Workspace()->IsBeingEdited()) << at;
        EXPECT_TRUE(f.P().Ui().Reports.empty()) << at;
        for (const std::string& text : f.Texts()) EXPECT_EQ(text.find("Network Setup Completed"), std::string::npos);
        // All as before the run: the crossing and the culvert split nothing.
        EXPECT_EQ(f.Roads()->FeatureCount(), 2) << at;
        EXPECT_EQ(f.CulvClass()->FeatureCount(), 1) << at;
        if (at == kFlowSteps.front()) {
            EXPECT_LT(f.Roads()->FindField("KTVID"), 0) << "stopped before the fields were made";
            continue;
        }
        const auto segs = f.Segs();  // the fields stay, empty
        EXPECT_EQ(segs[0].line, test_support::ParseLine("0 0, 100 0")) << at;
        EXPECT_EQ(segs[1].line, test_support::ParseLine("100 0, 200 0")) << at;
        for (const Seg& seg : segs) EXPECT_EQ(seg.ktvid, 0) << at;
        // The next run goes through.
        f.P().Ui().Messages.clear();
        log.stop.clear();
        f.Run();
        EXPECT_TRUE(f.P().Ext()->HasTopology()) << at;
        EXPECT_FALSE(f.Cmd().WasCancelled()) << at;
    }
}

// --- identifiers -------------------------------------------------------------------

TEST(FlowSetUpIdentifiers, ThreeSegmentsAtAJunctionShareOneIdentifier) {
    FlowProject f(Layout({"0 0, 100 0", "100 100, 100 0", "100 0, 200 0"}));
    f.Run();
    const auto segs = f.Segs();
    const Seg& a = StartingAt(segs, {0, 0});
    const Seg& b = StartingAt(segs, {100, 100});
    const Seg& c = StartingAt(segs, {100, 0});
    EXPECT_NE(c.frompt, 0);
    EXPECT_EQ(a.topt, c.frompt);
    EXPECT_EQ(b.topt, c.frompt);
    // Two parents, one child each.
    EXPECT_EQ(Parents(c), (std::multiset<int32_t>{a.ktvid, b.ktvid}));
    EXPECT_EQ(c.par[2], -1);
    EXPECT_EQ(a.child, c.ktvid);
    EXPECT_EQ(b.child, c.ktvid);
    EXPECT_EQ(a.par, (std::array<int32_t, 3>{-1, -1, -1}));
    // One culvert at the end of the flow, reached by all three.
    const auto culverts = f.Culvs();
    ASSERT_EQ(culverts.size(), 1u);
    for (const Seg& s : segs) EXPECT_EQ(s.culv, culverts[0].ktvid);
}

TEST(FlowSetUpIdentifiers, EndsMeetOnlyWithinTheCoordinateTolerance) {
    const struct {
        const char* name;
        const char* first;
        const char* second;
        bool connected;
    } cases[] = {
        {"closer than the tolerance", "0 0, 100 0", "100.0004 0, 200 0", true},
        {"one unit apart", "0 0, 100 0", "101 0, 200 0", false},
        {"ending on the other's interior", "0 0, 200 0", "150 100, 150 0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowProject f(Layout({c.first, c.second}));
        f.Run();
        const auto segs = f.Segs();
        ASSERT_EQ(segs.size(), 2u);
        for (const Seg& s : segs) {
            EXPECT_NE(s.frompt, 0);
            EXPECT_NE(s.topt, 0);
            EXPECT_NE(s.frompt, s.topt);
        }
        const Seg& a = StartingAt(segs, {0, 0});
        const Seg& b = segs[0].ktvid == a.ktvid ? segs[1] : segs[0];
        EXPECT_EQ(a.topt == b.frompt, c.connected);
        EXPECT_EQ(a.child == b.ktvid || b.child == a.ktvid, c.connected);
        EXPECT_EQ(f.Culvs().size(), c.connected ? 1u : 2u);
    }
}

// Without a KTVID position the numbering says so and the run's next message
// reads False for it.
TEST(FlowSetUpIdentifiers, MissingKtvidFieldIsReported) {
    FlowProject f(Layout({"0 0, 100 0"}));
    f.Cmd().PrepareRun();
    f.P().Workspace()->StopEditing(true);
    f.Roads()->DeleteField(f.Roads()->FindField("KTVID"));
    f.Cmd().BuildFieldTables();
    f.P().Workspace()->StartEditing(false);
    f.P().Ui().Messages.clear();

    // The later steps fail too without KTVID; only the first two messages matter here.
    try {
        f.Cmd().RunSteps();
    } catch (...) {
    }
    ASSERT_GE(f.P().Ui().Messages.size(), 2u);
    EXPECT_EQ(f.P().Ui().Messages[0].Text, "Required Field not found !");
    EXPECT_EQ(f.P().Ui().Messages[0].Icon, host::MsgIcon::Critical);
    EXPECT_EQ(f.P().Ui().Messages[1].Text, "set unique ids False");
    f.P().Workspace()->StopEditing(false);
}

// --- stream crossings --------------------------------------------------------------

TEST(FlowSetUpStreams, EachCrossingEndsADitchWithIdentifiersOfItsOwn) {
    const struct {
        const char* name;
        std::vector<std::string> streams;
        std::vector<double> cuts;  // x of the crossings along the road "0 0, 300 0"
    } cases[] = {
        {"no crossing", {"0 50, 300 50"}, {}},
        {"one crossing", {"150 -50, 150 50"}, {150}},
        {"two crossings", {"100 -50, 100 50", "200 50, 200 -50"}, {100, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowProject f(Layout({"0 0, 300 0"}, c.streams));
        f.Run();
        EXPECT_EQ(f.Texts()[2], "set up stream intersectionsTrue");
        const auto segs = f.Segs();
        ASSERT_EQ(segs.size(), c.cuts.size() + 1);

        std::set<int32_t> ids;
        std::set<int32_t> crossingIds;
        for (const Seg& s : segs) {
            EXPECT_GT(s.ktvid, 1);  // every segment was replaced: numbers after the 1 of SetUniqueID
            EXPECT_EQ(s.zfrom, 10);
            EXPECT_EQ(s.zto, 9);
            EXPECT_EQ(s.grade, 3);
            ids.insert(s.frompt);
            ids.insert(s.topt);
            if (s.line.FromPoint().X != 0) crossingIds.insert(s.frompt);
            if (s.line.ToPoint().X != 300) crossingIds.insert(s.topt);
        }
        // Every end has an identifier no other end has; the crossings were
        // numbered first (1 .. 2k), the road's two outer ends after them.
        EXPECT_EQ(ids.size(), 2 * segs.size());
        EXPECT_EQ(crossingIds.size(), 2 * c.cuts.size());
        if (!crossingIds.empty()) {
            EXPECT_EQ(*crossingIds.rbegin(), static_cast<int32_t>(2 * c.cuts.size()));
        }
        EXPECT_EQ(StartingAt(segs, {0, 0}).frompt, static_cast<int32_t>(2 * c.cuts.size()) + 1);

        // No ditch crosses a stream: each piece drains to its own culvert.
        EXPECT_EQ(f.Culvs().size(), segs.size());
        for (const Seg& s : segs) {
            EXPECT_EQ(s.child, -1);
            EXPECT_EQ(s.par, (std::array<int32_t, 3>{-1, -1, -1}));
        }
        for (double x : c.cuts) {
            const Seg& up = EndingAt(segs, {x, 0});
            const Seg& down = StartingAt(segs, {x, 0});
            EXPECT_NE(up.topt, down.frompt);
        }
    }
}

TEST(FlowSetUpStreams, CulvertOnAStreamDeliversEverything) {
    FlowProject f(Layout({"0 0, 300 0"}, {"150 -50, 150 50"}));
    f.Run();
    const auto culverts = f.Culvs();
    ASSERT_EQ(culverts.size(), 2u);
    const Culv& onStream = CulvertAt(culverts, {150, 0});
    EXPECT_EQ(onStream.delpot, 1.0);
    EXPECT_EQ(onStream.remcd, 0);
    const Culv& atEnd = CulvertAt(culverts, {300, 0});
    EXPECT_EQ(atEnd.delpot, 0.0);
    EXPECT_EQ(atEnd.remcd, 0);
    const auto segs = f.Segs();
    EXPECT_EQ(EndingAt(segs, {150, 0}).culv, onStream.ktvid);
    EXPECT_EQ(EndingAt(segs, {300, 0}).culv, atEnd.ktvid);
}

TEST(FlowSetUpStreams, NoRoadsIsReported) {
    FlowProject f(Layout({}, {"150 -50, 150 50"}));
    f.Run();
    const auto texts = f.Texts();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[2], "no roads are present");
    EXPECT_EQ(texts[3], "set up stream intersectionsFalse");
    EXPECT_EQ(texts.back(), "Network Setup Completed Sucessfuly.");
}

// --- existing culverts -------------------------------------------------------------

TEST(FlowSetUpCulverts, CulvertBesideASegmentSplitsItThere) {
    FlowProject f(Layout({"0 0, 200 0"}, {}, {"100 30"}));
    f.Run();
    const auto segs = f.Segs();
    ASSERT_EQ(segs.size(), 2u);
    const Seg& up = StartingAt(segs, {0, 0});
    const Seg& down = StartingAt(segs, {100, 0});
    EXPECT_DOUBLE_EQ(up.line.Length(), 100);
    EXPECT_DOUBLE_EQ(down.line.Length(), 100);
    EXPECT_EQ(up.child, -1);
    EXPECT_EQ(down.par, (std::array<int32_t, 3>{-1, -1, -1}));
    EXPECT_EQ(down.ktvid, up.ktvid + 1);
    EXPECT_EQ(up.topt, down.frompt);
    EXPECT_EQ(up.topt, 1);  // the first identifier given: the culvert step runs before the others
    const auto culverts = f.Culvs();
    const Culv& existing = CulvertAt(culverts, {100, 0});  // moved onto the road
    EXPECT_EQ(existing.oid, 1);
    EXPECT_EQ(existing.remcd, 1);
    EXPECT_EQ(up.culv, existing.ktvid);
    EXPECT_EQ(down.culv, CulvertAt(culverts, {200, 0}).ktvid);
    EXPECT_NE(up.culv, down.culv);
    EXPECT_EQ(f.LastText(), "Network Setup Completed Sucessfuly.");
}

// Whichever of the two segments the host returns first, the flow is cut at
// the culvert on both: the one ending there drains into it, the one starting
// there begins a new ditch.
TEST(FlowSetUpCulverts, CulvertAtASegmentEndCutsTheFlowWhateverTheSearchOrder) {
    const std::vector<std::vector<std::string>> orders = {{"0 0, 100 0", "100 0, 200 0"},
                                                          {"100 0, 200 0", "0 0, 100 0"}};
    for (const auto& roads : orders) {
        SCOPED_TRACE(roads[0]);
        FlowProject f(Layout(roads, {}, {"100 0"}));
        f.Run();
        const auto segs = f.Segs();
        const Seg& up = EndingAt(segs, {100, 0});
        const Seg& down = StartingAt(segs, {100, 0});
        EXPECT_EQ(up.child, -1);
        EXPECT_EQ(down.par, (std::array<int32_t, 3>{-1, -1, -1}));
        const auto culverts = f.Culvs();
        const Culv& existing = CulvertAt(culverts, {100, 0});
        EXPECT_EQ(existing.remcd, 2);
        EXPECT_GE(existing.ktvid, 1);
        EXPECT_EQ(up.culv, existing.ktvid);
        // The segment below keeps the culvert below it: it is not relabelled
        // through the existing culvert, and neither is anything above it.
        EXPECT_EQ(down.culv, CulvertAt(culverts, {200, 0}).ktvid);
        EXPECT_NE(down.culv, up.culv);
    }
}

// A culvert within the XY tolerance (0.001) of a segment end stands at that
// end: no piece shorter than the tolerance is split off, whichever segment
// the host finds first, and the culvert moves exactly onto the end, so that
// the ditch ending there uses it instead of getting a second one.
TEST(FlowSetUpCulverts, CulvertWithinTheToleranceOfAnEndStandsAtThatEnd) {
    const struct {
        const char* name;
        std::vector<std::string> roads;
        const char* culvert;
        host::Point end;
        size_t segments, culverts;
    } cases[] = {
        {"just past a junction", {"0 0, 100 0", "100 0, 200 0"}, "100.0004 0", {100, 0}, 2, 2},
        {"just past a junction, other order", {"100 0, 200 0", "0 0, 100 0"}, "100.0004 0", {100, 0}, 2, 2},
        {"just before a junction", {"100 0, 200 0", "0 0, 100 0"}, "99.9996 0", {100, 0}, 2, 2},
        {"just before the end of the ditch", {"0 0, 200 0"}, "199.9996 0", {200, 0}, 1, 1},
        {"just after the head of the ditch", {"0 0, 200 0"}, "0.0004 0", {0, 0}, 1, 2},
        {"beyond the tolerance", {"0 0, 200 0"}, "199.998 0", {199.998, 0}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowProject f(Layout(c.roads, {}, {c.culvert}));
        f.Run();
        ASSERT_TRUE(f.P().Ext()->HasTopology());
        const auto segs = f.Segs();
        EXPECT_EQ(segs.size(), c.segments);
        for (const Seg& s : segs) EXPECT_GT(s.line.Length(), 0.001);
        const auto culverts = f.Culvs();
        EXPECT_EQ(culverts.size(), c.culverts);
        const Culv& existing = culverts.front();
        EXPECT_EQ(existing.oid, 1);
        if (c.segments == c.roads.size()) {
            EXPECT_EQ(existing.at, c.end);  // exactly
            EXPECT_EQ(existing.remcd, c.culverts == 1 ? 0 : 2);
        } else {
            EXPECT_EQ(existing.remcd, 1);
        }
        for (const Seg& s : segs) {
            if (Near(s.line.ToPoint(), c.end)) {
                EXPECT_EQ(s.child, -1);
                EXPECT_EQ(s.culv, existing.ktvid);
            }
        }
        EXPECT_EQ(f.LastText(), "Network Setup Completed Sucessfuly.");
    }
}

TEST(FlowSetUpCulverts, CulvertsThatCannotBePlacedAreListed) {
    const struct {
        const char* name;
        std::vector<std::string> roads;
        const char* culvert;
        host::Point after;  // where the culvert is afterwards
    } cases[] = {
        {"three segments near", {"0 0, 100 0", "100 0, 200 0", "100 100, 100 0"}, "100 -5", {100, 0}},
        {"150 units from every road", {"0 0, 200 0"}, "100 150", {100, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowProject f(Layout(c.roads, {}, {c.culvert}));
        f.Run();
        EXPECT_EQ(f.Cmd().CulvertsNotAdded(), (std::vector<int32_t>{1}));
        EXPECT_EQ(
            f.LastText(),
            "Network Setup Completed Sucessfuly.\nThe following existing culverts could not be added\n1\n"
            "Try adding them manually at analysis time");
        EXPECT_EQ(f.P().Ui().Messages.back().Icon, host::MsgIcon::None);
        const auto culverts = f.Culvs();
        const Culv& listed = culverts.front();
        EXPECT_EQ(listed.oid, 1);
        EXPECT_TRUE(Near(listed.at, c.after));  // snapped and stored all the same
        EXPECT_EQ(listed.remcd, 0);
        EXPECT_EQ(listed.ktvid, 0);                          // it lies at no end of ditch flow
        for (const Seg& s : f.Segs()) EXPECT_GE(s.culv, 1);  // no segment is left to culvert 0
    }
}

TEST(FlowSetUpCulverts, AFailedSetUpIsReportedAsSuch) {
    FlowProject f(Layout({"0 0, 100 0"}));
    f.Cmd().ReportSetUpResult(false);
    EXPECT_EQ(f.LastText(), "Network Setup Completed Unsuccessfuly!");
    EXPECT_EQ(f.P().Ui().Messages.back().Icon, host::MsgIcon::Critical);
}

// --- topology -------------------------------------------------------------------

TEST(FlowSetUpTopology, OnlyTheFirstThreeParentsAreRecorded) {
    FlowProject f(
        Layout({"0 0, 100 0", "100 100, 100 0", "200 100, 100 0", "100 -100, 100 0", "100 0, 200 -100"}));
    f.Run();
    const auto segs = f.Segs();
    const Seg& below = StartingAt(segs, {100, 0});
    std::set<int32_t> above;
    for (const Seg& s : segs) {
        if (s.ktvid == below.ktvid) continue;
        EXPECT_EQ(s.child, below.ktvid);
        above.insert(s.ktvid);
    }
    EXPECT_EQ(above.size(), 4u);
    for (int32_t p : below.par) EXPECT_EQ(above.count(p), 1u);
    EXPECT_EQ(std::set<int32_t>(below.par.begin(), below.par.end()).size(), 3u);
}

TEST(FlowSetUpTopology, ASharedLowPointGetsOneCulvert) {
    FlowProject f(Layout({"0 100, 50 50", "50 50, 100 0", "200 100, 150 50", "150 50, 100 0"}));
    f.Run();
    const auto culverts = f.Culvs();
    ASSERT_EQ(culverts.size(), 1u);
    EXPECT_TRUE(Near(culverts[0].at, {100, 0}));
    for (const Seg& s : f.Segs()) EXPECT_EQ(s.culv, culverts[0].ktvid);
    EXPECT_EQ(culverts[0].remcd, 0);
}

TEST(FlowSetUpTopology, ASegmentWithTwoChildrenIsReported) {
    FlowProject f(Layout({"0 0, 100 0", "100 0, 200 0", "100 0, 100 100"}));
    clsSetUpFlow& cmd = f.Cmd();
    cmd.PrepareRun();
    ASSERT_TRUE(cmd.SetUniqueID());
    ASSERT_TRUE(cmd.SetStreamCross());
    (void)cmd.SplitRoadsAtExistingCulverts();
    ASSERT_TRUE(cmd.SetEndPointsID());
    f.P().Ui().Messages.clear();

    EXPECT_TRUE(cmd.SetAllParents());
    const auto segs = f.Segs();
    const Seg& up = StartingAt(segs, {0, 0});
    ASSERT_EQ(f.Texts().size(), 1u);
    EXPECT_EQ(f.LastText(),
              "Network Topology Error: found more than one child at segment " + std::to_string(up.ktvid));
    EXPECT_EQ(up.child, 0);  // not written
}

TEST(FlowSetUpTopology, AnUnnumberedCulvertIsNumberedOnlyAtAnEndOfFlow) {
    // Culvert 1 stands at the end of the flow, culvert 2 far from every road.
    FlowProject f(Layout({"0 0, 100 0"}, {}, {"100 0", "500 500"}));
    f.Run();
    const auto culverts = f.Culvs();
    ASSERT_EQ(culverts.size(), 2u);
    EXPECT_EQ(culverts[0].ktvid, 1);
    EXPECT_EQ(culverts[1].ktvid, 0);
    EXPECT_EQ(f.Segs()[0].culv, 1);
}

// --- closed roads and rings -------------------------------------------------------

TEST(FlowSetUpRings, EachClosedRoadEndsItsOwnDitch) {
    FlowProject f(Layout({"0 0, 100 0, 100 100, 0 100, 0 0", "500 0, 600 0, 600 100, 500 0"}));
    f.Run();
    const auto segs = f.Segs();
    const auto culverts = f.Culvs();
    ASSERT_EQ(culverts.size(), 2u);
    for (const Seg& s : segs) {
        EXPECT_NE(s.topt, 0);
        EXPECT_NE(s.topt, s.frompt);
        EXPECT_EQ(s.child, -1);
        EXPECT_EQ(s.par, (std::array<int32_t, 3>{-1, -1, -1}));
    }
    EXPECT_EQ(StartingAt(segs, {0, 0}).culv, CulvertAt(culverts, {0, 0}).ktvid);
    EXPECT_EQ(StartingAt(segs, {500, 0}).culv, CulvertAt(culverts, {500, 0}).ktvid);
}

TEST(FlowSetUpRings, AFlatRingIsBrokenAtItsLowestEnd) {
    // Four pieces digitised round a square, each draining into the next.
    const std::vector<std::string> ring = {"0 0, 100 0", "100 0, 100 100", "100 100, 0 100", "0 100, 0 0"};
    const struct {
        const char* name;
        std::vector<double> zto;
        host::Point brokenEnd;  // to end of the piece that ends the ditch
    } cases[] = {
        {"lowest ZTO", {10, 10, 9.5, 10}, {0, 100}},
        {"tie: highest KTVID", {10, 10, 10, 10}, {0, 0}},
        {"tie between two low ends", {9, 10, 10, 9}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowProject f(Layout(ring), c.zto);
        f.Run();
        const auto segs = f.Segs();
        const Seg& broken = EndingAt(segs, c.brokenEnd);
        const Seg& below = StartingAt(segs, c.brokenEnd);
        EXPECT_EQ(broken.child, -1);
        EXPECT_EQ(below.par, (std::array<int32_t, 3>{-1, -1, -1}));
        const auto culverts = f.Culvs();
        ASSERT_EQ(culverts.size(), 1u);
        EXPECT_TRUE(Near(culverts[0].at, c.brokenEnd));
        for (const Seg& s : segs) {
            EXPECT_EQ(s.culv, culverts[0].ktvid);
            if (s.ktvid != broken.ktvid) {
                EXPECT_NE(s.child, -1);
            }
        }
    }
}

TEST(FlowSetUpIdentifiers, MoreThan32768EndPointsAreNumbered) {
    constexpr int kSegments = 16500;  // 33,000 distinct end points
    std::vector<std::string> roads;
    roads.reserve(kSegments);
    for (int i = 0; i < kSegments; ++i) {
        const int x = (i % 150) * 20, y = (i / 150) * 20;
        roads.push_back(std::to_string(x) + " " + std::to_string(y) + ", " + std::to_string(x + 10) + " " +
                        std::to_string(y));
    }
    FlowProject f(Layout(roads));
    f.Cmd().PrepareRun();
    ASSERT_TRUE(f.Cmd().SetEndPointsID());
    std::set<int32_t> ids;
    for (const Seg& s : f.Segs()) {
        ids.insert(s.frompt);
        ids.insert(s.topt);
    }
    EXPECT_EQ(ids.size(), 2u * kSegments);
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 2 * kSegments);
}

}  // namespace

#include "cli/Workflow.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "analysis/ISedimentModel.h"
#include "cli/Support.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/data/QueryFilter.h"
#include "host/data/Workspace.h"
#include "host/gdal/GdalIO.h"
#include "host/map/FeatureLayer.h"
#include "host/map/RasterLayer.h"
#include "network/Util.h"
#include "plan/PlanNetwork.h"
#include "plan/ReliefOptimizer.h"
#include "setup/clsSetUpFlow.h"

namespace cli {

namespace {

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// An error report in one line: its description and the innermost place.
std::string SummarizeReport(const std::string& report) {
    const std::vector<std::string> lines = Lines(report);
    std::string description, innermost;
    bool inDescription = false;
    bool inLocations = true;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        if (line == "Error Number") inLocations = false;
        if (line == "Description") {
            inDescription = true;
            continue;
        }
        if (inDescription && !line.empty()) description += (description.empty() ? "" : " ") + line;
        if (inLocations && !line.empty()) innermost = line;
    }
    if (description.empty()) return OneLine(report);
    return innermost.empty() ? OneLine(description) : OneLine(description) + " (in " + innermost + ")";
}

}  // namespace

double PeakResidentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::round(std::strtod(line.c_str() + 6, nullptr) / 1024.0);
    }
    return -1.0;
}

// --- the workflow --------------------------------------------------------------------

namespace {

constexpr const char* kCrtCulv = "Kestrune.clsCrtCulv";
constexpr const char* kMoveCulv = "Kestrune.clsMoveCulv";
constexpr const char* kRmvCulv = "Kestrune.clsRmvCulv";

// The road network as the fields hold it.
struct Segment {
    int32_t Ktvid = 0;
    std::array<int32_t, 3> Parents{-1, -1, -1};
    int32_t Frompt = 0, Topt = 0;
    int32_t Culv = 0;
    double SedProd = 0.0;
    host::Polyline Line;
};
struct Culvert {
    int32_t Ktvid = 0;
    double DelPot = 0.0;
    double Sed = 0.0;
    int32_t RemCd = 0;
    host::Point At;
};
struct Network {
    std::unordered_map<int32_t, Segment> Segments;
    std::vector<int32_t> Order;  // KTVIDs in search order
    std::map<int32_t, Culvert> Culverts;
    std::unordered_map<int32_t, double> Acc;  // production reaching the segment's to end
};

double Number(const host::Feature& f, int position, double fallback = 0.0) {
    if (position < 0) return fallback;
    return f.GetValue(position).TryToDouble().value_or(fallback);
}

int32_t Whole(const host::Feature& f, int position, int32_t fallback = 0) {
    return static_cast<int32_t>(std::llround(Number(f, position, fallback)));
}

// The network as the fields hold it; without lines: the segments' numbers
// only (no shapes, no accumulated production), for the final counts.
Network ReadNetwork(const host::FeatureClassPtr& roads, const host::FeatureClassPtr& culverts, bool lines = true) {
    Network net;
    const int ktvid = roads->FindField("KTVID"), frompt = roads->FindField("FROMPT"), topt = roads->FindField("TOPT");
    const int culv = roads->FindField("CULV"), sedprod = roads->FindField("SEDPROD");
    const std::array<int, 3> par{roads->FindField("PAR1"), roads->FindField("PAR2"), roads->FindField("PAR3")};
    const host::FeatureCursorPtr cursor = roads->Search(nullptr, false);
    while (const host::FeaturePtr f = cursor->NextFeature()) {
        Segment s;
        s.Ktvid = Whole(*f, ktvid);
        for (size_t k = 0; k < 3; ++k) s.Parents[k] = Whole(*f, par[k], -1);
        s.Frompt = Whole(*f, frompt);
        s.Topt = Whole(*f, topt);
        s.Culv = Whole(*f, culv);
        s.SedProd = Number(*f, sedprod);
        if (lines) {
            const host::Geometry shape = f->Shape();
            if (const auto* line = std::get_if<host::Polyline>(&shape)) s.Line = *line;
        }
        net.Order.push_back(s.Ktvid);
        net.Segments[s.Ktvid] = std::move(s);
    }
    const int cKtvid = culverts->FindField("KTVID"), delpot = culverts->FindField("DELPOT");
    const int sed = culverts->FindField("SED"), remcd = culverts->FindField("REMCD");
    const host::FeatureCursorPtr cc = culverts->Search(nullptr, false);
    while (const host::FeaturePtr f = cc->NextFeature()) {
        Culvert c;
        c.Ktvid = Whole(*f, cKtvid);
        c.DelPot = Number(*f, delpot);
        c.Sed = Number(*f, sed);
        c.RemCd = Whole(*f, remcd);
        const host::Geometry shape = f->Shape();
        if (const auto* p = std::get_if<host::Point>(&shape)) c.At = *p;
        if (c.Ktvid > 0) net.Culverts[c.Ktvid] = c;
    }
    if (!lines) return net;
    // Production reaching each segment's to end: its own and its parents', up
    // the PAR links (a walk with an explicit stack; a cycle counts once).
    std::unordered_map<int32_t, int> state;  // 1 open, 2 done
    for (int32_t start : net.Order) {
        if (state[start] == 2) continue;
        std::vector<std::pair<int32_t, size_t>> stack{{start, 0}};
        state[start] = 1;
        while (!stack.empty()) {
            auto& [id, next] = stack.back();
            const Segment& s = net.Segments[id];
            if (next < 3) {
                const int32_t p = s.Parents[next++];
                if (p > 0 && net.Segments.count(p) && state[p] == 0) {
                    state[p] = 1;
                    stack.emplace_back(p, 0);
                }
                continue;
            }
            double acc = s.SedProd;
            for (int32_t p : s.Parents) {
                if (p > 0 && state[p] == 2) acc += net.Acc[p];
            }
            net.Acc[id] = acc;
            state[id] = 2;
            stack.pop_back();
        }
    }
    return net;
}

host::Point PointAlong(const host::Polyline& line, double fraction) {
    const double length = line.Length();
    return line.GetSubcurve(0.0, length * fraction).ToPoint();
}

std::string At(const host::Point& p) { return fmt::format("{:.1f}, {:.1f}", p.X, p.Y); }

class Driver {
public:
    Driver(host::Application& app, ScriptedUser& user, const WorkflowSettings& settings, IWorkflowEvents& events)
        : m_app(app), m_user(user), m_settings(settings), m_events(events) {}
    // The user's messages no longer come here, however the run ended.
    ~Driver() {
        m_user.OnMessage = nullptr;
        m_user.OnReport = nullptr;
        m_user.OnAction = nullptr;
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    WorkflowResult Run();

private:
    // --- steps ---------------------------------------------------------------
    void Begin(const std::string& name, int expected) {
        m_result.Steps.push_back({name, {}, {}, 0.0});
        m_step = m_result.Steps.size() - 1;
        m_stepStart = std::chrono::steady_clock::now();
        m_firstReport.clear();
        m_events.StepStarted(name, expected);
    }
    StepLog& Current() { return m_result.Steps.at(m_step); }
    // What the driver did, told like the user's actions.
    void Note(const std::string& text) {
        Current().Actions.push_back(text);
        m_events.Action(text);
    }
    // The step's end: a problem of the user, a step that reported False or an
    // error, or a flag the command did not set ends the run.
    void Check(bool done) {
        const std::string& name = Current().Name;
        if (m_user.Kind() != ProblemKind::None)
            throw CliError(m_user.Problem(), m_user.Kind() == ProblemKind::Usage ? 2 : 1);
        for (const std::string& text : Current().Messages) {
            const std::string line = OneLine(text);
            const bool failed = line.size() >= 5 && line.compare(line.size() - 5, 5, "False") == 0;
            if (failed || line.rfind("error in", 0) == 0 || line.rfind("Network Setup Completed Unsuccessfuly", 0) == 0)
                // The cause, when an error report told it.
                throw CliError(fmt::format("{} failed: {}{}", name, line,
                                           m_firstReport.empty() ? "" : " (" + m_firstReport + ")"));
        }
        if (!m_firstReport.empty()) throw CliError(fmt::format("{} failed: {}", name, m_firstReport));
        if (!done) {
            const auto& messages = Current().Messages;
            throw CliError(fmt::format("{} did not complete: {}", name,
                                       messages.empty() ? std::string("it gave no reason") : OneLine(messages.back())));
        }
        Current().Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_stepStart).count();
        Current().PeakMiB = PeakResidentMiB();
        m_events.StepFinished();
    }
    void Execute(const char* progId) {
        if (!m_cmds->Execute(host::UID{progId}))
            throw CliError(fmt::format("{} is not enabled", Current().Name));
    }

    void Options();
    void Start();
    void RoadSetUp();
    void FlowSetUp();
    void Analyze();
    void Relief();

    // --- culvert tools ---------------------------------------------------------
    host::FeatureClassPtr Roads() const { return m_ext->RoadLayer()->FeatureClass(); }
    host::FeatureClassPtr Culverts() const { return m_ext->CulvLayer()->FeatureClass(); }
    double Total() const { return Util::SumField(Culverts(), Culverts()->FindField("SED")); }
    // Shows the area around the points on the display; device position of p.
    host::DevicePoint Show(const std::vector<host::Point>& points, const host::Point& p) {
        host::Envelope env;
        for (const host::Point& q : points) env.Include(q);
        env.Expand(100.0, 75.0, false);
        m_map->SetExtent(env);
        return m_map->ScreenDisplay()->Transformation().FromMapPoint(p);
    }
    void Select(const char* progId) {
        if (m_cmds->ActiveCommand() && m_cmds->ActiveCommand() == m_cmds->Command(host::UID{progId})) return;
        const size_t before = Current().Messages.size();
        if (!m_cmds->Execute(host::UID{progId}) || !m_cmds->ActiveTool())
            throw CliError(fmt::format("the tool {} could not be chosen{}", progId, LastMessageSince(before)));
        if (Current().Messages.size() > before) throw CliError("culvert tool: " + OneLine(Current().Messages.back()));
    }
    std::string LastMessageSince(size_t before) {
        const auto& messages = Current().Messages;
        return messages.size() > before ? ": " + OneLine(messages.back()) : std::string();
    }
    // Places a relief culvert with the add culvert tool at the point; returns its KTVID.
    int32_t Place(const host::Point& p, int32_t segment, double estimate);
    void Move(int32_t culvert);
    void Remove(int32_t culvert);
    void AutoPlace();

    host::Application& m_app;
    ScriptedUser& m_user;
    const WorkflowSettings& m_settings;
    IWorkflowEvents& m_events;
    host::CommandHost* m_cmds = nullptr;
    std::shared_ptr<clsExt> m_ext;
    std::shared_ptr<host::Map> m_map;
    std::shared_ptr<ISedimentModel> m_model;
    WorkflowResult m_result;
    size_t m_step = 0;
    std::chrono::steady_clock::time_point m_stepStart;
    std::string m_firstReport;
    std::vector<int32_t> m_placed;  // relief culverts still standing, in placing order
    host::ProgressStep* m_progress = nullptr;  // while the relief culverts are placed
};

WorkflowResult Driver::Run() {
    m_cmds = &m_app.Commands();
    m_map = m_app.GetDocument()->GetMap();
    m_ext = clsExt::Find(&m_app);
    if (!m_ext) {
        std::string why;
        for (const std::string& e : m_app.LoadErrors()) why += "; " + e;
        throw CliError("the Kestrune extension is not loaded" + why);
    }
    m_user.OnMessage = [this](const std::string& text) {
        if (!m_result.Steps.empty()) Current().Messages.push_back(text);
        m_events.Message(text);
    };
    m_user.OnReport = [this](const std::string& text) {
        if (m_firstReport.empty()) m_firstReport = SummarizeReport(text);
        if (!m_result.Steps.empty()) Current().Messages.push_back(text);
        m_events.Report(text);
    };
    m_user.OnAction = [this](const std::string& text) {
        if (!m_result.Steps.empty()) Current().Actions.push_back(text);
        m_events.Action(text);
    };
    host::ScopedConnection shown =
        m_ext->ShowSediment.connect([this](double& amount) { m_result.TotalShown = amount; });

    // The desktop's toolbar (with the menu on it) creates the commands.
    m_cmds->LoadBar(host::UID{"Kestrune.clsToolBar"});

    Options();
    Start();
    RoadSetUp();
    FlowSetUp();
    Analyze();
    if (m_settings.AutoRelief > 0 || !m_settings.ReliefAt.empty()) Relief();

    const Network net = ReadNetwork(Roads(), Culverts(), false);
    m_result.SegmentsAfter = static_cast<int>(net.Segments.size());
    m_result.CulvertsAfter = Culverts()->FeatureCount();
    m_result.TotalAfter = Total();
    std::map<int32_t, int> draining;
    for (const auto& [id, s] : net.Segments) ++draining[s.Culv];
    std::vector<Culvert> culverts;
    for (const auto& [id, c] : net.Culverts) culverts.push_back(c);
    std::sort(culverts.begin(), culverts.end(), [](const Culvert& a, const Culvert& b) {
        return a.Sed != b.Sed ? a.Sed > b.Sed : a.Ktvid < b.Ktvid;
    });
    for (size_t i = 0; i < culverts.size() && i < 10; ++i) {
        const Culvert& c = culverts[i];
        m_result.TopCulverts.push_back({c.Ktvid, c.Sed, c.DelPot, c.RemCd, c.At, draining[c.Ktvid]});
    }
    m_result.GradeField = m_ext->GradeName();
    m_result.SedModel = m_ext->SedModelName();
    return m_result;
}

void Driver::Options() {
    Begin("Options", 0);
    Execute("Kestrune.clsOptions");
    Check(true);
}

void Driver::Start() {
    Begin("Start", 0);
    Execute("Kestrune.clsStart");
    Check(m_ext->IsStarted());
    m_result.SegmentsBefore = Roads()->FeatureCount();
    m_result.CulvertsExisting = Culverts()->FeatureCount();
    if (!Culverts()->Rows().empty()) m_result.CulvertsLastOid = Culverts()->Rows().back().first;
}

void Driver::RoadSetUp() {
    // The model may begin its raster work now, beside the set-ups (the
    // analysis hands it the same DEM and streams again and gets the same
    // results, prepared or not).
    if (auto* settings =
            dynamic_cast<ISedimentModelSettings*>(m_app.FindExtensionByName(m_ext->SedModelName()).get())) {
        const host::FeatureLayerPtr streams = m_ext->StreamLayer();
        const host::RasterLayerPtr dem = m_ext->DemLayer();
        if (dem && dem->Raster()) {
            settings->SetStreamClass(streams ? streams->FeatureClass() : nullptr);
            settings->PrepareRasters(dem->Raster());
        }
    }
    Begin("Road SetUp", 1);
    Execute("Kestrune.clsSetUpRoad");
    Check(m_ext->IsSetUp());
}

void Driver::FlowSetUp() {
    Begin("Flow SetUp", 10);
    Execute("Kestrune.clsSetUpFlow");
    if (m_user.PendingJunctionDialog()) {
        const int decided = m_user.DecideJunctions(m_ext->RoadLayer());
        m_cmds->RefreshStates();
        if (decided > 0) m_result.JunctionsDecided = decided;
    }
    switch (m_user.Answers().Junctions) {
        case JunctionRule::Lowest: m_result.JunctionRule = "the candidate whose to end lies lowest"; break;
        case JunctionRule::First: m_result.JunctionRule = "the first candidate"; break;
        case JunctionRule::Table: m_result.JunctionRule = "from the junction table"; break;
    }
    Check(m_ext->HasTopology());

    m_result.SegmentsAfterSetUp = Roads()->FeatureCount();
    m_result.CulvertsAfterSetUp = Culverts()->FeatureCount();
    m_result.CulvertsCreated = m_result.CulvertsAfterSetUp - m_result.CulvertsExisting;
    if (const auto flow =
            std::dynamic_pointer_cast<clsSetUpFlow>(m_cmds->Command(host::UID{"Kestrune.clsSetUpFlow"}))) {
        const std::vector<int32_t>& notAdded = flow->CulvertsNotAdded();
        if (!(notAdded.size() == 1 && notAdded.front() == -1))
            m_result.CulvertsNotPlaced = static_cast<int>(notAdded.size());
    }
    const host::FeatureClassPtr culverts = Culverts();
    const int delpot = culverts->FindField("DELPOT");
    const host::FeatureCursorPtr cursor = culverts->Search(nullptr, false);
    while (const host::FeaturePtr c = cursor->NextFeature()) {
        if (Number(*c, delpot) == 1.0) ++m_result.StreamCrossings;
    }
}

void Driver::Analyze() {
    Begin("Analyze Sed", 4);
    Execute("Kestrune.clsRunAnalysis");
    Check(m_ext->IsAnalyzed());
    m_result.TotalBefore = Total();
    m_model = std::dynamic_pointer_cast<ISedimentModel>(m_app.FindExtensionByName(m_ext->SedModelName()));
}

void Driver::Relief() {
    const int moves = m_settings.MoveAndRemove ? 2 : 0;
    const int steps = static_cast<int>(m_settings.ReliefAt.size()) + m_settings.AutoRelief + moves;
    Begin("Relief culverts", steps);
    // The culvert tools report no progress of their own: the driver tells it.
    host::ProgressStep progress(&m_app.Progress(), "Relief culverts", steps);
    m_progress = &progress;
    struct Forget {
        host::ProgressStep*& p;
        ~Forget() { p = nullptr; }
    } forget{m_progress};
    for (const host::Point& p : m_settings.ReliefAt) (void)Place(p, 0, 0.0);
    if (m_settings.AutoRelief > 0) AutoPlace();
    if (m_settings.MoveAndRemove && m_placed.size() >= 2) {
        Move(m_placed.front());
        Remove(m_placed.back());
    }
    // Leaving the tool saves its edits.
    if (!m_cmds->DeactivateTool()) throw CliError("the culvert tool could not save its edits");
    progress.End();
    m_map->SetExtent(m_map->FullExtent());
    Check(true);
}

int32_t Driver::Place(const host::Point& p, int32_t segment, double estimate) {
    Select(kCrtCulv);
    if (m_progress) (void)m_progress->Next(fmt::format("placing a culvert at {}", At(p)));
    const host::FeatureClassPtr culverts = Culverts();
    const int ktvid = culverts->FindField("KTVID");
    const int before = culverts->FeatureCount();
    const int32_t lastId = Util::GetMaxFieldValue(culverts, ktvid);
    const double totalBefore = Total();
    const size_t messages = Current().Messages.size();

    const host::DevicePoint d = Show({p}, p);
    m_cmds->MouseMove(0, 0, d.X, d.Y);
    m_cmds->MouseDown(1, 0, d.X, d.Y);
    m_cmds->MouseUp(1, 0, d.X, d.Y);

    const int32_t id = Util::GetMaxFieldValue(culverts, ktvid);
    if (culverts->FeatureCount() != before + 1 || id == lastId) {
        throw CliError(fmt::format("the relief culvert at {} could not be placed: {}", At(p),
                                   Current().Messages.size() > messages
                                       ? OneLine(Current().Messages.back())
                                       : std::string("no road lies within 100 map units")));
    }
    const host::FeaturePtr placed = Util::FindFeatureByFieldValue(culverts, "KTVID", id);
    ReliefAction action;
    action.Kind = "placed";
    action.Culvert = id;
    if (placed) {
        const host::Geometry shape = placed->Shape();
        if (const auto* q = std::get_if<host::Point>(&shape)) action.At = *q;
    }
    if (segment == 0) {
        // The segment whose ditch the culvert takes: the first one (in search
        // order) ending there that now drains to it, among the roads at the
        // culvert's point.
        const host::FeatureClassPtr roads = Roads();
        const int ktvid = roads->FindField("KTVID"), culv = roads->FindField("CULV");
        host::SpatialFilter filter;
        filter.FilterGeometry = action.At;
        filter.Relation = host::SpatialRel::Intersects;
        const host::FeatureCursorPtr cursor = roads->Search(&filter, false);
        while (const host::FeaturePtr f = cursor->NextFeature()) {
            const host::Geometry shape = f->Shape();
            const auto* line = std::get_if<host::Polyline>(&shape);
            if (Whole(*f, culv) == id && line && !line->IsEmpty() && Util::IsSamePoint(line->ToPoint(), action.At)) {
                segment = Whole(*f, ktvid);
                break;
            }
        }
    }
    action.Segment = segment;
    action.Estimate = estimate;
    action.TotalBefore = totalBefore;
    action.TotalAfter = Total();
    Note(fmt::format("placed culvert {} at {} on segment {}: total {:.3f} -> {:.3f}{}", id, At(action.At),
                                segment, action.TotalBefore, action.TotalAfter,
                                estimate != 0.0 ? fmt::format(" (estimated {:+.3f})", estimate) : std::string()));
    m_result.Relief.push_back(action);
    ++m_result.ReliefPlaced;
    m_placed.push_back(id);
    return id;
}

void Driver::AutoPlace() {
    if (!m_model) throw CliError("the sediment model is not loaded");
    // The optimum of the relief-culvert planner, placed by the user with the
    // add culvert tool in the order of its ranking.
    const plan::NetworkSnapshot snapshot = plan::TakeSnapshot(Roads(), Culverts(), m_ext->GradeName());
    const plan::DeliveryFn delivery = [this](const std::vector<host::Point>& points) {
        std::vector<double> d;
        for (const host::Point& p : points) d.push_back(m_model->GetDeliveryPotential(p));
        return d;
    };
    const plan::PlanProblem problem = plan::BuildProblem(snapshot, {}, delivery);
    const plan::PlanResult best = plan::Optimize(problem, m_settings.AutoRelief);
    const std::vector<plan::Suggestion> ranked = plan::RankSuggestions(problem, best.Chosen);
    if (ranked.empty()) throw CliError("no road segment carries sediment to a culvert: nowhere to place a relief culvert");
    m_result.PlanCurve = best.Curve;
    m_result.Heuristic = fmt::format(
        "the optimum of the relief-culvert planner for {} culverts over {} candidate places (every 10 m along the "
        "segments and at their from ends, at least 20 m from culverts and from each other), placed in the order of "
        "its ranking",
        m_settings.AutoRelief, problem.Candidates.size());
    double before = Total();
    for (const plan::Suggestion& s : ranked) {
        const plan::Candidate& c = problem.Candidates[static_cast<size_t>(s.Candidate)];
        (void)Place(c.At, snapshot.Segments[static_cast<size_t>(c.Segment)].Ktvid, s.TotalAfter - before);
        before = s.TotalAfter;
    }
}

void Driver::Move(int32_t culvert) {
    Network net = ReadNetwork(Roads(), Culverts());
    const auto it = net.Culverts.find(culvert);
    if (it == net.Culverts.end()) throw CliError(fmt::format("the relief culvert {} is gone", culvert));
    const Culvert c = it->second;
    // The two pieces of the segment it split: the upper one ends at it, the lower one starts there.
    const Segment* upper = nullptr;
    const Segment* lower = nullptr;
    for (int32_t id : net.Order) {
        const Segment& s = net.Segments.at(id);
        if (s.Line.IsEmpty()) continue;
        if (!upper && s.Culv == culvert && Util::IsSamePoint(s.Line.ToPoint(), c.At)) upper = &s;
    }
    if (upper) {
        for (int32_t id : net.Order) {
            const Segment& s = net.Segments.at(id);
            if (s.Frompt == upper->Topt && !s.Line.IsEmpty() && Util::IsSamePoint(s.Line.FromPoint(), c.At))
                lower = &s;
        }
    }
    if (!upper || !lower || !net.Culverts.count(lower->Culv))
        throw CliError(fmt::format("the relief culvert {} does not split a segment: nothing to move it along", culvert));

    // Slide it along the segment it split, to the place that cuts most.
    host::Path path = upper->Line.Parts().back();
    const host::Path& rest = lower->Line.Parts().front();
    path.insert(path.end(), rest.begin() + 1, rest.end());
    const host::Polyline whole(path);
    const double length = whole.Length();
    const double production = upper->SedProd + lower->SedProd;
    const double above = net.Acc.at(upper->Ktvid) - upper->SedProd;
    const double below = net.Culverts.at(lower->Culv).DelPot;
    const double now = upper->Line.Length() / length;
    const double current = (above + now * production) * (below - c.DelPot);
    double bestGain = -std::numeric_limits<double>::infinity(), bestFraction = 0.0;
    host::Point target;
    for (int k = 1; k <= 9; ++k) {
        const double f = k / 10.0;
        if (std::abs(f - now) < 0.05) continue;
        const host::Point p = PointAlong(whole, f);
        const double gain = (above + f * production) * (below - m_model->GetDeliveryPotential(p));
        if (gain > bestGain) {
            bestGain = gain;
            bestFraction = f;
            target = p;
        }
    }
    const double estimate = -(bestGain - current);

    Select(kMoveCulv);
    if (m_progress) (void)m_progress->Next(fmt::format("moving culvert {}", culvert));
    const double totalBefore = Total();
    const size_t messages = Current().Messages.size();
    const host::DevicePoint from = Show({c.At, target}, c.At);
    const host::DevicePoint to = m_map->ScreenDisplay()->Transformation().FromMapPoint(target);
    m_cmds->MouseMove(0, 0, from.X, from.Y);
    m_cmds->MouseDown(1, 0, from.X, from.Y);
    m_cmds->MouseMove(1, 0, to.X, to.Y);
    m_cmds->MouseUp(1, 0, to.X, to.Y);

    // The culvert put in at the new place has the largest number.
    const host::FeatureClassPtr culverts = Culverts();
    const host::FeaturePtr left = Util::FindFeatureNearPoint(culverts, c.At, 1e-9);
    const host::FeaturePtr arrived =
        Util::FindFeatureByFieldValue(culverts, "KTVID", Util::GetMaxFieldValue(culverts, culverts->FindField("KTVID")));
    host::Point arrivedAt;
    if (arrived) {
        const host::Geometry shape = arrived->Shape();
        if (const auto* q = std::get_if<host::Point>(&shape)) arrivedAt = *q;
    }
    if (left || !arrived || std::hypot(arrivedAt.X - target.X, arrivedAt.Y - target.Y) > 0.05 * length + 5.0) {
        throw CliError(fmt::format("the relief culvert {} could not be moved to {}: {}", culvert, At(target),
                                   Current().Messages.size() > messages ? OneLine(Current().Messages.back())
                                                                        : std::string("nothing changed")));
    }
    const int32_t id = Whole(*arrived, culverts->FindField("KTVID"));
    ReliefAction action;
    action.Kind = "moved";
    action.Culvert = id;
    action.At = arrivedAt;
    action.Segment = upper->Ktvid;
    action.Estimate = estimate;
    action.TotalBefore = totalBefore;
    action.TotalAfter = Total();
    Note(fmt::format("moved culvert {} from {} to {} ({:.0f} % along segment {}, was {:.0f} %): total "
                                "{:.3f} -> {:.3f} (estimated {:+.3f})",
                                culvert, At(c.At), At(action.At), bestFraction * 100.0, upper->Ktvid, now * 100.0,
                                totalBefore, action.TotalAfter, estimate));
    m_result.Relief.push_back(action);
    ++m_result.ReliefMoved;
    std::replace(m_placed.begin(), m_placed.end(), culvert, id);
}

void Driver::Remove(int32_t culvert) {
    const host::FeatureClassPtr culverts = Culverts();
    const host::FeaturePtr f = Util::FindFeatureByFieldValue(culverts, "KTVID", culvert);
    if (!f) throw CliError(fmt::format("the relief culvert {} is gone", culvert));
    host::Point at;
    const host::Geometry shape = f->Shape();
    if (const auto* q = std::get_if<host::Point>(&shape)) at = *q;

    Select(kRmvCulv);
    if (m_progress) (void)m_progress->Next(fmt::format("removing culvert {}", culvert));
    const int before = culverts->FeatureCount();
    const double totalBefore = Total();
    const size_t messages = Current().Messages.size();
    const host::DevicePoint d = Show({at}, at);
    m_cmds->MouseMove(0, 0, d.X, d.Y);
    m_cmds->MouseDown(1, 0, d.X, d.Y);
    m_cmds->MouseUp(1, 0, d.X, d.Y);
    if (culverts->FeatureCount() != before - 1 || Util::FindFeatureByFieldValue(culverts, "KTVID", culvert)) {
        throw CliError(fmt::format("the relief culvert {} could not be removed: {}", culvert,
                                   Current().Messages.size() > messages ? OneLine(Current().Messages.back())
                                                                        : std::string("nothing changed")));
    }
    ReliefAction action;
    action.Kind = "removed";
    action.Culvert = culvert;
    action.At = at;
    action.TotalBefore = totalBefore;
    action.TotalAfter = Total();
    Note(fmt::format("removed culvert {} at {}: total {:.3f} -> {:.3f}", culvert, At(at), totalBefore,
                                action.TotalAfter));
    m_result.Relief.push_back(action);
    ++m_result.ReliefRemoved;
    m_placed.erase(std::remove(m_placed.begin(), m_placed.end(), culvert), m_placed.end());
}

}  // namespace

WorkflowResult RunWorkflow(host::Application& app, ScriptedUser& user, const WorkflowSettings& settings,
                           IWorkflowEvents& events) {
    Driver driver(app, user, settings, events);
    return driver.Run();
}

namespace {
// The workspaces of the map's feature layers, each once, in layer order.
std::vector<host::Workspace*> MapWorkspaces(const host::Map& map) {
    std::vector<host::Workspace*> out;
    for (int i = 0; i < map.LayerCount(); ++i) {
        const auto layer = std::dynamic_pointer_cast<host::IFeatureLayer>(map.Layer(i));
        host::Workspace* ws = layer && layer->FeatureClass() ? layer->FeatureClass()->GetWorkspace() : nullptr;
        if (ws && std::find(out.begin(), out.end(), ws) == out.end()) out.push_back(ws);
    }
    return out;
}
}  // namespace

void KeepSavesInMemory(host::Application& app) {
    for (host::Workspace* ws : MapWorkspaces(*app.GetDocument()->GetMap())) ws->SetDeferredWrites(true);
}

void SaveResults(host::Application& app, const fs::path& project) {
    const std::shared_ptr<host::Map>& map = app.GetDocument()->GetMap();
    if (!app.Commands().DeactivateTool()) throw CliError("the active tool could not save its edits");
    // The distance-to-streams raster goes into the map, so that the saved
    // project finds it again.
    if (const std::shared_ptr<clsExt> ext = clsExt::Find(&app)) {
        if (const host::RasterLayerPtr distance = ext->DistToStreamsLayer()) {
            bool inMap = false;
            for (int i = 0; i < map->LayerCount(); ++i) inMap = inMap || map->Layer(i) == distance;
            if (!inMap && distance->Raster() && !distance->Raster()->PathName().empty()) map->AddLayer(distance);
        }
    }
    // Edits made outside an edit session (a culvert layer in a file of its own)
    // wait for a save; with deferred writes every save of the run is written now.
    for (host::Workspace* ws : MapWorkspaces(*map)) {
        try {
            if (ws->IsBeingEdited()) ws->StopEditing(true);
            ws->Flush();
        } catch (const std::exception& e) {
            throw CliError("saving " + ws->PathName() + " failed: " + HostMessage(e));
        }
    }
    map->SetExtent(map->FullExtent());
    try {
        app.SaveDocument(project.string());
    } catch (const std::exception& e) {
        throw CliError("saving the project failed: " + HostMessage(e));
    }
}

namespace {
// The workspace the checks read from the original of copy, taken over for
// the copy; nothing when it cannot be.
host::WorkspacePtr TakeOver(const CheckedInputs& inputs, const Stage& stage, const fs::path& original,
                            const fs::path& copy) {
    const auto read = inputs.Read.find(original);
    if (read == inputs.Read.end() || !read->second.Workspace) return nullptr;
    const std::map<fs::path, host::files::FileIdentity> copied = stage.CopiedWith(copy);
    const std::map<fs::path, host::files::FileIdentity>& parts = read->second.Parts;
    if (copied.size() != parts.size()) return nullptr;
    for (const auto& [part, id] : parts) {
        const auto it = copied.find(part);
        if (it == copied.end() || !it->second.Unchanged(id)) return nullptr;
    }
    host::Workspace& ws = *read->second.Workspace;
    if (ws.IsDirty() || ws.IsBeingEdited()) return nullptr;
    return host::gdal::AdoptCopy(ws, copy.string()) ? read->second.Workspace : nullptr;
}
}  // namespace

void AddLayers(host::Application& app, const CheckedInputs& inputs, const std::array<fs::path, 4>& paths,
               const Stage* copiedBy) {
    const std::shared_ptr<host::Map>& map = app.GetDocument()->GetMap();
    std::map<std::string, host::WorkspacePtr> workspaces;
    try {
        for (size_t role = 0; role < 4; ++role) {
            const CheckedInput& in = inputs.Layers[role];
            const std::string path = paths[role].string();
            if (static_cast<Role>(role) == Role::Dem) {
                // The DEM the checks filled; the project names the copy.
                host::RasterPtr dem = inputs.Dem;
                if (dem)
                    dem->SetPathName(path);
                else
                    dem = host::gdal::OpenRaster(path);
                map->AddLayer(std::make_shared<host::RasterLayer>(dem, in.MapName));
                continue;
            }
            auto it = workspaces.find(path);
            if (it == workspaces.end()) {
                host::WorkspacePtr ws = copiedBy ? TakeOver(inputs, *copiedBy, in.Path, paths[role]) : nullptr;
                it = workspaces.emplace(path, ws ? ws : host::gdal::OpenWorkspace(path)).first;
            }
            map->AddLayer(std::make_shared<host::FeatureLayer>(it->second->OpenFeatureClass(in.Layer), in.MapName));
        }
    } catch (const std::exception& e) {
        throw CliError("opening the copied inputs failed: " + HostMessage(e));
    }
    map->SetExtent(map->FullExtent());
    app.Commands().RefreshStates();
}

void RepointProject(const fs::path& project, const std::vector<std::pair<fs::path, fs::path>>& moves) {
    nlohmann::json doc;
    {
        std::ifstream in(project);
        doc = nlohmann::json::parse(in, nullptr, false);
    }
    nlohmann::json* layers = nullptr;
    if (!doc.is_discarded() && doc.is_object()) {
        if (doc.contains("map") && doc["map"].is_object() && doc["map"].contains("layers")) {
            layers = &doc["map"]["layers"];
        } else if (doc.contains("layers")) {
            layers = &doc["layers"];
        }
    }
    if (!layers || !layers->is_array()) throw CliError("the saved project " + project.string() + " lists no layers");
    const fs::path folder = project.parent_path();
    std::function<void(nlohmann::json&)> visit = [&](nlohmann::json& layers) {
        for (nlohmann::json& layer : layers) {
            if (layer.contains("layers")) visit(layer["layers"]);
            if (!layer.contains("source") || !layer["source"].contains("path")) continue;
            fs::path p = layer["source"]["path"].get<std::string>();
            if (p.is_relative()) p = folder / p;
            p = p.lexically_normal();
            for (const auto& [from, to] : moves) {
                if (from.lexically_normal() == p) layer["source"]["path"] = to.string();
            }
        }
    };
    visit(*layers);
    const fs::path beside = project.string() + ".new";
    {
        std::ofstream out(beside);
        out << doc.dump(2) << '\n';
        if (!out) throw CliError("writing the project failed: " + project.string());
    }
    std::error_code ec;
    fs::rename(beside, project, ec);
    if (ec) throw CliError("writing the project failed: " + ec.message());
}

}  // namespace cli

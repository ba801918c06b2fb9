#pragma once
// The scale scenario the pipeline and culvert tool benchmarks share: a
// generated forest (grid road layout, stream crossings, existing culverts,
// unnoded T-junctions) loaded into an application with the Kestrune classes
// and the default sediment model, its four layers chosen as the layer wizard
// does, and a user that answers every dialog the commands show.
//
// The user is a scripted window system that counts message boxes instead of
// keeping them all (a run at this scale shows one per junction group) and
// keeps only the first ones and the ones that tell of a failure.
//
//     bench::Scenario scenario(cli::ForestParams::Bench());
//     const bench::StepTimes t = scenario.RunPipeline();   // throws on a failed step

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "analysis/Register.h"
#include "analysis/clsRunAnalysis.h"
#include "cli/ForestGenerator.h"
#include "core/clsExt.h"
#include "host/data/QueryFilter.h"
#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/framework/WindowSystem.h"
#include "host/gdal/GdalIO.h"
#include "host/map/FeatureLayer.h"
#include "host/map/RasterLayer.h"
#include "sedmodel/Register.h"
#include "sedmodel/SedimentModeler.h"
#include "setup/Register.h"
#include "setup/clsSetUpFlow.h"
#include "setup/clsSetUpRoad.h"
#include "setup/frmChildDec.h"
#include "setup/frmGradeName.h"
#include "tools/Register.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to = Clock::now()) {
    return std::chrono::duration<double>(to - from).count();
}

// A line of /proc/self/status in MiB (VmHWM: the peak resident set; VmRSS:
// the current one); -1 when it cannot be read.
inline double StatusMiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
    }
    return -1.0;
}
inline double PeakMiB() { return StatusMiB("VmHWM"); }
inline double ResidentMiB() { return StatusMiB("VmRSS"); }

// The forest's size, from the command line (--segments N --crossings N
// --culverts N --seed N); the flags it reads are taken out of argv, so that
// Google Benchmark sees only its own. Other flags of the program's own are
// named in `withValue` (they take a value) or `switches` (they do not) and
// handed back in Values (a switch with the value "1").
struct Options {
    int Segments = 100000;
    int Crossings = 2000;
    int Culverts = 1000;
    uint64_t Seed = 1;
    std::vector<std::pair<std::string, std::string>> Values;

    [[nodiscard]] cli::ForestParams Params() const {
        return cli::ForestParams::Bench(Segments, Crossings, Culverts, Seed);
    }
    [[nodiscard]] std::string Value(const std::string& flag) const {
        for (const auto& [name, value] : Values) {
            if (name == flag) return value;
        }
        return {};
    }
};

inline Options ParseOptions(int& argc, char** argv, const std::vector<std::string>& withValue = {},
                            const std::vector<std::string>& switches = {}) {
    Options o;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (std::find(switches.begin(), switches.end(), arg) != switches.end()) {
            o.Values.emplace_back(arg, "1");
            continue;
        }
        std::string name = arg, value;
        bool inline_value = false;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        const bool ours = name == "--segments" || name == "--crossings" || name == "--culverts" ||
                          name == "--seed" ||
                          std::find(withValue.begin(), withValue.end(), name) != withValue.end();
        if (!ours) {
            argv[out++] = argv[i];
            continue;
        }
        if (!inline_value) {
            if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
            value = argv[++i];
        }
        const auto number = [&]() {
            char* end = nullptr;
            const long long v = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || v < 0 || v > 100000000)
                throw std::invalid_argument(name + " needs a whole number, not \"" + value + "\"");
            return v;
        };
        if (name == "--segments") {
            o.Segments = static_cast<int>(number());
        } else if (name == "--crossings") {
            o.Crossings = static_cast<int>(number());
        } else if (name == "--culverts") {
            o.Culverts = static_cast<int>(number());
        } else if (name == "--seed") {
            o.Seed = static_cast<uint64_t>(number());
        } else {
            o.Values.emplace_back(name, value);
        }
    }
    argc = out;
    argv[argc] = nullptr;
    return o;
}

// --- the user ----------------------------------------------------------------------

// Answers message boxes (Yes to every question) and counts them; keeps the
// first and the last few texts and every one that tells of a failure. The road set-up's
// grade dialog is answered with "Create New" and OK; the flow set-up's
// junction dialog stays open until DecideJunctions answers it.
class BenchUser : public host::ScriptedWindowSystem {
public:
    static constexpr size_t kKept = 16;

    BenchUser() {
        OnShowForm = [this](host::Form& form, bool modal) {
            if (auto* grade = dynamic_cast<frmGradeName*>(&form)) {
                grade->optCreate_Click();
                grade->cmdOK_Click();
            } else if (auto* junctions = dynamic_cast<frmChildDec*>(&form)) {
                m_pending = junctions;
            } else if (modal) {
                form.Hide();
            }
        };
    }

    host::MsgResult ShowMessage(const std::string& text, host::MsgButtons buttons, host::MsgIcon icon,
                                const std::string& title) override {
        (void)icon;
        (void)title;
        ++m_count;
        if (IsFailure(text)) m_failures.push_back(text);
        if (m_kept.size() < kKept) {
            m_kept.push_back(text);
        } else {
            m_last.push_back(text);
            if (m_last.size() > kKept) m_last.pop_front();
        }
        return buttons == host::MsgButtons::YesNo || buttons == host::MsgButtons::YesNoCancel
                   ? host::MsgResult::Yes
                   : host::MsgResult::OK;
    }

    [[nodiscard]] static bool IsFailure(const std::string& text) {
        const auto endsWith = [&](const char* s) {
            const std::string tail(s);
            return text.size() >= tail.size() &&
                   text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
        };
        return endsWith("False") || text.rfind("error in", 0) == 0 ||
               text.rfind("Network Setup Completed Unsuccessfuly", 0) == 0 ||
               text.rfind("Network Topology Error", 0) == 0 || text.rfind("debug message", 0) == 0;
    }

    [[nodiscard]] long Count() const { return m_count; }
    // The first kKept texts, and the last kKept of those after them.
    [[nodiscard]] const std::vector<std::string>& Kept() const { return m_kept; }
    [[nodiscard]] const std::deque<std::string>& Last() const { return m_last; }
    [[nodiscard]] const std::vector<std::string>& Failures() const { return m_failures; }
    void ClearFailures() {
        m_failures.clear();
        Reports.clear();
    }
    [[nodiscard]] frmChildDec* PendingJunctions() const { return m_pending; }

    // Answers the open junction dialog as a user following each ditch would:
    // for every row, the candidate whose to end lies lowest (ties: the lower
    // KTVID) is selected on the map and promoted. Returns the rows decided;
    // FinishJunctions then presses Finish.
    int DecideJunctions(const host::FeatureLayerPtr& roadLayer) {
        frmChildDec* dialog = m_pending;
        if (!dialog) return 0;
        const host::FeatureClassPtr roads = roadLayer->FeatureClass();
        const int ktvid = roads->FindField("KTVID");
        const int topt = roads->FindField("TOPT");
        const int zto = roads->FindField("ZTO");
        if (ktvid < 0 || topt < 0 || zto < 0)
            throw std::runtime_error("the road layer lacks the network fields");
        host::QueryFilter query;
        int decided = 0;
        for (int32_t row = 0; row < dialog->lsbList1.ListCount(); ++row) {
            dialog->lsbList1.ListIndex = row;
            dialog->lsbList1_Click();
            const host::FeaturePtr upstream = roadLayer->FeatureSelection()->Search(nullptr)->NextFeature();
            if (!upstream) throw std::runtime_error("the junction dialog selected no segment");
            const int32_t upId = upstream->GetValue(ktvid).ToInt32();
            query.WhereClause = "FROMPT = " + std::to_string(upstream->GetValue(topt).ToInt32());
            int32_t chosen = 0;
            double lowest = 0.0;
            const host::FeatureCursorPtr cursor = roadLayer->Search(&query, false);
            while (const host::FeaturePtr f = cursor->NextFeature()) {
                const int32_t id = f->GetValue(ktvid).ToInt32();
                if (id == upId || !dialog->IsCandidate(row, id)) continue;
                const double z = f->GetValue(zto).TryToDouble().value_or(0.0);
                if (chosen == 0 || z < lowest || (z == lowest && id < chosen)) {
                    chosen = id;
                    lowest = z;
                }
            }
            if (chosen == 0) throw std::runtime_error("no candidate below segment " + std::to_string(upId));
            query.WhereClause = "KTVID = " + std::to_string(chosen);
            roadLayer->SelectFeatures(&query, host::SelectionResult::New, false);
            roadLayer->SelectionChanged();
            dialog->btnIn_Click();
            ++decided;
        }
        if (!dialog->btnFinish.Enabled) throw std::runtime_error("the junction dialog did not enable Finish");
        roadLayer->ClearSelection();
        roadLayer->SelectionChanged();
        return decided;
    }
    // Presses Finish on the decided junction dialog: the flow set-up goes on
    // from there.
    void FinishJunctions() {
        if (frmChildDec* dialog = std::exchange(m_pending, nullptr)) dialog->btnFinish_Click();
    }

private:
    long m_count = 0;
    std::vector<std::string> m_kept;
    std::deque<std::string> m_last;
    std::vector<std::string> m_failures;
    frmChildDec* m_pending = nullptr;
};

// --- the scenario -----------------------------------------------------------------------

struct StepTimes {
    double RoadSetUp = 0.0;
    double FlowSetUp = 0.0;  // with the junction decisions
    double Junctions = 0.0;  // of which the user's answers in the junction dialog (up to Finish)
    double Analysis = 0.0;
    int JunctionRows = 0;
    [[nodiscard]] double Total() const { return RoadSetUp + FlowSetUp + Analysis; }
};

// A fresh folder under the system's temporary folder, removed with its contents.
class WorkDir {
public:
    WorkDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "kestrune-bench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        m_path = templ;
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    [[nodiscard]] const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class Scenario {
public:
    // Takes the generated data: the classes go into one in-memory workspace,
    // the DEM is written to a working folder (the sediment model writes its
    // distance raster beside it).
    explicit Scenario(cli::ForestData data) : m_counts(data.counts), m_ui(std::make_shared<BenchUser>()) {
        host::SetWindowSystem(m_ui);
        RegisterCore(m_registry);
        RegisterSetup(m_registry);
        RegisterAnalysis(m_registry);
        RegisterTools(m_registry);
        RegisterSedModel(m_registry);

        m_ws = std::make_shared<host::Workspace>();
        m_ws->AddClass(data.roads);
        m_ws->AddClass(data.culverts);
        m_ws->AddClass(data.streams);
        auto dem = std::make_shared<host::Raster>(std::move(data.dem));
        const std::string demPath = (m_dir.Path() / "dem.tif").string();
        host::gdal::WriteGeoTiff(*dem, demPath);
        dem->SetPathName(demPath);

        m_roads = std::make_shared<host::FeatureLayer>(data.roads, "roads");
        m_culverts = std::make_shared<host::FeatureLayer>(data.culverts, "culverts");
        m_streams = std::make_shared<host::FeatureLayer>(data.streams, "streams");
        m_dem = std::make_shared<host::RasterLayer>(dem, "dem");

        m_app = std::make_unique<host::Application>(m_registry);
        m_app->Startup();
        if (!m_app->LoadErrors().empty())
            throw std::runtime_error("extension failed to load: " + m_app->LoadErrors()[0]);
        const auto& map = m_app->GetDocument()->GetMap();
        for (const host::LayerPtr& layer : std::vector<host::LayerPtr>{m_roads, m_culverts, m_streams, m_dem})
            map->AddLayer(layer);
        map->SetExtent(map->FullExtent());
        m_ext = clsExt::Find(m_app.get());
        if (!m_ext) throw std::runtime_error("the Kestrune extension is not loaded");
        m_ext->SetRoadLayer(m_roads);
        m_ext->SetCulvLayer(m_culverts);
        m_ext->SetStreamLayer(m_streams);
        m_ext->SetDemLayer(m_dem);
        m_ext->SetIsStarted(true);
        m_model = std::dynamic_pointer_cast<sedmodel::SedimentModeler>(
            m_app->FindExtensionByName(m_ext->SedModelName()));
        if (!m_model) throw std::runtime_error("the default sediment model is not loaded");
    }

    ~Scenario() {
        m_model = nullptr;
        m_ext = nullptr;
        if (m_app) m_app->Shutdown();
        m_app.reset();
        host::SetWindowSystem(nullptr);
    }
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    [[nodiscard]] host::Application& App() { return *m_app; }
    [[nodiscard]] host::CommandHost& Commands() { return m_app->Commands(); }
    [[nodiscard]] BenchUser& Ui() { return *m_ui; }
    [[nodiscard]] clsExt& Ext() { return *m_ext; }
    [[nodiscard]] const cli::ForestCounts& Counts() const { return m_counts; }
    [[nodiscard]] host::Workspace& Workspace() { return *m_ws; }
    [[nodiscard]] const host::FeatureLayerPtr& RoadLayer() const { return m_roads; }
    [[nodiscard]] const host::FeatureLayerPtr& CulvLayer() const { return m_culverts; }
    [[nodiscard]] host::FeatureClassPtr Roads() const { return m_roads->FeatureClass(); }
    [[nodiscard]] host::FeatureClassPtr Culverts() const { return m_culverts->FeatureClass(); }
    [[nodiscard]] const std::shared_ptr<host::Map>& Map() const { return m_app->GetDocument()->GetMap(); }

    // The three commands as the user runs them from the menu, each timed on
    // its own (the dialogs are answered by the scripted user in that time).
    // std::runtime_error when a step fails.
    StepTimes RunPipeline() {
        StepTimes t;
        Clock::time_point start = Clock::now();
        Run(kSetUpRoadProgID, "Road SetUp");
        t.RoadSetUp = Seconds(start);
        if (!m_ext->IsSetUp()) Fail("Road SetUp", "the road set-up did not complete");
        // The sediment model reads the grades from the field the set-up wrote.
        m_model->SetGradeFieldName(m_ext->GradeName());

        start = Clock::now();
        Run(kSetUpFlowProgID, "Flow SetUp");
        if (m_ui->PendingJunctions()) {
            const Clock::time_point asked = Clock::now();
            t.JunctionRows = m_ui->DecideJunctions(m_roads);
            t.Junctions = Seconds(asked);
            m_ui->FinishJunctions();
            Commands().RefreshStates();
        }
        t.FlowSetUp = Seconds(start);
        Check("Flow SetUp");
        if (!m_ext->HasTopology()) Fail("Flow SetUp", "the flow set-up did not complete");

        start = Clock::now();
        Run(kRunAnalysisProgID, "Analyze Sed");
        t.Analysis = Seconds(start);
        if (!m_ext->IsAnalyzed()) Fail("Analyze Sed", "the analysis did not complete");
        return t;
    }

private:
    void Run(const char* progId, const char* step) {
        m_ui->ClearFailures();
        if (!Commands().Execute(host::UID{progId})) Fail(step, "the command is not enabled");
        Check(step);
    }
    void Check(const char* step) {
        if (!m_ui->Reports.empty()) Fail(step, m_ui->Reports.front());
        if (!m_ui->Failures().empty()) Fail(step, m_ui->Failures().front());
    }
    [[noreturn]] static void Fail(const char* step, const std::string& why) {
        throw std::runtime_error(std::string(step) + " failed: " + why);
    }

    cli::ForestCounts m_counts;
    WorkDir m_dir;
    host::ClassRegistry m_registry;
    std::shared_ptr<BenchUser> m_ui;
    std::unique_ptr<host::Application> m_app;
    std::shared_ptr<clsExt> m_ext;
    std::shared_ptr<sedmodel::SedimentModeler> m_model;
    host::WorkspacePtr m_ws;
    host::FeatureLayerPtr m_roads, m_culverts, m_streams;
    host::RasterLayerPtr m_dem;
};

}  // namespace bench

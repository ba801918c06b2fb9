// The culvert tools at forest scale: on the generated forest of 100,000 road
// segments after Road SetUp, Flow SetUp and Analyze Sed, one relief culvert
// placed with the add culvert tool, one moved with the move culvert tool and
// one removed with the remove culvert tool, each driven by mouse events in
// device coordinates through the command host as the map canvas sends them.
// Goal: each operation under 20 ms (median), at a million segments as at ten
// thousand (--segments 1000000 --crossings 20000 --culverts 10000).
//
//   CulvertToolsBench [--segments N] [--crossings N] [--culverts N] [--seed N]
//                     [benchmark flags]
//
// Every repetition works at a fresh place (the middle of another segment,
// away from junctions and culverts) and is undone after it was timed, so the
// network stays as the analysis left it. The time of one operation is the
// whole gesture: hover, press (and drag), release, with the redraw the host
// processes after each event. Showing the place on the map and the undo are
// not timed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bench/BenchScenario.h"
#include "forestgen/ForestGenerator.h"
#include "host/map/HeadlessDisplay.h"
#include "network/Util.h"
#include "tools/clsCrtCulv.h"
#include "tools/clsMoveCulv.h"
#include "tools/clsRmvCulv.h"

namespace {

constexpr int kRepetitions = 25;
constexpr double kGoalMs = 20.0;

struct Place {
    int32_t Segment = 0;
    host::Point At;      // the middle of the segment
    host::Point MoveTo;  // four fifths along it
};

struct Relief {
    int32_t Culvert = 0;  // KTVID
    host::Point At;
    host::Point MoveTo;
};

std::unique_ptr<bench::Scenario> g_scenario;
std::vector<Place> g_places;     // for placements
std::vector<Relief> g_forMoves;  // relief culverts placed beforehand
std::vector<Relief> g_forRemoval;
size_t g_nextPlace = 0, g_nextMove = 0, g_nextRemoval = 0;
std::map<std::string, std::vector<double>> g_times;  // ms per operation, by tool

host::Point PointAlong(const host::Polyline& line, double fraction) {
    return line.GetSubcurve(0.0, line.Length() * fraction).ToPoint();
}

// Segments to work on, spread over the forest: single-part, at least 60 long,
// draining to a culvert, with no other road and no culvert within 10 of
// their middle and of the point four fifths along.
std::vector<Place> FindPlaces(bench::Scenario& s, size_t wanted) {
    const host::FeatureClassPtr roads = s.Roads();
    const host::FeatureClassPtr culverts = s.Culverts();
    const int ktvid = roads->FindField("KTVID");
    const int culv = roads->FindField("CULV");
    const int count = roads->FeatureCount();
    const int stride = std::max(1, count / static_cast<int>(8 * wanted));
    std::vector<Place> places;
    const auto clear = [&](const host::Point& p) {
        const Util::FeatureArray near = Util::FindAllFeaturesNearPoint(roads, p, 10.0);
        return near.size() == 1 && near[0] && !Util::FindFeatureNearPoint(culverts, p, 10.0);
    };
    const host::FeatureCursorPtr cursor = roads->Search(nullptr, false);
    int i = 0;
    int examined = 0, lines = 0, draining = 0;
    while (const host::FeaturePtr f = cursor->NextFeature()) {
        if (i++ % stride != 0) continue;
        const host::Geometry shape = f->Shape();
        const auto* line = std::get_if<host::Polyline>(&shape);
        ++examined;
        if (!line || line->Parts().size() != 1 || line->Length() < 60.0) continue;
        ++lines;
        if (f->GetValue(culv).ToInt32() < 1) continue;
        ++draining;
        const Place p{f->GetValue(ktvid).ToInt32(), PointAlong(*line, 0.5), PointAlong(*line, 0.8)};
        if (!clear(p.At) || !clear(p.MoveTo)) continue;
        places.push_back(p);
        if (places.size() == wanted) break;
    }
    if (places.size() < wanted)
        throw std::runtime_error("only " + std::to_string(places.size()) +
                                 " places for culverts were found (" + std::to_string(examined) +
                                 " segments looked at, " + std::to_string(lines) + " long enough, " +
                                 std::to_string(draining) + " of them draining to a culvert)");
    return places;
}

// --- the user at the map ------------------------------------------------------------

// Shows the area around the points (the map canvas redraws) and returns the
// device position of each point.
std::vector<host::DevicePoint> Show(bench::Scenario& s, const std::vector<host::Point>& points) {
    host::Envelope env;
    for (const host::Point& q : points) env.Include(q);
    env.Expand(100.0, 75.0, false);
    const auto& map = s.Map();
    map->SetExtent(env);
    const host::ScreenDisplayPtr display = map->ScreenDisplay();
    display->UpdateWindow();
    if (auto* headless = dynamic_cast<host::HeadlessDisplay*>(display.get())) headless->ClearLog();
    std::vector<host::DevicePoint> device;
    for (const host::Point& q : points) device.push_back(display->Transformation().FromMapPoint(q));
    return device;
}

void Choose(bench::Scenario& s, const char* progId) {
    host::CommandHost& cmds = s.Commands();
    if (cmds.ActiveCommand() && cmds.ActiveCommand() == cmds.Command(host::UID{progId})) return;
    s.Ui().ClearFailures();
    if (!cmds.Execute(host::UID{progId}) || !cmds.ActiveTool())
        throw std::runtime_error(std::string("the tool ") + progId + " could not be chosen");
    if (!s.Ui().Failures().empty() || !s.Ui().Reports.empty())
        throw std::runtime_error(std::string("choosing ") + progId + " failed");
}

std::string Problem(bench::Scenario& s) {
    if (!s.Ui().Reports.empty()) return s.Ui().Reports.front();
    if (!s.Ui().Failures().empty()) return s.Ui().Failures().front();
    return {};
}

int32_t MaxCulvertId(bench::Scenario& s) {
    return Util::GetMaxFieldValue(s.Culverts(), s.Culverts()->FindField("KTVID"));
}

// The add tool at the place: hover, press, release. Seconds, or nothing when
// the tool refused (nothing changed then).
std::optional<double> PlaceAt(bench::Scenario& s, const host::Point& at) {
    host::CommandHost& cmds = s.Commands();
    const int before = s.Culverts()->FeatureCount();
    const host::DevicePoint d = Show(s, {at}).front();
    s.Ui().ClearFailures();
    const bench::Clock::time_point start = bench::Clock::now();
    cmds.MouseMove(0, 0, d.X, d.Y);
    cmds.MouseDown(host::kLeftButton, 0, d.X, d.Y);
    cmds.MouseUp(host::kLeftButton, 0, d.X, d.Y);
    const double seconds = bench::Seconds(start);
    const std::string problem = Problem(s);
    if (!problem.empty()) {
        if (problem.rfind("debug message", 0) == 0) return std::nullopt;
        throw std::runtime_error("placing a culvert failed: " + problem);
    }
    if (s.Culverts()->FeatureCount() != before + 1) return std::nullopt;
    return seconds;
}

void Undo(bench::Scenario& s, int culvertsBefore) {
    s.Workspace().UndoEditOperation();
    if (s.Culverts()->FeatureCount() != culvertsBefore)
        throw std::runtime_error("the undo did not restore the culverts");
}

void Record(benchmark::State& state, const char* tool, double seconds) {
    state.SetIterationTime(seconds);
    g_times[tool].push_back(seconds * 1000.0);
}

// --- the benchmarks ---------------------------------------------------------------------

void BM_PlaceCulvert(benchmark::State& state) {
    bench::Scenario& s = *g_scenario;
    for (auto _ : state) {
        try {
            Choose(s, kCrtCulvProgID);
            std::optional<double> seconds;
            int before = 0;
            while (!seconds) {
                if (g_nextPlace >= g_places.size()) throw std::runtime_error("no fresh place is left");
                before = s.Culverts()->FeatureCount();
                seconds = PlaceAt(s, g_places[g_nextPlace++].At);
            }
            Record(state, "place", *seconds);
            Undo(s, before);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

void BM_MoveCulvert(benchmark::State& state) {
    bench::Scenario& s = *g_scenario;
    for (auto _ : state) {
        try {
            Choose(s, kMoveCulvProgID);
            if (g_nextMove >= g_forMoves.size())
                throw std::runtime_error("no relief culvert is left to move");
            const Relief& r = g_forMoves[g_nextMove++];
            host::CommandHost& cmds = s.Commands();
            const int before = s.Culverts()->FeatureCount();
            const std::vector<host::DevicePoint> d = Show(s, {r.At, r.MoveTo});
            s.Ui().ClearFailures();
            const bench::Clock::time_point start = bench::Clock::now();
            cmds.MouseMove(0, 0, d[0].X, d[0].Y);
            cmds.MouseDown(host::kLeftButton, 0, d[0].X, d[0].Y);
            cmds.MouseMove(host::kLeftButton, 0, d[1].X, d[1].Y);
            cmds.MouseUp(host::kLeftButton, 0, d[1].X, d[1].Y);
            const double seconds = bench::Seconds(start);
            if (const std::string problem = Problem(s); !problem.empty())
                throw std::runtime_error("moving culvert " + std::to_string(r.Culvert) +
                                         " failed: " + problem);
            if (s.Culverts()->FeatureCount() != before ||
                Util::FindFeatureNearPoint(s.Culverts(), r.At, 1e-6) ||
                !Util::FindFeatureNearPoint(s.Culverts(), r.MoveTo, 1.0))
                throw std::runtime_error("culvert " + std::to_string(r.Culvert) + " was not moved");
            Record(state, "move", seconds);
            Undo(s, before);
            if (!Util::FindFeatureNearPoint(s.Culverts(), r.At, 1e-6))
                throw std::runtime_error("the undo did not bring culvert " + std::to_string(r.Culvert) +
                                         " back");
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

void BM_RemoveCulvert(benchmark::State& state) {
    bench::Scenario& s = *g_scenario;
    for (auto _ : state) {
        try {
            Choose(s, kRmvCulvProgID);
            if (g_nextRemoval >= g_forRemoval.size())
                throw std::runtime_error("no relief culvert is left to remove");
            const Relief& r = g_forRemoval[g_nextRemoval++];
            host::CommandHost& cmds = s.Commands();
            const int before = s.Culverts()->FeatureCount();
            const host::DevicePoint d = Show(s, {r.At}).front();
            s.Ui().ClearFailures();
            const bench::Clock::time_point start = bench::Clock::now();
            cmds.MouseMove(0, 0, d.X, d.Y);
            cmds.MouseDown(host::kLeftButton, 0, d.X, d.Y);
            cmds.MouseUp(host::kLeftButton, 0, d.X, d.Y);
            const double seconds = bench::Seconds(start);
            if (const std::string problem = Problem(s); !problem.empty())
                throw std::runtime_error("removing culvert " + std::to_string(r.Culvert) +
                                         " failed: " + problem);
            if (s.Culverts()->FeatureCount() != before - 1 ||
                Util::FindFeatureNearPoint(s.Culverts(), r.At, 1e-6))
                throw std::runtime_error("culvert " + std::to_string(r.Culvert) + " was not removed");
            Record(state, "remove", seconds);
            Undo(s, before);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

BENCHMARK(BM_PlaceCulvert)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveCulvert)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveCulvert)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The forest after the pipeline, with relief culverts placed for the move and
// removal benchmarks (saved, as leaving the add tool saves them).
void Prepare(const bench::Options& options) {
    g_scenario = std::make_unique<bench::Scenario>(forestgen::GenerateForest(options.Params()));
    bench::Scenario& s = *g_scenario;
    const bench::StepTimes t = s.RunPipeline();
    std::printf(
        "pipeline: Road SetUp %.2f s, Flow SetUp %.2f s, Analyze Sed %.2f s; %d segments, %d culverts\n",
        t.RoadSetUp, t.FlowSetUp, t.Analysis, s.Roads()->FeatureCount(), s.Culverts()->FeatureCount());

    // What one look for the largest segment number costs at this size (the
    // split of a segment asks for it, and for the largest end-point number).
    const int ktvid = s.Roads()->FindField("KTVID");
    bench::Clock::time_point start = bench::Clock::now();
    const int32_t maxId = Util::GetMaxFieldValue(s.Roads(), ktvid);
    std::printf("Util::GetMaxFieldValue over the road class (largest KTVID %d): %.1f ms\n", maxId,
                bench::Seconds(start) * 1000.0);

    const size_t perTool = kRepetitions + 5;
    std::vector<Place> places = FindPlaces(s, 3 * perTool);
    g_places.assign(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(perTool));

    start = bench::Clock::now();
    Choose(s, kCrtCulvProgID);
    std::printf("choosing the add culvert tool: %.1f ms\n", bench::Seconds(start) * 1000.0);
    for (size_t i = perTool; i < places.size(); ++i) {
        if (!PlaceAt(s, places[i].At)) continue;
        const int32_t id = MaxCulvertId(s);
        const host::FeaturePtr c = Util::FindFeatureByFieldValue(s.Culverts(), "KTVID", id);
        const host::Geometry shape = c->Shape();
        const Relief r{id, std::get<host::Point>(shape), places[i].MoveTo};
        (i < 2 * perTool ? g_forMoves : g_forRemoval).push_back(r);
    }
    start = bench::Clock::now();
    if (!s.Commands().DeactivateTool())
        throw std::runtime_error("the add culvert tool did not save its edits");
    std::printf("leaving the add culvert tool (saving %zu relief culverts): %.1f ms\n",
                g_forMoves.size() + g_forRemoval.size(), bench::Seconds(start) * 1000.0);
    for (const char* progId : {kMoveCulvProgID, kRmvCulvProgID}) {
        start = bench::Clock::now();
        Choose(s, progId);
        std::printf("choosing %s: %.1f ms\n", progId, bench::Seconds(start) * 1000.0);
    }
    std::fflush(stdout);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options options;
    try {
        options = bench::ParseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CulvertToolsBench: %s\n", e.what());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    try {
        Prepare(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CulvertToolsBench: %s\n", e.what());
        g_scenario.reset();
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const char* tool : {"place", "move", "remove"}) {
        const std::vector<double>& v = g_times[tool];
        if (v.empty()) continue;
        const double median = Median(v);
        std::printf("%-6s median %7.2f ms, max %7.2f ms over %zu (goal: median under %.0f ms)%s\n", tool,
                    median, *std::max_element(v.begin(), v.end()), v.size(), kGoalMs,
                    median < kGoalMs ? "" : "  MISSED");
    }
    std::printf("peak memory (VmHWM) %.0f MiB\n", bench::PeakMiB());
    g_scenario.reset();
    return 0;
}

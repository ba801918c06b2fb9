// The pipeline in memory: Road SetUp, Flow SetUp and Analyze Sed run one
// after the other, as the user runs them from the menu, on a generated forest
// of 100,000 road segments, 2,000 stream crossings and 1,000 existing culverts
// with unnoded T-junctions, with the default sediment model, on an in-memory
// workspace with no file behind it: the system's own work, without reading or
// writing any file. The run the user runs, files in and files out, is
// RunBench. Goal: the three steps together under 20 s on one core, and the
// process's peak resident memory under 2 GB.
//
//   InMemoryPipelineBench [--segments N] [--crossings N] [--culverts N] [--seed N]
//                         [--write DIR] [--messages] [benchmark flags]
//
// Prints the time of each step, the peak memory (VmHWM) and one line
// "pipeline_total_s=SECONDS" for scripts. --write DIR also writes the forest
// (forest.gpkg, dem.tif, forest.ktp) into DIR before the run, as generated.
// --messages lists the first message boxes the run showed.
//
// The forest is generated once, before the benchmark; its generation is not
// part of the pipeline's time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "bench/BenchScenario.h"
#include "forestgen/ForestGenerator.h"

namespace {

bench::Options g_options;
bool g_messages = false;
std::optional<forestgen::ForestData> g_forest;

forestgen::ForestData TakeForest() {
    if (g_forest) {
        forestgen::ForestData data = std::move(*g_forest);
        g_forest.reset();
        return data;
    }
    return forestgen::GenerateForest(g_options.Params());
}

void BM_InMemoryPipeline(benchmark::State& state) {
    for (auto _ : state) {
        try {
            bench::Scenario scenario(TakeForest());
            const double loaded = bench::PeakMiB();
            const bench::StepTimes t = scenario.RunPipeline();
            const double peak = bench::PeakMiB();

            state.SetIterationTime(t.Total());
            state.counters["road_s"] = t.RoadSetUp;
            state.counters["flow_s"] = t.FlowSetUp;
            state.counters["analysis_s"] = t.Analysis;
            state.counters["peak_MiB"] = peak;
            state.counters["segments"] = scenario.Roads()->FeatureCount();
            state.counters["culverts"] = scenario.Culverts()->FeatureCount();

            std::printf("Road SetUp   %8.3f s\n", t.RoadSetUp);
            std::printf(
                "Flow SetUp   %8.3f s  (of which %.3f s the user's answers in the junction dialog, %d "
                "rows)\n",
                t.FlowSetUp, t.Junctions, t.JunctionRows);
            std::printf("Analyze Sed  %8.3f s\n", t.Analysis);
            std::printf("pipeline     %8.3f s  (goal: under 20 s)%s\n", t.Total(),
                        t.Total() < 20.0 ? "" : "  MISSED");
            std::printf("after the run: %d road segments, %d culverts; %ld message boxes answered\n",
                        scenario.Roads()->FeatureCount(), scenario.Culverts()->FeatureCount(),
                        scenario.Ui().Count());
            std::printf(
                "peak memory (VmHWM) %.0f MiB with the forest loaded, %.0f MiB after the run "
                "(goal: under 2048 MiB)%s\n",
                loaded, peak, peak < 2048.0 ? "" : "  MISSED");
            if (g_messages) {
                const bench::BenchUser& ui = scenario.Ui();
                for (const std::string& text : ui.Kept()) std::printf("  message: %s\n", text.c_str());
                const long skipped =
                    ui.Count() - static_cast<long>(ui.Kept().size()) - static_cast<long>(ui.Last().size());
                if (skipped > 0) std::printf("  ... %ld more ...\n", skipped);
                for (const std::string& text : ui.Last()) std::printf("  message: %s\n", text.c_str());
            }
            std::printf("pipeline_total_s=%.3f\n", t.Total());
            std::printf("peak_MiB=%.0f\n", peak);
            std::fflush(stdout);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            std::fprintf(stderr, "InMemoryPipelineBench: %s\n", e.what());
            return;
        }
    }
}
BENCHMARK(BM_InMemoryPipeline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    std::string writeDir;
    try {
        g_options = bench::ParseOptions(argc, argv, {"--write"}, {"--messages"});
        g_messages = g_options.Value("--messages") == "1";
        writeDir = g_options.Value("--write");

        const bench::Clock::time_point start = bench::Clock::now();
        g_forest = forestgen::GenerateForest(g_options.Params());
        const forestgen::ForestCounts& c = g_forest->counts;
        std::printf(
            "forest: %d road segments (%d multipart), %d stream reaches, %d crossings, %d culverts "
            "(%d at crossings, %d along roads, %d far from roads), %d noded and %d unnoded junctions, "
            "%.0f km of road, %.0f km of stream; DEM %d x %d cells; generated in %.2f s\n",
            c.roadSegments, c.multipartRoads, c.streamReaches, c.crossings, c.culverts, c.culvertsAtCrossings,
            c.culvertsAlongRoads, c.culvertsFarFromRoads, c.nodedJunctions, c.unnodedJunctions, c.roadKm,
            c.streamKm, g_forest->dem.Cols(), g_forest->dem.Rows(), bench::Seconds(start));
        if (!writeDir.empty()) {
            const forestgen::ForestFiles files = forestgen::WriteForest(*g_forest, writeDir);
            std::printf("written: %s, %s, %s\n", files.gpkg.c_str(), files.tif.c_str(),
                        files.project.c_str());
        }
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "InMemoryPipelineBench: %s\n", e.what());
        return 2;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

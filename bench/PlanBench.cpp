// The relief-culvert plan as `kestrune plan` makes it (the network read from
// the layers, the candidates and their delivery potentials from the default
// sediment model, the optimum for every budget up to K, the ranking, the
// spacing check, the five files written), on two analysed networks:
//   - the Bayreuth data in ../shared/realdata (run through the workflow of
//     `kestrune run` on copies, in a working folder), when it is there;
//   - a generated forest of 100,000 road segments after Road SetUp, Flow
//     SetUp and Analyze Sed.
// Goal: K = 50 in seconds, not minutes. Also measured: how the time grows
// with K and with the number of candidates (the candidate spacing), and the
// greedy's time and its gap to the optimum.
//
//   PlanBench [--segments N] [--crossings N] [--culverts N] [--seed N]
//             [--bayreuth DIR] [benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchScenario.h"
#include "cli/PlanCommand.h"
#include "cli/ScriptedUser.h"
#include "cli/Workflow.h"
#include "core/clsExt.h"
#include "forestgen/ForestGenerator.h"
#include "host/framework/ClassRegistry.h"
#include "plan/PlanApply.h"
#include "sedmodel/Register.h"
#include "ui/Register.h"

namespace {

namespace fs = std::filesystem;

bench::Options g_options;
std::string g_bayreuth;

struct Timed {
    cli::PlanOutcome Outcome;
    double Seconds = 0.0;  // plan and files
};

Timed PlanOnce(host::Application& app, int K, double spacing, bool greedy, const fs::path& out) {
    cli::PlanRequest request;
    request.Budget = K;
    request.Settings.SpacingM = spacing;
    request.Greedy = greedy;
    const bench::Clock::time_point start = bench::Clock::now();
    Timed t{cli::MakePlan(app, request, nullptr), 0.0};
    plan::WritePlanFiles(out, t.Outcome.Rows, t.Outcome.Result.Curve, t.Outcome.Spacing,
                         clsExt::Find(&app)->RoadLayer()->FeatureClass()->GetSpatialReference());
    t.Seconds = bench::Seconds(start);
    return t;
}

// Where the time of K = 50 goes, step by step (the calls MakePlan makes).
void Breakdown(host::Application& app, const fs::path& out) {
    const std::shared_ptr<clsExt> ext = clsExt::Find(&app);
    bench::Clock::time_point t = bench::Clock::now();
    const auto lap = [&t] {
        const double s = bench::Seconds(t);
        t = bench::Clock::now();
        return s;
    };
    const plan::NetworkSnapshot net =
        plan::TakeSnapshot(ext->RoadLayer()->FeatureClass(), ext->CulvLayer()->FeatureClass(), ext->GradeName());
    const double snapshot = lap();
    const std::shared_ptr<ISedimentModel> model = plan::PlacementModel(&app, *ext);
    const plan::PlanProblem prob = plan::BuildProblem(net, {}, [&](const std::vector<host::Point>& points) {
        std::vector<double> d;
        for (const host::Point& p : points) d.push_back(model->GetDeliveryPotential(p));
        return d;
    });
    const double problem = lap();
    const plan::PlanResult r = plan::Optimize(prob, 50);
    const double optimum = lap();
    const std::vector<plan::Suggestion> ranked = plan::RankSuggestions(prob, r.Chosen);
    const double rank = lap();
    const plan::SpacingReport spacing = plan::CheckSpacing(net, plan::SpacingTable::Default(), plan::Soil::LowErosion);
    const double check = lap();
    plan::WritePlanFiles(out, plan::RowsOf(net, prob, ranked), r.Curve, spacing,
                         ext->RoadLayer()->FeatureClass()->GetSpatialReference());
    const double files = lap();
    std::printf("  K=50 step by step: snapshot %.3f s, candidates and trees %.3f s, optimum %.3f s, ranking %.3f s, "
                "spacing check %.3f s, files %.3f s\n",
                snapshot, problem, optimum, rank, check, files);
}

// The table of runs on one analysed network; returns the time of K = 50.
double Measure(const char* name, host::Application& app, benchmark::State& state) {
    bench::WorkDir dir;
    std::printf("== %s: %d road segments, %d culverts\n", name,
                clsExt::Find(&app)->RoadLayer()->FeatureClass()->FeatureCount(),
                clsExt::Find(&app)->CulvLayer()->FeatureClass()->FeatureCount());
    const Timed k50 = PlanOnce(app, 50, 10.0, false, dir.Path() / "k50");
    const Timed greedy = PlanOnce(app, 50, 10.0, true, dir.Path() / "greedy");
    const auto& opt = k50.Outcome.Result.Curve;
    const auto& gre = greedy.Outcome.Result.Curve;
    double worst = 0.0;
    size_t worstK = 0;
    for (size_t k = 0; k < opt.size(); ++k) {
        const double gap = opt[k] > 0 ? (gre[k] - opt[k]) / opt[k] : 0.0;
        if (gap > worst) {
            worst = gap;
            worstK = k;
        }
    }
    std::printf("  K=50, spacing 10 m: %zu candidates, %.3f s (total %.3f -> %.3f t/yr, %.1f %%)\n",
                k50.Outcome.Problem.Candidates.size(), k50.Seconds, opt.front(), opt.back(),
                opt.front() > 0 ? 100.0 * (opt.back() - opt.front()) / opt.front() : 0.0);
    std::printf("  greedy K=50: %.3f s; gap to the optimum %.3g %% at K=50, largest %.3g %% (k=%zu)\n", greedy.Seconds,
                opt.back() > 0 ? 100.0 * (gre.back() - opt.back()) / opt.back() : 0.0, 100.0 * worst, worstK);
    Breakdown(app, dir.Path() / "steps");
    for (const int K : {10, 25, 100, 200}) {
        const Timed t = PlanOnce(app, K, 10.0, false, dir.Path() / ("k" + std::to_string(K)));
        std::printf("  K=%-4d spacing 10 m: %.3f s\n", K, t.Seconds);
    }
    for (const double spacing : {20.0, 5.0}) {
        const Timed t = PlanOnce(app, 50, spacing, false, dir.Path() / "spacing");
        std::printf("  K=50   spacing %2.0f m: %zu candidates, %.3f s\n", spacing,
                    t.Outcome.Problem.Candidates.size(), t.Seconds);
    }
    std::printf("  spacing check: %zu of %d runs too long\n", k50.Outcome.Spacing.TooLong.size(),
                k50.Outcome.Spacing.Runs);
    std::fflush(stdout);
    state.counters[std::string(name) + "_K50_s"] = k50.Seconds;
    state.counters[std::string(name) + "_greedy_s"] = greedy.Seconds;
    return k50.Seconds;
}

void BM_PlanBayreuth(benchmark::State& state) {
    for (auto _ : state) {
        try {
            const fs::path src = g_bayreuth;
            if (!fs::exists(src / "roads.gpkg")) {
                state.SkipWithError(("no Bayreuth data in " + g_bayreuth).c_str());
                return;
            }
            bench::WorkDir dir;
            cli::InputSet inputs;
            const char* files[] = {"roads.gpkg", "streams.gpkg", "culverts.gpkg", "dem_30m.tif"};
            std::array<fs::path, 4> paths;
            for (size_t role = 0; role < 4; ++role) {
                paths[role] = dir.Path() / files[role];
                fs::copy_file(src / files[role], paths[role]);
                inputs[role] = {paths[role].string(), ""};
            }
            const cli::CheckedInputs checked = cli::CheckInputs(inputs);
            host::ClassRegistry registry;
            RegisterKestrune(registry);
            RegisterSedModel(registry);
            host::Application app(registry);
            app.Startup();
            cli::UserAnswers answers;
            answers.Roads = checked.Layers[0].MapName;
            answers.Streams = checked.Layers[1].MapName;
            answers.Culverts = checked.Layers[2].MapName;
            answers.Dem = checked.Layers[3].MapName;
            {
                cli::ScriptedUser user(answers);
                cli::AddLayers(app, checked, paths);
                cli::IWorkflowEvents quiet;
                (void)cli::RunWorkflow(app, user, cli::WorkflowSettings{}, quiet);
                state.SetIterationTime(Measure("bayreuth", app, state));
            }
            app.Shutdown();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            std::fprintf(stderr, "PlanBench: %s\n", e.what());
            return;
        }
    }
}
BENCHMARK(BM_PlanBayreuth)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PlanForest(benchmark::State& state) {
    for (auto _ : state) {
        try {
            bench::Scenario scenario(forestgen::GenerateForest(g_options.Params()));
            (void)scenario.RunPipeline();
            state.SetIterationTime(Measure("forest", scenario.App(), state));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            std::fprintf(stderr, "PlanBench: %s\n", e.what());
            return;
        }
    }
}
BENCHMARK(BM_PlanForest)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    try {
        g_options = bench::ParseOptions(argc, argv, {"--bayreuth"});
        g_bayreuth = g_options.Value("--bayreuth");
        // <repo>/<build>/bench/PlanBench -> <repo>/../shared/realdata/bayreuth (a work tree
        // one folder further down looks one further up)
        const fs::path repo = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
        for (const fs::path& up : {repo.parent_path(), repo.parent_path().parent_path()}) {
            if (g_bayreuth.empty() && fs::exists(up / "shared" / "realdata" / "bayreuth" / "roads.gpkg"))
                g_bayreuth = (up / "shared" / "realdata" / "bayreuth").string();
        }
        if (g_bayreuth.empty()) g_bayreuth = (repo.parent_path() / "shared" / "realdata" / "bayreuth").string();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PlanBench: %s\n", e.what());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

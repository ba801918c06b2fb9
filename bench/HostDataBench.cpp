// In-memory data layer at the scale of a whole forest: a grid-like road network
// of two-vertex polylines with a few integer fields.
//
//   BM_PeakRss1M          loads 1,000,000 features, builds the indexes and runs
//                         one FIELD = value search; counter peak_rss_MB (VmHWM)
//   BM_BuildIndexes       bulk load of the R-tree over 200,000 features
//   BM_TouchesAtPoint     touches search at a junction, features fetched
//   BM_EnvelopeIntersects intersects search with a 20 m and a 250 m box, features fetched
//   BM_WhereEquals        KTVID = value search, feature fetched
//
// Run with --benchmark_repetitions=N for medians.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include "host/data/FeatureClass.h"
#include "host/data/Workspace.h"

namespace {

using namespace host;

constexpr double kSpacing = 100.0;

// Side of the node grid giving at least n segments (2 * side * (side - 1)).
int GridSide(int n) {
    int side = 2;
    while (2 * side * (side - 1) < n) ++side;
    return side;
}

// n segments between the nodes of a square grid, horizontal ones first, with
// fields KTVID (unique), CULV (a group of 10), FROMPT and TOPT (node numbers).
FeatureClassPtr Network(int n) {
    auto roads = std::make_shared<FeatureClass>("roads", ShapeType::Polyline);
    for (const char* name : {"KTVID", "CULV", "FROMPT", "TOPT"}) roads->AddField({name, FieldType::Integer});
    const int side = GridSide(n);
    OID id = 1;
    const auto add = [&](int x1, int y1, int x2, int y2) {
        if (id > n) return;
        Row row;
        row.Id = id;
        row.Values = {
            Value(),
            Value(Geometry(Polyline(Path{{x1 * kSpacing, y1 * kSpacing}, {x2 * kSpacing, y2 * kSpacing}}))),
            Value(static_cast<int32_t>(id)),
            Value(static_cast<int32_t>(id / 10)),
            Value(y1 * side + x1),
            Value(y2 * side + x2)};
        roads->LoadRow(std::move(row));
        ++id;
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x + 1 < side; ++x) add(x, y, x + 1, y);
    for (int x = 0; x < side; ++x)
        for (int y = 0; y + 1 < side; ++y) add(x, y, x, y + 1);
    roads->BuildIndexes();
    return roads;
}

long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

struct Fixture {
    static constexpr int kCount = 200000;
    WorkspacePtr ws = std::make_shared<Workspace>("bench", kDefaultXYTolerance);
    FeatureClassPtr roads = Network(kCount);
    int side = GridSide(kCount);
    Fixture() { ws->AddClass(roads); }
};

Fixture& Roads() {
    static Fixture f;
    return f;
}

// Registered first, so that its peak is not the 200,000-feature fixture's.
void BM_PeakRss1M(benchmark::State& state) {
    for (auto _ : state) {
        auto roads = Network(1000000);
        QueryFilter q;
        q.WhereClause = "KTVID = 4711";
        auto cursor = roads->Search(&q);
        benchmark::DoNotOptimize(cursor->NextFeature());
        state.counters["features"] = roads->FeatureCount();
        state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
    }
}
BENCHMARK(BM_PeakRss1M)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BuildIndexes(benchmark::State& state) {
    auto& f = Roads();
    for (auto _ : state) f.roads->BuildIndexes();
    state.counters["features"] = f.roads->FeatureCount();
}
BENCHMARK(BM_BuildIndexes)->Unit(benchmark::kMillisecond);

void BM_TouchesAtPoint(benchmark::State& state) {
    auto& f = Roads();
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> node(1, f.side - 2);
    SpatialFilter filter;
    filter.Relation = SpatialRel::Touches;
    size_t found = 0;
    for (auto _ : state) {
        filter.FilterGeometry = Point{node(rng) * kSpacing, node(rng) * kSpacing};
        auto cursor = f.roads->Search(&filter);
        while (auto feature = cursor->NextFeature()) ++found;
    }
    state.counters["found_per_search"] =
        benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TouchesAtPoint)->Unit(benchmark::kMicrosecond);

void BM_EnvelopeIntersects(benchmark::State& state) {
    auto& f = Roads();
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> at(0.0, (f.side - 3) * kSpacing);
    SpatialFilter filter;
    filter.Relation = SpatialRel::Intersects;
    size_t found = 0;
    const double side = static_cast<double>(state.range(0));
    for (auto _ : state) {
        const double x = at(rng), y = at(rng);
        filter.FilterGeometry = Envelope(x, y, x + side, y + side);
        auto cursor = f.roads->Search(&filter);
        while (auto feature = cursor->NextFeature()) ++found;
    }
    state.counters["found_per_search"] =
        benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
// Box side in metres: the 20 m search box of a snap or pick, and a 250 m area.
BENCHMARK(BM_EnvelopeIntersects)->Arg(20)->Arg(250)->Unit(benchmark::kMicrosecond);

void BM_WhereEquals(benchmark::State& state) {
    auto& f = Roads();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> ktvid(1, Fixture::kCount);
    QueryFilter filter;
    size_t found = 0;
    for (auto _ : state) {
        filter.WhereClause = "KTVID = " + std::to_string(ktvid(rng));
        auto cursor = f.roads->Search(&filter);
        while (auto feature = cursor->NextFeature()) ++found;
    }
    state.counters["found_per_search"] =
        benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WhereEquals)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

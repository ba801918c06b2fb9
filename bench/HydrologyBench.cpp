// Hydrology chain on synthetic fractal terrain: fill, D8, accumulation, distance to streams.
//
//   HydrologyBench [benchmark flags]         run the benchmarks (seconds per chain, per stage)
//   HydrologyBench --crosscheck DEM.bin COLS ROWS CELL NODATA THRESHOLD_CELLS OTHER.bin
//       read a raw native float32 DEM and a raw byte stream mask (1 = stream) of the same
//       size, run our chain and print how well the two stream masks agree
//       (used by bench/grass_crosscheck.sh).

#include "sedmodel/Hydrology.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

using sedmodel::Grid;

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double Lattice(int64_t x, int64_t y, uint64_t seed) {
    const uint64_t h = Mix(seed ^ Mix(static_cast<uint64_t>(x) * 0x100000001B3ull ^ static_cast<uint64_t>(y)));
    return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);  // [0, 1)
}

// Value noise over several octaves (each half the wavelength and amplitude of the
// last) plus a gentle regional tilt: ridges, valleys and plenty of closed pits.
Grid FractalDem(int size, uint64_t seed) {
    Grid g;
    g.cols = size;
    g.rows = size;
    g.cellSize = 10.0;
    g.z.assign(static_cast<std::size_t>(size) * size, 0.0f);
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            double h = 0.02 * (c + r);
            double wavelength = 512.0;
            double amplitude = 120.0;
            for (int octave = 0; octave < 8; ++octave) {
                const double x = c / wavelength;
                const double y = r / wavelength;
                const auto x0 = static_cast<int64_t>(std::floor(x));
                const auto y0 = static_cast<int64_t>(std::floor(y));
                double fx = x - x0;
                double fy = y - y0;
                fx = fx * fx * (3 - 2 * fx);
                fy = fy * fy * (3 - 2 * fy);
                const uint64_t s = seed + static_cast<uint64_t>(octave);
                const double top = Lattice(x0, y0, s) + fx * (Lattice(x0 + 1, y0, s) - Lattice(x0, y0, s));
                const double bottom =
                    Lattice(x0, y0 + 1, s) + fx * (Lattice(x0 + 1, y0 + 1, s) - Lattice(x0, y0 + 1, s));
                h += amplitude * (top + fy * (bottom - top));
                wavelength *= 0.5;
                amplitude *= 0.5;
            }
            g.At(c, r) = static_cast<float>(500.0 + h);
        }
    }
    return g;
}

const Grid& CachedDem(int size) {
    static std::map<int, Grid> cache;
    auto it = cache.find(size);
    if (it == cache.end()) it = cache.emplace(size, FractalDem(size, 20240611)).first;
    return it->second;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_HydrologyChain(benchmark::State& state) {
    const Grid& dem = CachedDem(static_cast<int>(state.range(0)));
    double fill = 0, d8 = 0, acc = 0, dist = 0;
    std::size_t streamCells = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        Grid filled = sedmodel::FillDepressions(dem);
        fill += Seconds(t);
        t = std::chrono::steady_clock::now();
        auto dirs = sedmodel::FlowDirectionsD8(filled);
        d8 += Seconds(t);
        t = std::chrono::steady_clock::now();
        auto accumulation = sedmodel::FlowAccumulation(filled, dirs);
        acc += Seconds(t);
        t = std::chrono::steady_clock::now();
        const double cellArea = dem.cellSize * dem.cellSize;
        auto streams = sedmodel::StreamCells(accumulation, cellArea, sedmodel::kDefaultStreamAreaM2);
        Grid distance = sedmodel::DistanceToStreams(dirs, streams, dem.cols, dem.rows, dem.cellSize);
        dist += Seconds(t);
        streamCells = 0;
        for (auto s : streams) streamCells += s;
        benchmark::DoNotOptimize(distance.z.data());
    }
    using benchmark::Counter;
    state.counters["fill_s"] = Counter(fill, Counter::kAvgIterations);
    state.counters["d8_s"] = Counter(d8, Counter::kAvgIterations);
    state.counters["acc_s"] = Counter(acc, Counter::kAvgIterations);
    state.counters["stream_dist_s"] = Counter(dist, Counter::kAvgIterations);
    state.counters["stream_cells"] = static_cast<double>(streamCells);
    state.counters["cells"] = static_cast<double>(dem.z.size());
}
BENCHMARK(BM_HydrologyChain)->Arg(1000)->Arg(4000)->Unit(benchmark::kSecond)->UseRealTime();

template <typename T>
bool ReadRaw(const char* path, std::vector<T>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(T)));
    return static_cast<std::size_t>(in.gcount()) == out.size() * sizeof(T);
}

int CrossCheck(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s --crosscheck DEM.bin COLS ROWS CELL NODATA THRESHOLD_CELLS OTHER.bin\n",
                     argv[0]);
        return 2;
    }
    Grid dem;
    dem.cols = std::atoi(argv[3]);
    dem.rows = std::atoi(argv[4]);
    dem.cellSize = std::atof(argv[5]);
    dem.noData = static_cast<float>(std::atof(argv[6]));
    dem.hasNoData = true;
    const double thresholdCells = std::atof(argv[7]);
    if (dem.cols <= 0 || dem.rows <= 0 || !(dem.cellSize > 0) || !(thresholdCells > 0)) {
        std::fprintf(stderr, "bad grid size, cell size or threshold\n");
        return 2;
    }
    const std::size_t n = static_cast<std::size_t>(dem.cols) * dem.rows;
    dem.z.resize(n);
    std::vector<uint8_t> other(n);
    if (!ReadRaw(argv[2], dem.z) || !ReadRaw(argv[8], other)) {
        std::fprintf(stderr, "cannot read %zu cells from the input files\n", n);
        return 1;
    }
    const double cellArea = dem.cellSize * dem.cellSize;
    const auto result = sedmodel::Analyze(dem, thresholdCells * cellArea);
    std::size_t both = 0, oursOnly = 0, otherOnly = 0, nearOther = 0, ours = 0;
    for (int r = 0; r < dem.rows; ++r) {
        for (int c = 0; c < dem.cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * dem.cols + c;
            const bool a = result.streams[i] != 0;
            const bool b = other[i] != 0;
            both += a && b;
            oursOnly += a && !b;
            otherOnly += !a && b;
            if (!a) continue;
            ++ours;
            bool near = false;  // the other mask has a stream within one cell
            for (int dr = -1; dr <= 1 && !near; ++dr) {
                for (int dc = -1; dc <= 1 && !near; ++dc) {
                    const int nc = c + dc, nr = r + dr;
                    near = nc >= 0 && nr >= 0 && nc < dem.cols && nr < dem.rows &&
                           other[static_cast<std::size_t>(nr) * dem.cols + nc] != 0;
                }
            }
            nearOther += near;
        }
    }
    const std::size_t unionCells = both + oursOnly + otherOnly;
    std::printf("stream cells: ours %zu, other %zu, both %zu, ours only %zu, other only %zu\n", ours,
                both + otherOnly, both, oursOnly, otherOnly);
    std::printf("agreement (both / either): %.3f\n", unionCells ? double(both) / double(unionCells) : 1.0);
    std::printf("ours within one cell of the other's streams: %.3f\n", ours ? double(nearOther) / double(ours) : 1.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--crosscheck") == 0) return CrossCheck(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "sedmodel/Hydrology.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <stdexcept>
#include <string>

namespace sedmodel {

namespace {

constexpr std::size_t kMaxCells = std::numeric_limits<uint32_t>::max();  // cells are indexed by uint32_t
constexpr double kSqrt2 = 1.4142135623730951;

std::size_t CellCount(int cols, int rows, const char* what) {
    if (cols < 0 || rows < 0) {
        throw std::invalid_argument(std::string(what) + ": negative grid size");
    }
    const std::size_t n = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
    if (n >= kMaxCells) {
        throw std::invalid_argument(std::string(what) + ": grid too large");
    }
    return n;
}

std::size_t CheckGrid(const Grid& g, const char* what) {
    const std::size_t n = CellCount(g.cols, g.rows, what);
    if (g.z.size() != n) {
        throw std::invalid_argument(std::string(what) + ": value count does not match cols * rows");
    }
    return n;
}

void CheckCellSize(double cellSize, const char* what) {
    if (!(cellSize > 0.0) || !std::isfinite(cellSize)) {
        throw std::invalid_argument(std::string(what) + ": cell size must be positive");
    }
}

// Elevation a cell draining into one at z must have: at least one float step above.
float RaiseAbove(float z, double epsilon) {
    float up = std::nextafter(z, std::numeric_limits<float>::infinity());
    if (epsilon > 0.0) {
        const float withEps = static_cast<float>(static_cast<double>(z) + epsilon);
        if (withEps > up) up = withEps;
    }
    return up;
}

void CheckDirections(const std::vector<int8_t>& dirs, std::size_t n, const char* what) {
    if (dirs.size() != n) {
        throw std::invalid_argument(std::string(what) + ": direction count does not match cols * rows");
    }
    for (const int8_t d : dirs) {
        if (d < -1 || d > 7) {
            throw std::invalid_argument(std::string(what) + ": direction code outside -1..7");
        }
    }
}

[[noreturn]] void ThrowCycle(const char* what) {
    throw std::invalid_argument(std::string(what) + ": flow directions contain a cycle");
}

// Queue of ready cells: count each cell's inflowing neighbours, and once a cell's
// count reaches zero pass its total on downstream. A ready cell is processed at
// once, so the queue never holds more than one cell and walks stay local in memory.
void Accumulate(const std::vector<int8_t>& dirs, int cols, int rows, std::vector<uint32_t>& acc) {
    const std::size_t n = CellCount(cols, rows, "FlowAccumulation");
    CheckDirections(dirs, n, "FlowAccumulation");
    constexpr uint8_t kDone = 0xFF;
    std::vector<uint8_t> pending(n, 0);  // inflowing neighbours not yet done, or kDone
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int8_t d = dirs[static_cast<std::size_t>(r) * cols + c];
            if (d < 0) continue;
            const int nc = c + kD8Dc[d];
            const int nr = r + kD8Dr[d];
            if (nc >= 0 && nr >= 0 && nc < cols && nr < rows) ++pending[static_cast<std::size_t>(nr) * cols + nc];
        }
    }
    std::size_t done = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            std::size_t i = static_cast<std::size_t>(r) * cols + c;
            if (pending[i] != 0) continue;  // still waiting, or already done
            int cc = c;
            int rr = r;
            for (;;) {
                pending[i] = kDone;
                ++done;
                const int8_t d = dirs[i];
                if (d < 0) break;
                cc += kD8Dc[d];
                rr += kD8Dr[d];
                if (cc < 0 || rr < 0 || cc >= cols || rr >= rows) break;
                const std::size_t down = static_cast<std::size_t>(rr) * cols + cc;
                acc[down] += acc[i];
                if (--pending[down] != 0) break;
                i = down;
            }
        }
    }
    if (done != n) ThrowCycle("FlowAccumulation");
}

// Packs (elevation, index) into one key whose unsigned order is elevation order,
// then index: a total order, so the fill is deterministic, and cheap to compare.
uint64_t FillKey(float z, uint32_t i) {
    uint32_t bits;
    std::memcpy(&bits, &z, sizeof bits);
    bits = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return (static_cast<uint64_t>(bits) << 32) | i;
}

}  // namespace

Grid FillDepressions(const Grid& dem, double epsilon) {
    const std::size_t n = CheckGrid(dem, "FillDepressions");
    Grid out = dem;
    if (n == 0) return out;
    const int cols = dem.cols;
    const int rows = dem.rows;
    std::vector<float>& z = out.z;

    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> open;  // FillKey
    std::vector<uint32_t> pit;  // raised cells; FIFO, its elevations never decrease
    std::size_t pitHead = 0;
    constexpr uint8_t kClosed = 1;
    constexpr uint8_t kEdge = 2;
    std::vector<uint8_t> state(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (dem.IsNoData(z[i])) state[i] = kClosed;
    }
    for (int c = 0; c < cols; ++c) {
        state[static_cast<uint32_t>(c)] |= kEdge;
        state[static_cast<uint32_t>(rows - 1) * cols + c] |= kEdge;
    }
    for (int r = 0; r < rows; ++r) {
        state[static_cast<uint32_t>(r) * cols] |= kEdge;
        state[static_cast<uint32_t>(r) * cols + cols - 1] |= kEdge;
    }
    auto seed = [&](uint32_t i) {
        if (state[i] & kClosed) return;
        state[i] |= kClosed;
        open.push(FillKey(z[i], i));
    };
    // Outlets: the grid edge, then every data cell touching NoData.
    for (int c = 0; c < cols; ++c) {
        seed(static_cast<uint32_t>(c));
        seed(static_cast<uint32_t>(rows - 1) * cols + c);
    }
    for (int r = 1; r < rows - 1; ++r) {
        seed(static_cast<uint32_t>(r) * cols);
        seed(static_cast<uint32_t>(r) * cols + cols - 1);
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (!dem.IsNoData(z[static_cast<uint32_t>(r) * cols + c])) continue;
            for (int d = 0; d < 8; ++d) {
                const int nc = c + kD8Dc[d];
                const int nr = r + kD8Dr[d];
                if (nc >= 0 && nr >= 0 && nc < cols && nr < rows) seed(static_cast<uint32_t>(nr) * cols + nc);
            }
        }
    }

    // Visits the unclosed neighbours of cell i; only edge cells need bounds checks.
    std::ptrdiff_t offset[8];
    for (int d = 0; d < 8; ++d) offset[d] = static_cast<std::ptrdiff_t>(kD8Dr[d]) * cols + kD8Dc[d];
    auto forEachOpenNeighbour = [&](uint32_t i, auto&& visit) {
        if (state[i] & kEdge) {
            const int c = static_cast<int>(i % static_cast<uint32_t>(cols));
            const int r = static_cast<int>(i / static_cast<uint32_t>(cols));
            for (int d = 0; d < 8; ++d) {
                const int nc = c + kD8Dc[d];
                const int nr = r + kD8Dr[d];
                if (nc < 0 || nr < 0 || nc >= cols || nr >= rows) continue;
                const uint32_t k = static_cast<uint32_t>(nr) * cols + nc;
                if (!(state[k] & kClosed)) visit(k);
            }
            return;
        }
        for (int d = 0; d < 8; ++d) {
            const uint32_t k = static_cast<uint32_t>(static_cast<std::ptrdiff_t>(i) + offset[d]);
            if (!(state[k] & kClosed)) visit(k);
        }
    };

    // Cells come out in non-decreasing elevation: the pit queue is sorted by
    // construction, so taking the lower of its front and the heap's top merges the two.
    // Higher neighbours go through `slope` first: a cell whose open neighbours are all
    // strictly higher raises nothing, so handling it early gives the same result and
    // spares the heap most hillside cells (the upslope tracing of Zhou, Sun and Fu 2016).
    std::vector<uint32_t> slope;
    while (!open.empty() || pitHead < pit.size()) {
        uint32_t i;
        if (pitHead < pit.size() && (open.empty() || (FillKey(z[pit[pitHead]], 0) >> 32) <= (open.top() >> 32))) {
            i = pit[pitHead++];
            if (pitHead == pit.size()) {
                pit.clear();
                pitHead = 0;
            }
        } else {
            i = static_cast<uint32_t>(open.top());
            open.pop();
        }
        const float zi = z[i];
        const float raised = RaiseAbove(zi, epsilon);
        forEachOpenNeighbour(i, [&](uint32_t k) {
            state[k] |= kClosed;
            if (z[k] <= zi) {
                z[k] = raised;
                pit.push_back(k);
            } else {
                slope.push_back(k);
            }
        });
        while (!slope.empty()) {
            const uint32_t k = slope.back();
            slope.pop_back();
            const float zk = z[k];
            bool raisesNothing = true;
            forEachOpenNeighbour(k, [&](uint32_t m) { raisesNothing = raisesNothing && z[m] > zk; });
            if (!raisesNothing) {
                open.push(FillKey(zk, k));
                continue;
            }
            forEachOpenNeighbour(k, [&](uint32_t m) {
                state[m] |= kClosed;
                slope.push_back(m);
            });
        }
    }
    return out;
}

std::vector<int8_t> FlowDirectionsD8(const Grid& filled) {
    const std::size_t n = CheckGrid(filled, "FlowDirectionsD8");
    CheckCellSize(filled.cellSize, "FlowDirectionsD8");
    std::vector<int8_t> dirs(n, kNoFlow);
    const int cols = filled.cols;
    const int rows = filled.rows;
    const std::vector<float>& z = filled.z;

    double invDist[8];
    std::ptrdiff_t offset[8];
    for (int d = 0; d < 8; ++d) {
        const bool diagonal = kD8Dc[d] != 0 && kD8Dr[d] != 0;
        invDist[d] = 1.0 / (filled.cellSize * (diagonal ? kSqrt2 : 1.0));
        offset[d] = static_cast<std::ptrdiff_t>(kD8Dr[d]) * cols + kD8Dc[d];
    }

    for (int r = 0; r < rows; ++r) {
        const bool interiorRow = r > 0 && r < rows - 1;
        for (int c = 0; c < cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * cols + c;
            const float zi = z[i];
            if (filled.IsNoData(zi)) continue;
            const bool interior = interiorRow && c > 0 && c < cols - 1;
            double best = 0.0;
            int8_t bestDir = kNoFlow;
            for (int d = 0; d < 8; ++d) {
                if (!interior) {
                    const int nc = c + kD8Dc[d];
                    const int nr = r + kD8Dr[d];
                    if (nc < 0 || nr < 0 || nc >= cols || nr >= rows) continue;
                }
                const float zn = z[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + offset[d])];
                if (filled.IsNoData(zn)) continue;
                const double slope = (static_cast<double>(zi) - zn) * invDist[d];
                if (slope > best) {
                    best = slope;
                    bestDir = static_cast<int8_t>(d);
                }
            }
            dirs[i] = bestDir;
        }
    }
    return dirs;
}

std::vector<uint32_t> FlowAccumulation(const std::vector<int8_t>& dirs, int cols, int rows) {
    std::vector<uint32_t> acc(CellCount(cols, rows, "FlowAccumulation"), 1);
    Accumulate(dirs, cols, rows, acc);
    return acc;
}

std::vector<uint32_t> FlowAccumulation(const Grid& dem, const std::vector<int8_t>& dirs) {
    const std::size_t n = CheckGrid(dem, "FlowAccumulation");
    std::vector<uint32_t> acc(n);
    for (std::size_t i = 0; i < n; ++i) acc[i] = dem.IsNoData(dem.z[i]) ? 0 : 1;
    Accumulate(dirs, dem.cols, dem.rows, acc);
    return acc;
}

std::vector<uint8_t> StreamCells(const std::vector<uint32_t>& acc, double cellArea, double thresholdArea) {
    std::vector<uint8_t> streams(acc.size(), 0);
    for (std::size_t i = 0; i < acc.size(); ++i) {
        streams[i] = acc[i] > 0 && static_cast<double>(acc[i]) * cellArea >= thresholdArea ? 1 : 0;
    }
    return streams;
}

Grid DistanceToStreams(const std::vector<int8_t>& dirs, const std::vector<uint8_t>& streams, int cols, int rows,
                       double cellSize) {
    CheckCellSize(cellSize, "DistanceToStreams");
    const std::size_t n = CellCount(cols, rows, "DistanceToStreams");
    CheckDirections(dirs, n, "DistanceToStreams");
    if (streams.size() != n) {
        throw std::invalid_argument("DistanceToStreams: stream mask size does not match cols * rows");
    }
    Grid dist;
    dist.cols = cols;
    dist.rows = rows;
    dist.cellSize = cellSize;
    dist.noData = -9999.0f;
    dist.hasNoData = true;
    // Distances are never negative, so two negative marks track the walk.
    constexpr float kUnknown = -1.0f;
    constexpr float kOnPath = -2.0f;
    dist.z.assign(n, kUnknown);
    const float noData = dist.noData;
    const double diagonalStep = kSqrt2 * cellSize;

    // Walk down from each unknown cell until a stream, the grid's edge or a cell
    // already known, then fill the walked path in on the way back.
    std::vector<uint32_t> path;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            std::size_t i = static_cast<std::size_t>(r) * cols + c;
            if (dist.z[i] != kUnknown) continue;
            int cc = c;
            int rr = r;
            float base;
            for (;;) {
                if (streams[i]) {
                    dist.z[i] = 0.0f;
                    base = 0.0f;
                    break;
                }
                const int8_t d = dirs[i];
                if (d < 0) {
                    dist.z[i] = noData;
                    base = noData;
                    break;
                }
                cc += kD8Dc[d];
                rr += kD8Dr[d];
                if (cc < 0 || rr < 0 || cc >= cols || rr >= rows) {
                    dist.z[i] = noData;
                    base = noData;
                    break;
                }
                path.push_back(static_cast<uint32_t>(i));
                dist.z[i] = kOnPath;
                i = static_cast<std::size_t>(rr) * cols + cc;
                if (dist.z[i] == kOnPath) ThrowCycle("DistanceToStreams");
                if (dist.z[i] != kUnknown) {
                    base = dist.z[i];
                    break;
                }
            }
            while (!path.empty()) {
                const uint32_t k = path.back();
                path.pop_back();
                if (base != noData) {
                    const int8_t d = dirs[k];
                    base = static_cast<float>(base + ((kD8Dc[d] != 0 && kD8Dr[d] != 0) ? diagonalStep : cellSize));
                }
                dist.z[k] = base;
            }
        }
    }
    return dist;
}

Grid BurnStreams(const Grid& dem, const std::vector<uint8_t>& mask, double depth) {
    const std::size_t n = CheckGrid(dem, "BurnStreams");
    if (mask.size() != n) throw std::invalid_argument("BurnStreams: stream mask size does not match cols * rows");
    if (!(depth >= 0.0) || !std::isfinite(depth)) throw std::invalid_argument("BurnStreams: depth must be >= 0");
    Grid out = dem;
    for (std::size_t i = 0; i < n; ++i) {
        if (mask[i] && !dem.IsNoData(dem.z[i])) out.z[i] = static_cast<float>(dem.z[i] - depth);
    }
    return out;
}

HydrologyResult Analyze(const Grid& dem, const std::vector<uint8_t>& mapped, ChannelSource source,
                        double thresholdAreaM2, double metersPerUnit, double burnDepth, double epsilon) {
    if (source == ChannelSource::DemChannels) return Analyze(dem, thresholdAreaM2, metersPerUnit, epsilon);
    if (!(metersPerUnit > 0.0) || !std::isfinite(metersPerUnit)) {
        throw std::invalid_argument("Analyze: metres per map unit must be positive");
    }
    HydrologyResult result;
    result.filled = FillDepressions(BurnStreams(dem, mapped, burnDepth), epsilon);
    result.directions = FlowDirectionsD8(result.filled);
    result.streams.assign(mapped.size(), 0);
    for (std::size_t i = 0; i < mapped.size(); ++i) result.streams[i] = mapped[i] && !dem.IsNoData(dem.z[i]) ? 1 : 0;
    if (source == ChannelSource::Both) {
        result.accumulation = FlowAccumulation(result.filled, result.directions);
        const double cellM = dem.cellSize * metersPerUnit;
        const std::vector<uint8_t> channels = StreamCells(result.accumulation, cellM * cellM, thresholdAreaM2);
        for (std::size_t i = 0; i < channels.size(); ++i) result.streams[i] |= channels[i];
    }
    result.distance = DistanceToStreams(result.directions, result.streams, dem.cols, dem.rows, dem.cellSize);
    return result;
}

HydrologyResult Analyze(const Grid& dem, double thresholdAreaM2, double metersPerUnit, double epsilon) {
    if (!(metersPerUnit > 0.0) || !std::isfinite(metersPerUnit)) {
        throw std::invalid_argument("Analyze: metres per map unit must be positive");
    }
    HydrologyResult result;
    result.filled = FillDepressions(dem, epsilon);
    result.directions = FlowDirectionsD8(result.filled);
    result.accumulation = FlowAccumulation(result.filled, result.directions);
    const double cellM = dem.cellSize * metersPerUnit;
    result.streams = StreamCells(result.accumulation, cellM * cellM, thresholdAreaM2);
    result.distance = DistanceToStreams(result.directions, result.streams, dem.cols, dem.rows, dem.cellSize);
    return result;
}

}  // namespace sedmodel

#pragma once
// Grid hydrology for the default sediment model: depression filling, D8 flow
// directions, flow accumulation, stream cells and flow-path distance to streams.
//
// Everything here works on plain row-major grids (index = row * cols + col, row 0
// at the top) and depends on nothing else in the system. Cells on the grid edge
// and cells next to a NoData cell are outlets: water that leaves them leaves the
// grid. A cell is NoData when it is NaN, or when hasNoData is set and it equals
// noData.

#include <cstdint>
#include <vector>

namespace sedmodel {

struct Grid {
    int cols = 0;
    int rows = 0;
    double cellSize = 1.0;  // map units
    std::vector<float> z;   // row-major, cols * rows values
    float noData = -9999.0f;
    bool hasNoData = false;

    [[nodiscard]] float At(int c, int r) const { return z[static_cast<std::size_t>(r) * cols + c]; }
    float& At(int c, int r) { return z[static_cast<std::size_t>(r) * cols + c]; }
    [[nodiscard]] bool IsNoData(float v) const { return v != v || (hasNoData && v == noData); }
    [[nodiscard]] bool IsNoDataAt(int c, int r) const { return IsNoData(At(c, r)); }
};

// D8 neighbour order, shared by every direction grid: E, SE, S, SW, W, NW, N, NE.
// A direction d moves from (c, r) to (c + kD8Dc[d], r + kD8Dr[d]).
inline constexpr int kD8Dc[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int kD8Dr[8] = {0, 1, 1, 1, 0, -1, -1, -1};
inline constexpr int8_t kNoFlow = -1;  // outlet, no downslope neighbour, or NoData

// Default raise given to filled and flat cells, in elevation units. Each raised
// cell ends at least one float step above the cell it drains to, whatever epsilon is.
inline constexpr double kDefaultFillEpsilon = 1e-4;

// Default stream initiation area: 5 ha, in square metres.
inline constexpr double kDefaultStreamAreaM2 = 50000.0;

// Priority-flood fill with an epsilon gradient: depressions are raised to their
// spill level and flats get a slope of epsilon per cell towards their outlet, so
// every data cell that is not an outlet has a strictly lower neighbour, and a path
// of strictly falling cells to an outlet. NoData cells stay NoData. epsilon <= 0
// uses the smallest float step. Throws std::invalid_argument on a malformed grid.
[[nodiscard]] Grid FillDepressions(const Grid& dem, double epsilon = kDefaultFillEpsilon);

// Steepest-descent direction (0..7, see kD8Dc/kD8Dr) of every cell: drop divided
// by distance, diagonals at sqrt(2) * cellSize. The first strictly steepest
// neighbour in D8 order wins a tie. kNoFlow for NoData cells and for cells with
// no lower data neighbour (on a filled grid those are outlets draining off the grid).
[[nodiscard]] std::vector<int8_t> FlowDirectionsD8(const Grid& filled);

// Number of cells draining through each cell, itself included. Every cell counts
// as one; the overload taking the DEM gives NoData cells zero and leaves them out.
// Directions pointing off the grid drain off it. Throws std::invalid_argument on
// a size mismatch, a direction code outside -1..7, or a cycle.
[[nodiscard]] std::vector<uint32_t> FlowAccumulation(const std::vector<int8_t>& dirs, int cols, int rows);
[[nodiscard]] std::vector<uint32_t> FlowAccumulation(const Grid& dem, const std::vector<int8_t>& dirs);

// 1 where accumulation * cellArea reaches thresholdArea (same area units), else 0.
// Cells with zero accumulation (NoData) are never streams.
[[nodiscard]] std::vector<uint8_t> StreamCells(const std::vector<uint32_t>& acc, double cellArea,
                                               double thresholdArea = kDefaultStreamAreaM2);

// Flow-path distance in map units from every cell down its D8 path to the first
// stream cell: 0 on a stream cell, cellSize per straight step and sqrt(2) *
// cellSize per diagonal one. NoData where the path ends without meeting a stream.
// Throws std::invalid_argument as FlowAccumulation does.
[[nodiscard]] Grid DistanceToStreams(const std::vector<int8_t>& dirs, const std::vector<uint8_t>& streams,
                                     int cols, int rows, double cellSize);

// Default depth by which mapped stream cells are lowered before the fill, in
// elevation units (metres on the DEMs the model is meant for). A valley of the
// DEM that runs a cell or two beside the mapped stream must drain into it, and
// the SRTM surface can be off by several metres under trees: ten metres is a
// trench the neighbouring cells always fall into and that no fill levels.
inline constexpr double kDefaultBurnDepth = 10.0;

// Lowers every data cell of the mask by depth (stream burning), so that the
// flow paths of the filled DEM run into the mapped streams. NoData cells stay
// as they are. Throws std::invalid_argument when the mask does not fit the grid.
[[nodiscard]] Grid BurnStreams(const Grid& dem, const std::vector<uint8_t>& mask,
                               double depth = kDefaultBurnDepth);

// What the distance to streams is measured to: the cells of the user's mapped
// streams, the DEM's own channels (contributing area), or both.
enum class ChannelSource : int16_t { MappedStreams = 0, DemChannels = 1, Both = 2 };

struct HydrologyResult {
    Grid filled;
    std::vector<int8_t> directions;
    std::vector<uint32_t> accumulation;
    std::vector<uint8_t> streams;
    Grid distance;  // map units
};

// The whole chain. thresholdAreaM2 is in square metres; metersPerUnit converts the
// DEM's map units (cellSize) to metres for the area test only.
[[nodiscard]] HydrologyResult Analyze(const Grid& dem, double thresholdAreaM2 = kDefaultStreamAreaM2,
                                      double metersPerUnit = 1.0, double epsilon = kDefaultFillEpsilon);

// The chain with the user's streams. mapped marks the cells the stream lines
// touch (row-major, like dem.z). For MappedStreams and Both they are burnt into
// the DEM before the fill and are stream cells (where the DEM has data); Both
// adds the contributing-area cells of the burnt DEM, DemChannels ignores the
// mask and is the chain above. accumulation is left empty when no threshold
// is applied (MappedStreams).
[[nodiscard]] HydrologyResult Analyze(const Grid& dem, const std::vector<uint8_t>& mapped, ChannelSource source,
                                      double thresholdAreaM2, double metersPerUnit,
                                      double burnDepth = kDefaultBurnDepth, double epsilon = kDefaultFillEpsilon);

}  // namespace sedmodel

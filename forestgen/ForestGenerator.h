#pragma once
// Synthetic forest watersheds for the demo and the benchmarks: a DEM with a
// main valley, side valleys and fractal detail; streams traced from the DEM's
// own flow accumulation; a forest road network with a valley mainline,
// switchback spurs, noded and unnoded junctions and a few multipart roads;
// and existing culverts at crossings, along roads and a few far from any road.
//
// Everything is drawn from one seed with a fixed generator and hand-written
// distributions, so the same parameters give the same data, byte for byte.

#include <cstdint>
#include <string>

#include "host/data/FeatureClass.h"
#include "host/data/Raster.h"

namespace forestgen {

enum class RoadLayout {
    Natural,  // mainline along the valley, spurs climbing with switchbacks
    Grid,     // trunks and branches tiled over the terrain (benchmark scale)
};

struct ForestParams {
    int cols = 400;  // the grid layout sizes the area itself
    int rows = 400;
    double cell = 10.0;  // metres
    uint64_t seed = 1;
    // Road features: exactly that many in the grid layout (which needs it),
    // about that many (feature lengths scaled) in the natural one; 0 = as the
    // natural layout gives.
    int targetSegments = 0;
    // Road/stream crossings: exactly that many when the streams allow, keeping
    // the largest streams; 0 = every stream the DEM gives.
    int targetCrossings = 0;
    // Existing culverts, exactly; 0 = a natural share of crossings and road length.
    int targetCulverts = 0;
    RoadLayout layout = RoadLayout::Natural;
    double streamAreaM2 = 50000.0;  // contributing area that starts a stream
    double relief = 420.0;  // ridges above the main valley floor, metres (up to twice that in large areas)
    // South-west corner in the CRS (UTM zone 10N by default).
    double west = 440000.0;
    double south = 4920000.0;
    std::string crs = "EPSG:32610";

    // About 4 km x 4 km (400 x 400 cells of 10 m).
    [[nodiscard]] static ForestParams Small(uint64_t seed = 1);
    // About 16 km x 16 km (1600 x 1600 cells of 10 m).
    [[nodiscard]] static ForestParams Forest(uint64_t seed = 1);
    // The grid layout with exactly that many road features, road/stream
    // crossings and culverts (as far as the terrain allows), on 20 m cells
    // over an area sized to the road count (about 29 km x 32 km for 100,000).
    [[nodiscard]] static ForestParams Bench(int segments = 100000, int crossings = 2000, int culverts = 1000,
                                            uint64_t seed = 1);
};

struct ForestCounts {
    int roadSegments = 0;  // road features
    int multipartRoads = 0;
    int streamReaches = 0;
    int crossings = 0;  // points where a road crosses a stream
    int culverts = 0;
    int culvertsAtCrossings = 0;
    int culvertsAlongRoads = 0;
    int culvertsFarFromRoads = 0;  // more than 150 m from every road
    int nodedJunctions = 0;        // the through road is split at the junction
    int unnodedJunctions = 0;      // a road ends on the interior of another's segment
    double roadKm = 0.0;
    double streamKm = 0.0;
};

// The generated data, in memory. The feature classes belong to no workspace;
// add them to one (or write them with WriteForest) as needed.
struct ForestData {
    host::Raster dem;
    host::FeatureClassPtr roads;     // SURFACE, TRAFFIC, WIDTH (m), AGE (years)
    host::FeatureClassPtr streams;   // one feature per reach between junctions
    host::FeatureClassPtr culverts;  // points
    ForestCounts counts;
};

[[nodiscard]] ForestData GenerateForest(const ForestParams& params);

struct ForestFiles {
    std::string gpkg;     // layers "roads", "streams", "culverts"
    std::string tif;      // the DEM
    std::string project;  // layers "roads", "streams", "culverts", "dem"
};

// Writes forest.gpkg, dem.tif and forest.ktp into dir (created when missing),
// replacing earlier files of those names. FileError from the file layer.
ForestFiles WriteForest(const ForestData& data, const std::string& dir);

}  // namespace forestgen

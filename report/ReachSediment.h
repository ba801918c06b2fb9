#pragma once
// Where the sediment of each culvert reaches the mapped streams, and how much
// each stream reach receives, on its own and summed down the stream network.
//
// A culvert's water follows the distance-to-streams raster that the sediment
// model wrote: from the culvert's cell to the neighbour one flow step nearer
// to the stream (the raster holds flow-path distances, so that neighbour is
// the one whose distance is smaller by exactly the step; the nearest of such
// neighbours wins), until a cell of distance 0. That cell belongs to the stream
// reach nearest to its centre when one lies within the snap distance (one cell
// diagonal unless set); otherwise the water meets a channel that is not mapped.
// A culvert that lies on a mapped stream line delivers to that reach directly.
// A raster made some other way is followed by steepest descent of distance.
//
// Downstream along the reaches. Reaches connect where an end of one lies on
// another (at its end or anywhere along it: streams are often not split at
// confluences). The downstream end of a reach is:
//   1. the end that lies on the interior of another reach, when only one does
//      (a tributary joining a through-going stream);
//   2. otherwise the digitised to end, unless the DEM has that end higher than
//      the from end by at least MinDrop and by at least MinGrade of the
//      reach's length (a stream drawn upstream); then the from end;
// A reach drains into a reach touching its downstream end, one that goes on
// from there (not one that ends there too); among several, the one whose own
// downstream end lies lowest (then the smaller id). Where the links close a
// loop, the reach of the loop whose downstream end lies lowest becomes an
// outlet. Sums run down the links from the headwaters (a reach's accumulated
// sediment is its own plus that of every reach draining into it), so the
// accumulated sediment of the outlets adds up to all that the reaches receive.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/data/FeatureClass.h"
#include "host/data/Raster.h"
#include "host/geometry/Geometry.h"

namespace report {

struct StreamReach {
    host::OID Id = 0;
    host::Polyline Line;
};

struct CulvertSource {
    int32_t Ktvid = 0;
    host::Point At;
    double Sed = 0.0;
};

enum class Delivery {
    Reach,        // the path meets a mapped stream reach
    Unmapped,     // the path ends at a cell of distance 0 that no mapped reach passes
    NoPath,       // outside the raster, on NoData, or the path stops short of distance 0
};
[[nodiscard]] const char* DeliveryName(Delivery d);

struct CulvertDelivery {
    int32_t Ktvid = 0;
    Delivery Kind = Delivery::NoPath;
    size_t Reach = 0;         // index into the reaches, when Kind is Reach
    host::Point End;          // where the path ends (the centre of the last cell)
    double PathLength = 0.0;  // map units along the cells
};

// How a reach's downstream end was decided.
enum class DownstreamRule { Junction, Digitised, Dem };
[[nodiscard]] const char* DownstreamRuleName(DownstreamRule r);

struct ReachTotal {
    host::OID Id = 0;
    double Length = 0.0;
    double Direct = 0.0;       // sediment of the culverts delivering to it
    int Culverts = 0;          // culverts delivering to it (with sediment or not)
    double Accumulated = 0.0;  // its own and that of every reach upstream
    std::optional<size_t> Downstream;  // index of the reach it drains into
    bool DownstreamIsFromEnd = false;  // the digitised from end is its downstream end
    DownstreamRule Rule = DownstreamRule::Digitised;
    bool LoopCut = false;  // its link was dropped to open a loop
};

struct ReachOptions {
    double SnapDistance = 0.0;         // <= 0: one cell diagonal of the distance raster
    double OnStreamTolerance = 0.01;   // a culvert this close to a reach lies on it (map units)
    double JoinTolerance = 0.001;      // reach ends this close to another reach meet it (map units)
    double MinDrop = 1.0;              // DEM units
    double MinGrade = 0.005;           // rise per unit length
};

struct ReachResult {
    std::vector<CulvertDelivery> Culverts;  // in the order given
    std::vector<ReachTotal> Reaches;        // in the order given
    double ToReaches = 0.0;                 // sediment reaching mapped reaches
    double ToUnmapped = 0.0;
    double NoPath = 0.0;
    int Outlets = 0;
};

// dem may be null (then the digitised directions stand).
[[nodiscard]] ReachResult ComputeReachSediment(const std::vector<StreamReach>& reaches,
                                               const std::vector<CulvertSource>& culverts,
                                               const host::Raster& distance, const host::Raster* dem,
                                               const ReachOptions& options = {});

}  // namespace report

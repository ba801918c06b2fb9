#pragma once
// The relief-culvert planner's view of an analysed network: a snapshot of the
// road and culvert fields (taken on the thread that owns the layers), the
// candidate places for relief culverts, and the forest of ditch trees over
// them that the optimiser works on.
//
// Every ditch drains down its segment's parent links to one culvert whose
// DELPOT weighs all the production reaching it. A relief culvert at a point
// takes the production above the point (up to the next culverts above) to its
// own delivery potential. The candidates are chosen so that the add culvert
// tool places each of them exactly as planned:
//   - points at the spacing along every segment, at least half the minimum
//     gap from the segment's ends, and the from ends of segments with parents
//     (the tool puts a culvert there without splitting);
//   - none within the minimum gap (straight line) of an existing culvert,
//     none where the ditch carries nothing, none where another road line
//     passes through the point (the tool could take the wrong segment);
//   - two candidates that are nearer than the gap along the roads without one
//     draining through the other are thinned (the one with less production
//     above goes). Between candidates on one ditch path the optimiser itself
//     keeps the gap, so no two suggestions are nearer than the gap along the
//     roads.
// Trees whose fields disagree (labels that differ from the culvert below,
// a segment listed as parent of two, links in a cycle, a missing or repeated
// culvert) get no candidates; they are counted in the problem's notes.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/data/FeatureClass.h"
#include "host/geometry/Geometry.h"

namespace plan {

// --- the snapshot ----------------------------------------------------------------

struct PlanSegment {
    int32_t Ktvid = 0;
    std::array<int32_t, 3> Parents{-1, -1, -1};
    int32_t Child = -1;
    int32_t Culv = 0;
    int32_t Frompt = 0, Topt = 0;
    double SedProd = 0.0;
    double Grade = std::numeric_limits<double>::quiet_NaN();  // percent; NaN when unknown
    host::Polyline Line;
    double Length = 0.0;
};

struct PlanCulvert {
    int32_t Ktvid = 0;
    double DelPot = 0.0;
    double Sed = 0.0;
    host::Point At;
};

struct NetworkSnapshot {
    std::vector<PlanSegment> Segments;  // in search order
    std::vector<PlanCulvert> Culverts;
    double TotalSed = 0.0;  // the sum of SED, as the toolbar shows it
    double XYTolerance = 0.001;
    double MetersPerUnit = 1.0;  // of the road layer (1 when it has no linear unit)
};

// Reads the network fields of both classes (and the grade field, when the
// road class has it). std::invalid_argument when a network field is missing.
[[nodiscard]] NetworkSnapshot TakeSnapshot(const host::FeatureClassPtr& roads, const host::FeatureClassPtr& culverts,
                                           const std::string& gradeField);

// --- settings, progress ------------------------------------------------------------

struct PlanSettings {
    double SpacingM = 10.0;  // between candidate points along a segment, metres
    double MinGapM = 20.0;   // between a suggestion and any culvert or other suggestion, metres
};

// Delivery potentials of points from the sediment model, asked in one batch
// (so that a planner on a worker thread can hand the batch to the thread that
// owns the model).
using DeliveryFn = std::function<std::vector<double>(const std::vector<host::Point>&)>;

// Progress: the step and its fraction done; returning false cancels the work
// (Cancelled is thrown).
using ProgressFn = std::function<bool(const std::string& step, double fraction)>;

class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("the plan was cancelled") {}
};

// Calls the progress function, throws Cancelled when it says stop.
void Report(const ProgressFn& progress, const std::string& step, double fraction);

// --- the problem ---------------------------------------------------------------------

// A candidate place; it is also the node of its ditch tree.
struct Candidate {
    int Segment = -1;       // index into the snapshot's segments
    double Position = 0.0;  // map units along the segment from its from end
    host::Point At;
    bool AtEnd = false;     // at the segment's from end, where its parents drain into it
    double DelPot = 0.0;
    double Upstream = 0.0;  // production reaching the point with nothing else placed
    int Tree = -1;
    int Down = -1;         // the next candidate downstream, -1: the tree's culvert
    double Weight = 0.0;   // production whose first candidate downstream is this one
    double Dist = 0.0;     // along the ditch to the tree's culvert
    std::vector<int> Up;   // candidates whose Down is this one
    std::vector<int> Zone;      // candidates upstream nearer than the gap (none may join a placement here)
    std::vector<int> Frontier;  // the first candidates upstream at the gap or beyond
};

struct PlanTree {
    int32_t Culvert = 0;     // KTVID of the culvert the ditch reaches
    double DelPot = 0.0;     // its DELPOT
    double RootWeight = 0.0; // production reaching the culvert past every candidate
    double Production = 0.0; // all production of the tree
    std::vector<int> Top;    // candidates whose Down is the culvert
    std::vector<int> Nodes;  // its candidates, each after the one below it
};

struct PlanNotes {
    int Trees = 0;             // ditch trees
    int TreesSkipped = 0;      // whose fields disagree
    int SegmentsSkipped = 0;   // in them, or in cycles of parent links
    int PointsConsidered = 0;  // before the filters
    int NearCulvert = 0;       // dropped: within the gap of a culvert
    int CarriesNothing = 0;    // dropped: no production above
    int OtherRoad = 0;         // dropped: another road line passes there (or the line folds back onto it)
    int Thinned = 0;           // dropped: too near a candidate on another ditch
};

struct PlanProblem {
    std::vector<Candidate> Candidates;
    std::vector<PlanTree> Trees;
    // Per culvert KTVID: the production labelled with it (the sum the tools
    // recompute), its DELPOT and its stored SED.
    std::map<int32_t, double> Labelled;
    std::map<int32_t, double> DelPot;
    std::map<int32_t, double> StoredSed;
    double TotalSed = 0.0;
    double Gap = 0.0;      // map units
    double Spacing = 0.0;  // map units
    PlanNotes Notes;
};

// Finds the candidates, asks their delivery potentials and builds the trees.
[[nodiscard]] PlanProblem BuildProblem(const NetworkSnapshot& net, const PlanSettings& settings,
                                       const DeliveryFn& delivery, const ProgressFn& progress = nullptr);

}  // namespace plan

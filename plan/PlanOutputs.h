#pragma once
// What a plan writes: the ranked suggestions as the point layer "suggested
// culverts", the runs that are too long as the line layer "spacing check"
// (both in plan.gpkg), and the same as CSV (suggested_culverts.csv,
// spacing_check.csv) with the budget curve (budget_curve.csv).

#include <filesystem>
#include <string>
#include <vector>

#include "host/data/SpatialReference.h"
#include "plan/PlanNetwork.h"
#include "plan/ReliefOptimizer.h"
#include "plan/SpacingCheck.h"

namespace plan {

// One suggested culvert as the outputs show it.
struct PlanRow {
    int Rank = 0;
    host::Point At;
    int32_t Ktvid = 0;      // the segment it stands on
    double Position = 0.0;  // map units along the segment from its from end
    double DelPot = 0.0;
    double Captured = 0.0;  // t/yr it takes in the whole plan
    double TotalAfter = 0.0;
};

[[nodiscard]] std::vector<PlanRow> RowsOf(const NetworkSnapshot& net, const PlanProblem& problem,
                                          const std::vector<Suggestion>& ranked);

inline constexpr const char* kSuggestedLayer = "suggested culverts";
inline constexpr const char* kSpacingLayer = "spacing check";

// Writes the five files into dir (created when missing); each file is written
// beside its place and renamed into it.
void WritePlanFiles(const std::filesystem::path& dir, const std::vector<PlanRow>& rows,
                    const std::vector<double>& curve, const SpacingReport& spacing,
                    const host::SpatialReference& srs);

// The CSV texts (also used by the command line's JSON and the tests).
[[nodiscard]] std::string SuggestedCsv(const std::vector<PlanRow>& rows);
[[nodiscard]] std::string CurveCsv(const std::vector<double>& curve);
[[nodiscard]] std::string SpacingCsv(const SpacingReport& spacing);

}  // namespace plan

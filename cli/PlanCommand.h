#pragma once
// `kestrune plan` and `kestrune run --plan`: the relief-culvert plan of an
// analysed network in an application (the project opened, or the run's own),
// its files, and placing the first suggestions with the add culvert tool's
// placement.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/framework/Application.h"
#include "plan/PlanNetwork.h"
#include "plan/PlanOutputs.h"
#include "plan/ReliefOptimizer.h"
#include "plan/SpacingCheck.h"

namespace cli {

struct PlanRequest {
    int Budget = -1;                      // --budget K
    std::optional<double> TargetPercent;  // --target 30%
    std::optional<double> TargetTonnes;   // --target 12.5t
    plan::PlanSettings Settings;
    bool Greedy = false;
    std::string SpacingTable;  // a user's table file; empty: the shipped one
    plan::Soil Soil = plan::Soil::LowErosion;
};

// "30%" or "12.5t" (tonnes per year off the total); CliError (usage) otherwise.
void ParseTarget(const std::string& text, PlanRequest& request);

struct PlanOutcome {
    plan::NetworkSnapshot Net;
    plan::PlanProblem Problem;
    plan::PlanResult Result;
    std::vector<plan::PlanRow> Rows;
    plan::SpacingReport Spacing;
    int Budget = 0;            // the budget planned for (the fewest for a target)
    double TargetTotal = 0.0;  // with a target: the total to reach
    double Seconds = 0.0;      // the whole plan
};

// Plans on the analysed network of the application's extension object.
// CliError when the network is not analysed, a setting is wrong or a target
// cannot be reached.
[[nodiscard]] PlanOutcome MakePlan(host::Application& app, const PlanRequest& request,
                                   const plan::ProgressFn& progress);

// Places the first n suggestions; returns the total afterwards. CliError when
// the tool refuses one (those before it stay placed).
[[nodiscard]] double ApplyFirst(host::Application& app, const PlanOutcome& outcome, int n);

}  // namespace cli

#include "cli/PlanCommand.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "cli/Workflow.h"
#include "core/clsExt.h"
#include "plan/PlanApply.h"

namespace cli {

void ParseTarget(const std::string& text, PlanRequest& request) {
    std::string number = text;
    const bool percent = !number.empty() && number.back() == '%';
    const bool tonnes = !number.empty() && (number.back() == 't' || number.back() == 'T');
    if (percent || tonnes) number.pop_back();
    size_t used = 0;
    double v = NAN;
    try {
        v = std::stod(number, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (!(percent || tonnes) || used == 0 || used != number.size() || !std::isfinite(v) || v < 0.0 ||
        (percent && v > 100.0))
        throw CliError(fmt::format("--target {}: expected a reduction such as 30% or 12.5t (t/yr)", text), 2);
    if (percent) request.TargetPercent = v;
    if (tonnes) request.TargetTonnes = v;
}

PlanOutcome MakePlan(host::Application& app, const PlanRequest& request, const plan::ProgressFn& progress) {
    const auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<clsExt> ext = clsExt::Find(&app);
    if (!ext) throw CliError("the Kestrune extension is not loaded");
    if (!ext->IsAnalyzed() || !ext->RoadLayer() || !ext->CulvLayer())
        throw CliError("the network is not analysed: run the analysis first (kestrune run)");
    plan::SpacingTable table = plan::SpacingTable::Default();
    try {
        if (!request.SpacingTable.empty()) table = plan::SpacingTable::FromFile(request.SpacingTable);
    } catch (const std::invalid_argument& e) {
        throw CliError(std::string("--spacing-table: ") + e.what(), 2);
    }

    PlanOutcome out;
    try {
        out.Net = plan::TakeSnapshot(ext->RoadLayer()->FeatureClass(), ext->CulvLayer()->FeatureClass(),
                                     ext->GradeName());
    } catch (const std::invalid_argument& e) {
        throw CliError(e.what());
    }
    const std::shared_ptr<ISedimentModel> model = [&] {
        try {
            return plan::PlacementModel(&app, *ext);
        } catch (const std::exception& e) {
            throw CliError(e.what());
        }
    }();
    const plan::DeliveryFn delivery = [&](const std::vector<host::Point>& points) {
        std::vector<double> d;
        d.reserve(points.size());
        for (const host::Point& p : points) d.push_back(model->GetDeliveryPotential(p));
        return d;
    };
    try {
        out.Problem = plan::BuildProblem(out.Net, request.Settings, delivery, progress);
    } catch (const std::invalid_argument& e) {
        throw CliError(e.what(), 2);
    }

    if (request.TargetPercent || request.TargetTonnes) {
        out.TargetTotal = request.TargetPercent ? out.Net.TotalSed * (1.0 - *request.TargetPercent / 100.0)
                                                : out.Net.TotalSed - *request.TargetTonnes;
        const int k = plan::FewestFor(out.Problem, out.TargetTotal, out.Result, request.Greedy, progress);
        if (k < 0) {
            const double least = plan::LeastPossible(out.Problem);
            throw CliError(fmt::format("the target cannot be reached: the total is {:.3f} t/yr and relief culverts at "
                                       "the {} candidate places bring it down to {:.3f} t/yr at best ({:.1f} %), not "
                                       "{:.3f}",
                                       out.Net.TotalSed, out.Problem.Candidates.size(), least,
                                       out.Net.TotalSed > 0 ? 100.0 * (out.Net.TotalSed - least) / out.Net.TotalSed : 0.0,
                                       out.TargetTotal));
        }
        out.Budget = k;
    } else {
        if (request.Budget < 0) throw CliError("give --budget K or --target", 2);
        out.Budget = request.Budget;
        out.Result = request.Greedy ? plan::GreedyPlan(out.Problem, request.Budget, progress)
                                    : plan::Optimize(out.Problem, request.Budget, progress);
    }
    plan::Report(progress, "Ranking the suggestions", 0.95);
    out.Rows = plan::RowsOf(out.Net, out.Problem, plan::RankSuggestions(out.Problem, out.Result.Chosen));
    out.Spacing = plan::CheckSpacing(out.Net, table, request.Soil);
    out.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

double ApplyFirst(host::Application& app, const PlanOutcome& outcome, int n) {
    if (n < 0 || static_cast<size_t>(n) > outcome.Rows.size())
        throw CliError(fmt::format("--apply {}: the plan has {} suggestions", n, outcome.Rows.size()), 2);
    const std::shared_ptr<clsExt> ext = clsExt::Find(&app);
    std::vector<host::Point> points;
    for (int i = 0; i < n; ++i) points.push_back(outcome.Rows[static_cast<size_t>(i)].At);
    try {
        const std::shared_ptr<ISedimentModel> model = plan::PlacementModel(&app, *ext);
        const plan::Applied applied = plan::ApplyPlacements(ext->RoadLayer(), ext->CulvLayer(), *model, points);
        ext->ShowTotalSed(applied.Total);
        return applied.Total;
    } catch (const CliError&) {
        throw;
    } catch (const std::exception& e) {
        throw CliError(e.what());
    }
}

}  // namespace cli

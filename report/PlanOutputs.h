#pragma once
// The outputs of a relief-culvert plan, read back from its folder:
// suggested_culverts.csv (rank, x, y, ktvid, position, delpot, captured,
// total_after), budget_curve.csv (k, total) and spacing_check.csv. The report
// shows them as they are; it needs none of the planner's code.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace report {

struct CsvTable {
    std::vector<std::string> Header;
    std::vector<std::vector<std::string>> Rows;
    // Position of a column by its name, ignoring case; -1 when absent.
    [[nodiscard]] int Column(const std::string& name) const;
};

// Comma-separated text with an optional quoted field ("a, b", "say ""hi""").
// A header line first. std::runtime_error naming the file and line when a row
// is cut short by an open quote.
[[nodiscard]] CsvTable ReadCsv(const std::filesystem::path& file);
[[nodiscard]] CsvTable ParseCsv(const std::string& text, const std::string& name);

struct BudgetPoint {
    int K = 0;
    double Total = 0.0;
};

struct PlanOutputs {
    std::filesystem::path Dir;
    std::optional<CsvTable> Suggested;
    std::vector<BudgetPoint> Curve;
    std::optional<CsvTable> Spacing;
};

// The plan in the folder; std::runtime_error when the folder holds none of
// the three files or one cannot be read.
[[nodiscard]] PlanOutputs ReadPlanOutputs(const std::filesystem::path& dir);

// A plan folder inside dir (dir itself or its "plan" subfolder), if any.
[[nodiscard]] std::optional<std::filesystem::path> FindPlanOutputs(const std::filesystem::path& dir);

}  // namespace report

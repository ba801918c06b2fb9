#pragma once
// The command line's report: `kestrune report --project P.ktp` and the end of
// `kestrune run ... --report DIR`. Both open the saved project of an analysed
// network and write the report folder (report/Report.h), with the map drawn by
// the desktop's renderer offscreen when this build has Qt.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/Report.h"

namespace cli {

struct ReportRequest {
    std::filesystem::path Project;
    std::filesystem::path Out;
    std::optional<std::filesystem::path> PlanDir;
    std::optional<host::OID> LastInputCulvertOid;
    std::vector<std::pair<std::string, std::string>> Inputs;
    std::vector<report::ReliefStep> Relief;
    // Every message box while the project is opened and the report written.
    std::function<void(const std::string&)> OnMessage;
};

// CliError (status 1) saying why when the project cannot be opened or the
// report cannot be written.
[[nodiscard]] report::ReportSummary MakeReport(const ReportRequest& request);

[[nodiscard]] nlohmann::json ReportJson(const report::ReportSummary& summary);
// The summary as lines of text for the terminal.
[[nodiscard]] std::vector<std::string> ReportLines(const report::ReportSummary& summary);

}  // namespace cli

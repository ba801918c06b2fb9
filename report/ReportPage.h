#pragma once
// The one-page HTML report, from the tables the report computed.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/CulvertTable.h"
#include "report/PlanOutputs.h"
#include "report/ReachSediment.h"
#include "report/Report.h"

namespace report {

struct PageData {
    std::string Title;
    std::string Generated;  // when, as text
    std::string Version;
    std::string LengthUnit;  // "m", "ft" or "map units"
    std::vector<CulvertRow> Culverts;
    ReachResult Reaches;
    std::vector<std::string> ReachNames;  // per reach, may be empty
    std::optional<MapPicture> Map;
    std::string MapMissing;
    std::vector<ReliefStep> Relief;
    std::optional<PlanOutputs> Plan;
    std::vector<std::pair<std::string, std::string>> Inputs;
    double TotalSedProd = 0.0;
    int RoadSegments = 0;
    double RoadLength = 0.0;
};

[[nodiscard]] std::string ReportPage(const PageData& data);

}  // namespace report

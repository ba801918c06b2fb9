#pragma once
// The report of an analysed network, written into one folder:
//   report.html       one self-contained page (the map and the charts embedded,
//                     nothing fetched when it is viewed)
//   culverts.csv      one row per culvert (culverts.geojson: the same as points)
//   reaches.csv       one row per stream reach of the user's stream layer
//   reaches.gpkg      the stream layer with the sediment each reach receives
//
// Everything is read from the application's analysed network (the layers the
// extension object holds and its distance-to-streams raster). The map image
// comes from the caller, drawn after reaches.gpkg exists so that it can show
// the reaches. The files are written into a working folder beside the target
// and moved in at the end: a failed report leaves the folder as it was.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data/FeatureClass.h"

namespace host {
class Application;
}

namespace report {

inline constexpr const char* kUnits = "t/yr";
// The files a report writes (and replaces) in its folder.
inline constexpr std::array<const char*, 5> kReportFiles{"report.html", "culverts.csv", "culverts.geojson",
                                                         "reaches.csv", "reaches.gpkg"};
// The fields reaches.gpkg adds to the stream layer's own.
inline constexpr const char* kReachSedField = "RECSED";    // received from culverts
inline constexpr const char* kReachCulvField = "NCULV";    // culverts delivering to it
inline constexpr const char* kReachAccField = "ACCSED";    // received here and upstream
inline constexpr const char* kReachDownField = "DOWNID";   // the reach it drains into, -1: an outlet
inline constexpr const char* kReachLayerName = "reaches";

struct MapPicture {
    std::vector<unsigned char> Png;
    int Width = 0, Height = 0;
};

// A relief-culvert action of the run that made the network.
struct ReliefStep {
    std::string Action;  // placed, moved, removed
    int32_t Culvert = 0;
    host::Point At;
    double TotalBefore = 0.0, TotalAfter = 0.0;
};

struct ReportSettings {
    std::string Title = "Kestrune report";
    // A plan's output folder to show.
    std::optional<std::filesystem::path> PlanDir;
    // The largest object id of the culvert layer before the set-up, when known.
    std::optional<host::OID> LastInputCulvertOid;
    // More lines for the inputs table (label, value): options of the run, etc.
    std::vector<std::pair<std::string, std::string>> Inputs;
    std::vector<ReliefStep> Relief;
    // Draws the map with the reach layer at the given file; nothing when no
    // map can be drawn (MapMissing says why on the page).
    std::function<std::optional<MapPicture>(const std::filesystem::path& reaches)> RenderMap;
    std::string MapMissing = "The map is not available: this build of Kestrune has no map renderer (Qt).";
};

struct ReportSummary {
    std::filesystem::path Dir;
    std::vector<std::string> Files;
    double TotalSed = 0.0;      // sum of SED
    double TotalSedProd = 0.0;  // sum of SEDPROD
    double ToReaches = 0.0, ToUnmapped = 0.0, NoPath = 0.0;
    int Culverts = 0, CulvertsToReaches = 0, Reaches = 0, ReachesReceiving = 0, Outlets = 0;
    int Existing = 0, Created = 0, Relief = 0;
    bool HasMap = false;
    bool HasPlan = false;
};

// std::runtime_error with a message for the user when the network is not
// analysed, a layer or the distance raster is missing, a plan folder cannot
// be read or a file cannot be written.
ReportSummary WriteReport(host::Application& app, const std::filesystem::path& dir, const ReportSettings& settings);

// Base64 of the bytes (for data: URIs).
[[nodiscard]] std::string Base64(const std::vector<unsigned char>& bytes);

}  // namespace report

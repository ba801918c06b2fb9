#include "cli/ReportCommand.h"

#include <fmt/format.h>

#include <memory>

#include "cli/ScriptedUser.h"
#include "cli/Workflow.h"
#include "host/framework/Application.h"
#include "host/framework/ClassRegistry.h"
#include "host/project/ProjectFile.h"
#include "sedmodel/Register.h"
#include "ui/Register.h"
#ifdef KESTRUNE_HAVE_MAP_IMAGE
#include "app/OffscreenMap.h"
#endif

namespace cli {

namespace fs = std::filesystem;

namespace {

#ifdef KESTRUNE_HAVE_MAP_IMAGE
constexpr int kMapWidth = 1400, kMapHeight = 1000;
#endif

std::string Num(double v) { return fmt::format("{:.3f}", v); }

}  // namespace

report::ReportSummary MakeReport(const ReportRequest& request) {
    std::error_code ec;
    if (!fs::exists(request.Project, ec))
        throw CliError(fmt::format("project: {}: no such file", request.Project.string()));
    const fs::path project = fs::absolute(request.Project, ec).lexically_normal();

    report::ReportSettings settings;
    settings.PlanDir = request.PlanDir;
    settings.LastInputCulvertOid = request.LastInputCulvertOid;
    settings.Inputs = request.Inputs;
    settings.Relief = request.Relief;
#ifdef KESTRUNE_HAVE_MAP_IMAGE
    std::string mapProblem;
    settings.RenderMap = [&](const fs::path& reaches) -> std::optional<report::MapPicture> {
        try {
            app::MapImage image = app::RenderProjectMap(project.string(), {reaches.string()}, kMapWidth, kMapHeight);
            return report::MapPicture{std::move(image.Png), image.Width, image.Height};
        } catch (const std::exception& e) {
            mapProblem = e.what();
            return std::nullopt;
        }
    };
    settings.MapMissing = "The map could not be drawn.";
#endif

    UserAnswers answers;
    ScriptedUser user(answers);
    user.OnMessage = request.OnMessage;
    user.OnReport = request.OnMessage;
    host::ClassRegistry registry;
    RegisterKestrune(registry);
    RegisterSedModel(registry);
    host::Application app(registry, nullptr, std::make_shared<host::ProjectFile>());
    app.Startup();
    try {
        for (const std::string& warning : app.OpenDocument(project.string()))
            if (request.OnMessage) request.OnMessage(warning);
    } catch (const std::exception& e) {
        throw CliError(fmt::format("project: {}: {}", request.Project.string(), e.what()));
    }
    try {
        report::ReportSummary summary = report::WriteReport(app, request.Out, settings);
#ifdef KESTRUNE_HAVE_MAP_IMAGE
        if (!mapProblem.empty() && request.OnMessage) request.OnMessage("The map could not be drawn: " + mapProblem);
#endif
        return summary;
    } catch (const CliError&) {
        throw;
    } catch (const std::exception& e) {
        throw CliError(std::string("report: ") + e.what());
    }
}

nlohmann::json ReportJson(const report::ReportSummary& s) {
    return {{"dir", s.Dir.string()},
            {"files", s.Files},
            {"units", report::kUnits},
            {"totalSed", s.TotalSed},
            {"totalSedProd", s.TotalSedProd},
            {"toReaches", s.ToReaches},
            {"toUnmappedChannels", s.ToUnmapped},
            {"toNoStream", s.NoPath},
            {"culverts", s.Culverts},
            {"culvertsToReaches", s.CulvertsToReaches},
            {"kinds", {{"existing", s.Existing}, {"created", s.Created}, {"relief", s.Relief}}},
            {"reaches", s.Reaches},
            {"reachesReceiving", s.ReachesReceiving},
            {"outlets", s.Outlets},
            {"map", s.HasMap},
            {"plan", s.HasPlan}};
}

std::vector<std::string> ReportLines(const report::ReportSummary& s) {
    const std::string u = report::kUnits;
    std::string files;
    for (const std::string& f : s.Files) files += (files.empty() ? "" : ", ") + f;
    return {
        fmt::format("  {} culverts ({} existing, {} created, {} relief) deliver {} {}", s.Culverts, s.Existing,
                    s.Created, s.Relief, Num(s.TotalSed), u),
        fmt::format("  to the mapped streams: {} {} from {} culverts into {} of {} reaches ({} outlets)",
                    Num(s.ToReaches), u, s.CulvertsToReaches, s.ReachesReceiving, s.Reaches, s.Outlets),
        fmt::format("  to channels not in the stream layer: {} {}; to no stream: {} {}", Num(s.ToUnmapped), u,
                    Num(s.NoPath), u),
        fmt::format("  map: {}; plan: {}", s.HasMap ? "drawn" : "not available", s.HasPlan ? "shown" : "none"),
        fmt::format("  Written into {}: {}", s.Dir.string(), files),
    };
}

}  // namespace cli

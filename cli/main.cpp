// kestrune: the command line. `demo` runs the whole workflow on a generated
// forest watershed; `run` runs it on the user's own layers. Both drive the
// same commands the desktop offers, with a scripted user answering the
// dialogs, and print every message as it comes and the results at the end
// (or one JSON document with --json).

#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/ForestGenerator.h"
#include "cli/ProgressBar.h"
#include "cli/ScriptedUser.h"
#include "cli/Workflow.h"
#include "host/framework/Application.h"
#include "host/framework/ClassRegistry.h"
#include "sedmodel/Register.h"
#include "ui/Register.h"

namespace {

using cli::CliError;
using nlohmann::json;
namespace fs = std::filesystem;

// --- what is printed as the workflow goes --------------------------------------

class Printer final : public cli::IWorkflowEvents {
public:
    Printer(bool json, cli::ProgressBar& bar) : m_json(json), m_bar(bar) {}

    void Line(const std::string& text) {
        if (!m_json) m_bar.Print(stdout, text + "\n");
    }

    void StepStarted(const std::string& name, int expected) override {
        Line("");
        Line("== " + name);
        m_bar.Begin(name, expected);
        m_junctions = 0;
    }
    void Message(const std::string& text) override {
        m_bar.Advance(text);
        // Messages of one number each (the flow set-up shows one per junction)
        // are counted and told in one line.
        if (IsNumber(text)) {
            FlushRepeats();
            ++m_numbers[std::stoll(text)];
            ++m_numberCount;
            return;
        }
        FlushNumbers();
        if (text == m_last) {
            ++m_repeats;
            return;
        }
        FlushRepeats();
        m_last = text;
        bool first = true;
        for (const std::string& line : Split(text)) {
            Line((first ? "  | " : "  |   ") + line);
            first = false;
        }
    }
    void Report(const std::string& text) override {
        Flush();
        m_bar.Advance("error report");
        Line("  ! error report:");
        for (const std::string& line : Split(text)) {
            if (!line.empty()) Line("  !   " + line);
        }
    }
    void Action(const std::string& text) override {
        Flush();
        if (text.rfind("junction:", 0) == 0) {
            ++m_junctions;
            if (m_junctions == kJunctionLines + 1) Line("  > ... (every junction decision is in the --json output)");
            if (m_junctions > kJunctionLines) return;
        }
        m_bar.Advance(text);
        Line("  > " + text);
    }
    void StepFinished() override {
        Flush();
        m_last.clear();
        if (m_junctions > kJunctionLines) Line(fmt::format("  > {} junctions decided", m_junctions));
        m_bar.End();
    }

private:
    static constexpr int kJunctionLines = 5;
    static constexpr size_t kWidth = 100;

    static bool IsNumber(const std::string& text) {
        if (text.empty() || text.size() > 9) return false;
        return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    }
    // The lines of a message; runs of lines holding one number each are
    // joined into lines of numbers separated by commas.
    static std::vector<std::string> Split(const std::string& text) {
        std::vector<std::string> raw;
        std::string line;
        for (char c : text) {
            if (c == '\r') continue;
            if (c == '\n') {
                raw.push_back(line);
                line.clear();
            } else {
                line += c == '\t' ? ' ' : c;
            }
        }
        if (!line.empty() || raw.empty()) raw.push_back(line);
        std::vector<std::string> lines;
        bool joining = false;
        for (const std::string& l : raw) {
            if (IsNumber(l) && joining && lines.back().size() + l.size() + 2 <= kWidth) {
                lines.back() += ", " + l;
            } else {
                lines.push_back(l);
            }
            joining = IsNumber(l);
        }
        return lines;
    }
    void FlushRepeats() {
        if (m_repeats > 0)
            Line(fmt::format("  |   (the same message {} more time{})", m_repeats, m_repeats == 1 ? "" : "s"));
        m_repeats = 0;
    }
    void FlushNumbers() {
        if (m_numberCount == 0) return;
        std::string counts;
        for (const auto& [number, times] : m_numbers)
            counts += fmt::format("{}{} ({} time{})", counts.empty() ? "" : ", ", number, times, times == 1 ? "" : "s");
        Line(fmt::format("  | {} message{} of one number each: {}", m_numberCount, m_numberCount == 1 ? "" : "s",
                         counts));
        m_numbers.clear();
        m_numberCount = 0;
    }
    void Flush() {
        FlushRepeats();
        FlushNumbers();
    }

    bool m_json;
    cli::ProgressBar& m_bar;
    std::string m_last;
    int m_repeats = 0;
    int m_junctions = 0;
    std::map<long long, int> m_numbers;
    int m_numberCount = 0;
};

// --- the results -----------------------------------------------------------------

std::string Num(double v) { return fmt::format("{:.3f}", v); }

json ResultJson(const cli::WorkflowResult& r) {
    json steps = json::array();
    for (const cli::StepLog& s : r.Steps)
        steps.push_back({{"name", s.Name},
                         {"messages", s.Messages},
                         {"actions", s.Actions},
                         {"seconds", s.Seconds},
                         {"peakMiB", s.PeakMiB}});
    json top = json::array();
    for (const cli::CulvertInfo& c : r.TopCulverts)
        top.push_back({{"KTVID", c.Ktvid}, {"SED", c.Sed}, {"DELPOT", c.DelPot}, {"REMCD", c.RemCd},
                       {"x", c.At.X}, {"y", c.At.Y}, {"segments", c.Segments}});
    json relief = json::array();
    for (const cli::ReliefAction& a : r.Relief)
        relief.push_back({{"action", a.Kind}, {"culvert", a.Culvert}, {"x", a.At.X}, {"y", a.At.Y},
                          {"segment", a.Segment}, {"estimate", a.Estimate}, {"totalBefore", a.TotalBefore},
                          {"totalAfter", a.TotalAfter}});
    return {
        {"steps", steps},
        {"counts",
         {{"segmentsBefore", r.SegmentsBefore},
          {"segmentsAfterSetUp", r.SegmentsAfterSetUp},
          {"segmentsAfter", r.SegmentsAfter},
          {"streamCrossings", r.StreamCrossings},
          {"culvertsExisting", r.CulvertsExisting},
          {"culvertsNotPlaced", r.CulvertsNotPlaced},
          {"culvertsCreated", r.CulvertsCreated},
          {"culvertsAfterSetUp", r.CulvertsAfterSetUp},
          {"culvertsAfter", r.CulvertsAfter},
          {"reliefPlaced", r.ReliefPlaced},
          {"reliefMoved", r.ReliefMoved},
          {"reliefRemoved", r.ReliefRemoved},
          {"junctionsDecided", r.JunctionsDecided}}},
        {"junctionRule", r.JunctionRule},
        {"gradeField", r.GradeField},
        {"sedimentModel", r.SedModel},
        {"topCulverts", top},
        {"totals", {{"before", r.TotalBefore}, {"after", r.TotalAfter}, {"shown", r.TotalShown}}},
        {"relief", {{"heuristic", r.Heuristic}, {"actions", relief}}},
    };
}

void PrintResult(Printer& out, const cli::WorkflowResult& r) {
    out.Line("");
    out.Line("== Results");
    out.Line(fmt::format("  road segments      {} in the input, {} after the set-up, {} at the end", r.SegmentsBefore,
                         r.SegmentsAfterSetUp, r.SegmentsAfter));
    out.Line(fmt::format("  stream crossings   {} (culverts on streams)", r.StreamCrossings));
    out.Line(fmt::format("  culverts           {} existing ({} put on the roads, {} could not be), {} created at the "
                         "ends of ditch flow,",
                         r.CulvertsExisting, r.CulvertsExisting - r.CulvertsNotPlaced, r.CulvertsNotPlaced,
                         r.CulvertsCreated));
    out.Line(fmt::format("                     relief culverts: {} placed, {} moved, {} removed; {} culverts at the end",
                         r.ReliefPlaced, r.ReliefMoved, r.ReliefRemoved, r.CulvertsAfter));
    out.Line(fmt::format("  junctions decided  {} ({})", r.JunctionsDecided, r.JunctionRule));
    out.Line(fmt::format("  grade field        {}; sediment model \"{}\"", r.GradeField, r.SedModel));
    if (!r.Heuristic.empty()) {
        // Wrapped at word boundaries under its heading.
        std::string line = "  relief culverts   ";
        std::istringstream words(r.Heuristic);
        std::string word;
        while (words >> word) {
            if (line.size() + word.size() + 1 > 110) {
                out.Line(line);
                line = std::string(21, ' ');
            } else {
                line += ' ';
            }
            line += word;
        }
        out.Line(line);
    }
    out.Line("");
    out.Line("  The ten culverts with the most sediment (SED):");
    out.Line(fmt::format("  {:>7} {:>12} {:>8} {:>6} {:>9} {:>12} {:>12}", "KTVID", "SED", "DELPOT", "REMCD",
                         "segments", "x", "y"));
    for (const cli::CulvertInfo& c : r.TopCulverts)
        out.Line(fmt::format("  {:>7} {:>12.3f} {:>8.3f} {:>6} {:>9} {:>12.1f} {:>12.1f}", c.Ktvid, c.Sed, c.DelPot,
                             c.RemCd, c.Segments, c.At.X, c.At.Y));
    out.Line("");
    const double change = r.TotalAfter - r.TotalBefore;
    out.Line(fmt::format("  Total sediment at the culverts (sum of SED): {} after the analysis, {} at the end "
                         "({:+.3f}, {:+.2f} %)",
                         Num(r.TotalBefore), Num(r.TotalAfter), change,
                         r.TotalBefore != 0.0 ? 100.0 * change / r.TotalBefore : 0.0));
}

// --- the application ----------------------------------------------------------------

struct Session {
    host::ClassRegistry registry;
    std::unique_ptr<host::Application> app;
    Session() {
        RegisterKestrune(registry);
        RegisterSedModel(registry);
        app = std::make_unique<host::Application>(registry);
        app->Startup();
    }
};

// Wall-clock seconds of the phases of a command, in order, and the peak
// resident memory at the end of each, for --json.
class Phases {
public:
    Phases() : m_start(Clock::now()), m_last(m_start) {}
    // Ends the phase that ran since the last mark.
    void Mark(const std::string& name) {
        const Clock::time_point now = Clock::now();
        m_phases.push_back({name, std::chrono::duration<double>(now - m_last).count(), cli::PeakResidentMiB()});
        m_last = now;
    }
    [[nodiscard]] json Json() const {
        json seconds = json::object(), peaks = json::object();
        for (const Phase& p : m_phases) {
            seconds[p.name] = p.seconds;
            peaks[p.name] = p.peakMiB;
        }
        seconds["total"] = std::chrono::duration<double>(Clock::now() - m_start).count();
        return {{"seconds", seconds}, {"peakMiB", cli::PeakResidentMiB()}, {"peakMiBAfter", peaks}};
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Phase {
        std::string name;
        double seconds;
        double peakMiB;
    };
    Clock::time_point m_start, m_last;
    std::vector<Phase> m_phases;
};

std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// --- demo ------------------------------------------------------------------------------

struct DemoArgs {
    std::string out = "kestrune-demo";
    uint64_t seed = 1;
    std::string size = "small";
    bool json = false;
    bool noProgress = false;
};

int Demo(const DemoArgs& args) {
    Phases phases;
    cli::ProgressBar bar(!args.noProgress);
    Printer printer(args.json, bar);
    cli::Stage stage(args.out);

    const cli::ForestParams params =
        args.size == "forest" ? cli::ForestParams::Forest(args.seed) : cli::ForestParams::Small(args.seed);
    printer.Line(fmt::format("Kestrune demo: a generated forest watershed ({}, seed {})", args.size, args.seed));
    bar.Begin("Generating the forest", 0);
    cli::ForestFiles files;
    cli::ForestCounts n;
    {
        const cli::ForestData data = cli::GenerateForest(params);
        files = cli::WriteForest(data, stage.Dir().string());
        n = data.counts;
    }
    bar.End();
    phases.Mark("generate");
    printer.Line(fmt::format("  {:.1f} x {:.1f} km, {} road segments ({} multipart, {:.1f} km), {} stream reaches "
                             "({:.1f} km), {} crossings, {} culverts",
                             params.cols * params.cell / 1000.0, params.rows * params.cell / 1000.0, n.roadSegments,
                             n.multipartRoads, n.roadKm, n.streamReaches, n.streamKm, n.crossings, n.culverts));

    cli::UserAnswers answers;
    answers.Roads = "roads";
    answers.Streams = "streams";
    answers.Culverts = "culverts";
    answers.Dem = "dem";
    cli::ScriptedUser user(answers);
    cli::WorkflowResult result;
    {
        Session session;
        for (const std::string& w : session.app->OpenDocument(files.project)) printer.Line("  warning: " + w);
        cli::KeepSavesInMemory(*session.app);
        phases.Mark("open");
        cli::WorkflowSettings settings;
        settings.AutoRelief = 3;
        settings.MoveAndRemove = true;
        result = cli::RunWorkflow(*session.app, user, settings, printer);
        phases.Mark("workflow");
        bar.Begin("Saving", 0);
        cli::SaveResults(*session.app, files.project);
        bar.End();
        phases.Mark("save");
    }
    phases.Mark("close");
    const std::vector<std::string> written = Listing(stage.Dir());
    stage.Commit();
    phases.Mark("commit");

    const fs::path project = stage.OutDir() / fs::path(files.project).filename();
    if (args.json) {
        json doc = ResultJson(result);
        doc["command"] = "demo";
        doc["seed"] = args.seed;
        doc["size"] = args.size;
        doc["forest"] = {{"roadSegments", n.roadSegments}, {"multipartRoads", n.multipartRoads},
                         {"streamReaches", n.streamReaches}, {"crossings", n.crossings},
                         {"culverts", n.culverts}, {"roadKm", n.roadKm}, {"streamKm", n.streamKm}};
        doc["out"] = args.out;
        doc["files"] = written;
        doc["timings"] = phases.Json();
        std::fputs((doc.dump(2) + "\n").c_str(), stdout);
    } else {
        PrintResult(printer, result);
        std::string list;
        for (const std::string& f : written) list += (list.empty() ? "" : ", ") + f;
        printer.Line(fmt::format("  Saved into {}: {}", args.out, list));
        printer.Line(fmt::format("  Project: {}", (fs::path(args.out) / project.filename()).string()));
    }
    return 0;
}

// --- run -------------------------------------------------------------------------------

struct RunArgs {
    std::string roads, streams, culverts, dem, project;
    std::string gradeField, createGradeField = "KTVGrade";
    bool keepGrades = false;
    std::string junctions = "lowest";
    std::string sedModel, age, grade, surface, width, traffic, cover;
    std::vector<std::string> addCulvert;
    std::string out;
    bool inPlace = false;
    bool json = false;
    bool noProgress = false;
};

std::map<int32_t, int32_t> ReadJunctionTable(const std::string& path) {
    std::ifstream in(path);
    std::error_code ec;
    if (!fs::exists(path, ec)) throw CliError(fmt::format("junctions: {}: no such file", path));
    if (!in) throw CliError(fmt::format("junctions: {}: cannot be read", path));
    std::map<int32_t, int32_t> table;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        for (char& c : line) {
            if (c == ',' || c == ';' || c == '\t' || c == '\r') c = ' ';
        }
        std::istringstream fields(line);
        std::string first;
        if (!(fields >> first) || first[0] == '#') continue;
        long long up = 0, child = 0;
        std::string second, rest;
        const bool numeric = [&] {
            try {
                size_t used = 0;
                up = std::stoll(first, &used);
                if (used != first.size() || !(fields >> second)) return false;
                child = std::stoll(second, &used);
                return used == second.size() && !(fields >> rest);
            } catch (const std::exception&) {
                return false;
            }
        }();
        if (!numeric) {
            if (table.empty() && number == 1) continue;  // a header line
            throw CliError(fmt::format("junctions: {} line {}: expected \"upstream KTVID, child KTVID\"", path, number));
        }
        table[static_cast<int32_t>(up)] = static_cast<int32_t>(child);
    }
    return table;
}

host::Point ParsePoint(const std::string& text) {
    const size_t comma = text.find(',');
    try {
        if (comma != std::string::npos) {
            size_t a = 0, b = 0;
            const std::string xs = text.substr(0, comma), ys = text.substr(comma + 1);
            const double x = std::stod(xs, &a);
            const double y = std::stod(ys, &b);
            if (a == xs.size() && b == ys.size() && std::isfinite(x) && std::isfinite(y)) return {x, y};
        }
    } catch (const std::exception&) {
    }
    throw CliError(fmt::format("--add-culvert {}: expected X,Y in map units", text), 2);
}

int Run(const RunArgs& args) {
    Phases phases;
    cli::ProgressBar bar(!args.noProgress);
    Printer printer(args.json, bar);

    // Everything the user gave is checked before anything is written.
    cli::UserAnswers answers;
    answers.CreateGradeField = args.gradeField.empty();
    answers.GradeField = args.gradeField.empty() ? args.createGradeField : args.gradeField;
    answers.KeepGrades = args.keepGrades;
    if (answers.GradeField.empty()) throw CliError("the grade field needs a name", 2);
    if (args.junctions == "lowest") {
        answers.Junctions = cli::JunctionRule::Lowest;
    } else if (args.junctions == "first") {
        answers.Junctions = cli::JunctionRule::First;
    } else {
        answers.Junctions = cli::JunctionRule::Table;
        answers.JunctionTable = ReadJunctionTable(args.junctions);
    }
    const auto opt = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional<std::string>(v); };
    answers.SedModel = opt(args.sedModel);
    answers.Age = opt(args.age);
    answers.Grade = opt(args.grade);
    answers.Surface = opt(args.surface);
    answers.Width = opt(args.width);
    answers.Traffic = opt(args.traffic);
    answers.Cover = opt(args.cover);
    cli::WorkflowSettings settings;
    for (const std::string& p : args.addCulvert) settings.ReliefAt.push_back(ParsePoint(p));

    const std::array<std::string, 4> given{args.roads, args.streams, args.culverts, args.dem};
    for (size_t role = 0; role < 4; ++role) {
        if (given[role].empty())
            throw CliError(fmt::format("--{} is required{}", cli::kRoleNames[role],
                                       args.project.empty() ? " (FILE or FILE:LAYER)" : " (its layer name in the project)"),
                           2);
    }
    cli::InputSet inputs;
    if (!args.project.empty()) {
        inputs = cli::InputsFromProject(args.project, given);
    } else {
        for (size_t role = 0; role < 4; ++role) inputs[role] = cli::ParseSource(given[role]);
    }
    bar.Begin("Checking the inputs", 0);
    const cli::CheckedInputs checked = cli::CheckInputs(inputs);
    bar.End();
    phases.Mark("check");
    printer.Line(fmt::format("Kestrune run: {} road features ({:.1f} km) in {}", checked.RoadFeatures, checked.RoadKm,
                             checked.CrsName));

    std::error_code ec;
    const fs::path outDir = fs::absolute(args.out, ec).lexically_normal();
    if (!args.inPlace && fs::exists(outDir, ec)) {
        for (const cli::CheckedInput& in : checked.Layers) {
            if (fs::equivalent(in.Path.parent_path(), outDir, ec))
                throw CliError(fmt::format("--out {} is the folder of the input {}: choose another folder, or "
                                           "--in-place to edit the inputs",
                                           args.out, in.Path.filename().string()),
                               2);
        }
    }

    cli::Stage stage(outDir);
    std::array<fs::path, 4> paths;
    std::map<fs::path, fs::path> copied;
    for (size_t role = 0; role < 4; ++role) {
        const fs::path& original = checked.Layers[role].Path;
        auto it = copied.find(original);
        if (it == copied.end()) it = copied.emplace(original, stage.CopyIn(original, cli::kRoleNames[role])).first;
        paths[role] = it->second;
    }
    phases.Mark("copy");
    for (size_t role = 0; role < 4; ++role)
        printer.Line(fmt::format("  {:<9} {}{}", cli::kRoleNames[role], checked.Layers[role].Path.string(),
                                 checked.Layers[role].Layer.empty() ? "" : ":" + checked.Layers[role].Layer));

    answers.Roads = checked.Layers[0].MapName;
    answers.Streams = checked.Layers[1].MapName;
    answers.Culverts = checked.Layers[2].MapName;
    answers.Dem = checked.Layers[3].MapName;
    cli::ScriptedUser user(answers);
    const fs::path project = stage.Dir() / "kestrune.ktp";
    cli::WorkflowResult result;
    {
        Session session;
        cli::AddLayers(*session.app, checked, paths);
        cli::KeepSavesInMemory(*session.app);
        phases.Mark("open");
        result = cli::RunWorkflow(*session.app, user, settings, printer);
        phases.Mark("workflow");
        bar.Begin("Saving", 0);
        cli::SaveResults(*session.app, project);
        bar.End();
        phases.Mark("save");
    }
    phases.Mark("close");

    std::vector<fs::path> writtenBack;
    if (args.inPlace) {
        // The project names the originals; then they take the edited copies.
        cli::RepointProject(project, stage.Copies());
        cli::WriteBack(stage.Copies());
        for (const auto& [staged, original] : stage.Copies()) writtenBack.push_back(staged);
    }
    std::vector<std::string> written = Listing(stage.Dir());
    std::erase_if(written, [&](const std::string& name) {
        return std::find(writtenBack.begin(), writtenBack.end(), stage.Dir() / name) != writtenBack.end();
    });
    stage.Commit(writtenBack);
    phases.Mark("commit");

    if (args.json) {
        json doc = ResultJson(result);
        doc["command"] = "run";
        doc["inPlace"] = args.inPlace;
        doc["out"] = args.out;
        doc["files"] = written;
        doc["timings"] = phases.Json();
        std::fputs((doc.dump(2) + "\n").c_str(), stdout);
    } else {
        PrintResult(printer, result);
        std::string list;
        for (const std::string& f : written) list += (list.empty() ? "" : ", ") + f;
        if (args.inPlace) printer.Line("  The inputs were edited in place.");
        printer.Line(fmt::format("  Saved into {}: {}", args.out, list));
    }
    return 0;
}

void Fail(const std::string& line) { std::fputs(("kestrune: " + line + "\n").c_str(), stderr); }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Kestrune plans relief culverts along forest roads.", "kestrune"};
    app.require_subcommand(1);

    DemoArgs demo;
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "Generate a forest watershed and run the whole workflow on it: set-up, analysis, three relief "
                "culverts placed, one moved, one removed; the project is saved in --out.");
    demoCmd->add_option("--out", demo.out, "Folder for the data and the project")->capture_default_str();
    demoCmd->add_option("--seed", demo.seed, "Seed of the generated forest (same seed, same data)")
        ->capture_default_str();
    demoCmd->add_option("--size", demo.size, "small (4 x 4 km) or forest (16 x 16 km)")
        ->check(CLI::IsMember({"small", "forest"}))
        ->capture_default_str();
    demoCmd->add_flag("--json", demo.json, "Print the results as one JSON document");
    demoCmd->add_flag("--no-progress", demo.noProgress, "No progress bar on stderr");

    RunArgs run;
    CLI::App* runCmd = app.add_subcommand(
        "run", "Run the workflow on your layers: set-up, analysis and the relief culverts you give. The inputs are "
               "copied into --out and the copies edited (or, with --in-place, the inputs themselves).");
    runCmd->add_option("--roads", run.roads, "Road lines: FILE or FILE:LAYER (with --project: the layer's name)");
    runCmd->add_option("--streams", run.streams, "Stream lines: FILE or FILE:LAYER (with --project: the layer's name)");
    runCmd->add_option("--culverts", run.culverts,
                       "Culvert points: FILE or FILE:LAYER (with --project: the layer's name)");
    runCmd->add_option("--dem", run.dem, "Elevation raster: FILE (with --project: the layer's name)");
    runCmd->add_option("--project", run.project, "A project file holding the four layers");
    CLI::Option* gradeOpt =
        runCmd->add_option("--grade-field", run.gradeField, "An existing road field to hold the grades");
    CLI::Option* createOpt = runCmd->add_option("--create-grade-field", run.createGradeField,
                                                "A new road field for the grades")
                                 ->capture_default_str();
    gradeOpt->excludes(createOpt);
    runCmd->add_flag("--keep-grades", run.keepGrades, "Keep the values of --grade-field instead of computing them")
        ->needs(gradeOpt);
    runCmd->add_option("--junctions", run.junctions,
                       "Where a ditch could run into several segments: lowest (the one whose to end lies lowest), "
                       "first, or FILE.csv (upstream KTVID, chosen child KTVID)")
        ->capture_default_str();
    runCmd->add_option("--sed-model", run.sedModel, "The sediment model extension to use");
    runCmd->add_option("--road-age", run.age, "Default road age, years (0 or 3)");
    runCmd->add_option("--road-grade", run.grade, "Default road grade, percent (0..18)");
    runCmd->add_option("--road-surface", run.surface, "Default road surface (P, DO, G2, G6, N)");
    runCmd->add_option("--road-width", run.width, "Default road width, map units (1..24)");
    runCmd->add_option("--road-traffic", run.traffic, "Default road traffic (H, M, L, A)");
    runCmd->add_option("--slope-cover", run.cover, "Default side slope cover, percent (0, 10 .. 100)");
    runCmd->add_option("--add-culvert", run.addCulvert, "Place a relief culvert at X,Y after the analysis (repeatable)")
        ->allow_extra_args(false);
    runCmd->add_option("--out", run.out, "Folder for the results")->required();
    runCmd->add_flag("--in-place", run.inPlace, "Edit the input files themselves");
    runCmd->add_flag("--json", run.json, "Print the results as one JSON document");
    runCmd->add_flag("--no-progress", run.noProgress, "No progress bar on stderr");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        Fail(std::string(e.what()) + " (see kestrune --help)");
        return 2;
    }

    try {
        if (demoCmd->parsed()) return Demo(demo);
        return Run(run);
    } catch (const CliError& e) {
        Fail(e.what());
        return e.Status();
    } catch (const std::exception& e) {
        Fail(e.what());
        return 1;
    }
}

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
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <sstream>

#include "analysis/ISedimentModel.h"
#include "cli/Outputs.h"
#include "cli/PlanCommand.h"
#include "cli/ProgressBar.h"
#include "cli/ReportCommand.h"
#include "cli/ScriptedUser.h"
#include "cli/Stage.h"
#include "cli/Workflow.h"
#include "core/clsExt.h"
#include "forestgen/ForestGenerator.h"
#include "host/framework/Application.h"
#include "host/framework/ClassRegistry.h"
#include "host/project/ProjectFile.h"
#include "report/PlanOutputs.h"
#include "sedmodel/Register.h"
#include "ui/Register.h"

namespace {

using cli::CliError;
using nlohmann::json;
namespace fs = std::filesystem;

// --- what is printed as the workflow goes --------------------------------------

class Printer final : public cli::IWorkflowEvents {
public:
    // The printer keeps a reference to the bar, so the bar must live longer than the printer. The
    // commands below declare the bar first, which makes it the later of the two to be destroyed.
    Printer(bool json, cli::ProgressBar& bar) : m_json(json), m_bar(bar) {}

    // All text for people goes through here, and with --json nothing is printed. That keeps stdout
    // down to the one document that each command writes itself with fputs. The counting in Message
    // and Action still runs, with no visible effect.
    void Line(const std::string& text) {
        if (!m_json) m_bar.Print(stdout, text + "\n");
    }

    // The bar shows the progress the commands themselves report (Follow).
    void StepStarted(const std::string& name, int /*expected*/) override {
        Line("");
        Line("== " + name);
        // The junction count belongs to one step: Action raises it and StepFinished reads it, so a
        // step that starts without this reset would hide its first junction lines.
        m_junctions = 0;
    }
    // Condenses the stream of message boxes. A pure number is added to a tally, a text equal to
    // the last one printed raises the repeat count, and any other text is printed at once. The
    // counts are told later, by whichever call next flushes them, so an event handler that prints
    // must flush first to keep the output in order.
    void Message(const std::string& text) override {
        // Messages of one number each (the flow set-up shows one per junction)
        // are counted and told in one line.
        if (IsNumber(text)) {
            // Repeats of the text before this number are told now, so that their line stands above
            // the tally. m_last is kept, so the same text coming again after the numbers still
            // counts as a repeat.
            FlushRepeats();
            // IsNumber has limited the text to nine digits, so stoll can neither throw nor
            // overflow here. The value is the key, not the text, so "7" and "07" would share one
            // entry.
            ++m_numbers[std::stoll(text)];
            ++m_numberCount;
            return;
        }
        // A text ends a run of numbers: the tally is printed before the text, where the numbers
        // came.
        FlushNumbers();
        // The comparison is with the last printed text alone. For the sequence A, A, A, B this
        // prints A once, then "(the same message 2 more times)", then B. The sequence A, B, A
        // prints all three.
        if (text == m_last) {
            ++m_repeats;
            return;
        }
        FlushRepeats();
        m_last = text;
        // The first line of a message gets the short margin and the following lines a deeper one,
        // so that a reader can see where a message of several lines ends and the next begins.
        bool first = true;
        for (const std::string& line : Split(text)) {
            Line((first ? "  | " : "  |   ") + line);
            first = false;
        }
    }
    void Report(const std::string& text) override {
        // Pending repeats and numbers belong to what happened before the error, so they are told
        // before the report.
        Flush();
        Line("  ! error report:");
        for (const std::string& line : Split(text)) {
            if (!line.empty()) Line("  !   " + line);
        }
    }
    void Action(const std::string& text) override {
        Flush();
        // rfind with position 0 can match just at the start of the text, which makes it a prefix
        // test that does not search the rest of the string.
        if (text.rfind("junction:", 0) == 0) {
            ++m_junctions;
            // With kJunctionLines at 5, decisions 1 to 5 are printed in full, the sixth prints
            // this note in its place, and from the seventh on nothing is printed. StepFinished
            // then gives the full number.
            if (m_junctions == kJunctionLines + 1) Line("  > ... (every junction decision is in the --json output)");
            if (m_junctions > kJunctionLines) return;
        }
        Line("  > " + text);
    }
    void StepFinished() override {
        Flush();
        // Forgetting the last text makes the next step print its first message in full, even when
        // it equals the last one of this step. Flush must come before this, while the count still
        // refers to a visible message.
        m_last.clear();
        // The total is told just when lines were held back. With five decisions or fewer each has
        // its own line already.
        if (m_junctions > kJunctionLines) Line(fmt::format("  > {} junctions decided", m_junctions));
    }

private:
    static constexpr int kJunctionLines = 5;
    // The most characters a joined line of numbers may hold. The margin that Message or Report
    // puts before the line is not counted.
    static constexpr size_t kWidth = 100;

    // Accepts one to nine decimal digits and nothing else: no sign, space or decimal point. The
    // limit of nine keeps the value within range for stoll. The lambda takes an unsigned char
    // because isdigit is undefined for negative values, which a plain char above 127 can have.
    static bool IsNumber(const std::string& text) {
        if (text.empty() || text.size() > 9) return false;
        return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    }
    // The lines of a message; runs of lines holding one number each are
    // joined into lines of numbers separated by commas.
    static std::vector<std::string> Split(const std::string& text) {
        // The work is done in two passes. The first cuts the text at each newline, drops carriage
        // returns and turns tabs into spaces; the second joins neighbouring number lines. For
        // example, "Junctions\n12\n15\n18" becomes the two lines "Junctions" and "12, 15, 18".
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
        // Text after the last newline is still a line, while a newline at the very end adds no
        // empty one. An empty text gives one empty line, so the result has at least one element.
        if (!line.empty() || raw.empty()) raw.push_back(line);
        std::vector<std::string> lines;
        bool joining = false;
        for (const std::string& l : raw) {
            // The tests run left to right, and joining is true just after a number line has been
            // stored, so lines.back() is not reached on an empty vector. The 2 is for the comma
            // and space. A number that no longer fits starts a new line, to which later numbers
            // can be joined.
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
        // m_repeats leaves out the first showing, which was printed, so the line says how many
        // more times the message came.
        if (m_repeats > 0)
            Line(fmt::format("  |   (the same message {} more time{})", m_repeats, m_repeats == 1 ? "" : "s"));
        m_repeats = 0;
    }
    void FlushNumbers() {
        if (m_numberCount == 0) return;
        std::string counts;
        // The map is ordered, so the numbers are told from the smallest up and not in the order
        // they came. The messages 12, 7, 12 give "3 messages of one number each: 7 (1 time), 12 (2
        // times)".
        for (const auto& [number, times] : m_numbers)
            counts += fmt::format("{}{} ({} time{})", counts.empty() ? "" : ", ", number, times, times == 1 ? "" : "s");
        Line(fmt::format("  | {} message{} of one number each: {}", m_numberCount, m_numberCount == 1 ? "" : "s",
                         counts));
        m_numbers.clear();
        m_numberCount = 0;
    }
    // At most one of the two has something to tell: Message flushes the repeats before it counts a
    // number, and flushes the numbers before it counts a repeat. The order of these two calls
    // therefore does not change the output.
    void Flush() {
        FlushRepeats();
        FlushNumbers();
    }

    bool m_json;
    cli::ProgressBar& m_bar;
    // The last text that Message printed in this step, against which the next one is compared. It
    // is empty at the start of a step.
    std::string m_last;
    int m_repeats = 0;
    int m_junctions = 0;
    // How often each number came since the last flush. m_numberCount is the sum of these counts,
    // and FlushNumbers resets both together.
    std::map<long long, int> m_numbers;
    int m_numberCount = 0;
};

// --- the results -----------------------------------------------------------------

std::string Num(double v) { return fmt::format("{:.3f}", v); }

// Builds the document that demo and run share; each adds its own keys afterwards. A braced list of
// pairs that each begin with a string becomes a JSON object, so a pair that began with something
// else would turn its whole list into an array. The json type sorts the keys of its objects, so
// the order written here is not the order printed.
json ResultJson(const cli::WorkflowResult& r) {
    // Starting from an explicit array makes an empty result come out as [] and not as null, which
    // spares the programs that read the document a special case. The same holds for the two lists
    // below.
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
        {"units", kSedimentUnits},  // of SEDPROD, SED and the totals
        {"relief", {{"heuristic", r.Heuristic}, {"actions", relief}, {"curve", r.PlanCurve}}},
    };
}

// Prints the summary for people, through Printer::Line, so it would print nothing in JSON mode.
// The figures come from the result alone, and the function can run after the session is gone.
void PrintResult(Printer& out, const cli::WorkflowResult& r) {
    out.Line("");
    out.Line("== Results");
    out.Line(fmt::format("  road segments      {} in the input, {} after the set-up, {} at the end", r.SegmentsBefore,
                         r.SegmentsAfterSetUp, r.SegmentsAfter));
    out.Line(fmt::format("  stream crossings   {} (culverts on streams)", r.StreamCrossings));
    // The result has no count of the existing culverts that were put on a road, so it is derived
    // as existing minus not placed. With 40 existing and 3 not placed this reads "40 existing (37
    // put on the roads, 3 could not be)".
    out.Line(fmt::format("  culverts           {} existing ({} put on the roads, {} could not be), {} created at the "
                         "ends of ditch flow,",
                         r.CulvertsExisting, r.CulvertsExisting - r.CulvertsNotPlaced, r.CulvertsNotPlaced,
                         r.CulvertsCreated));
    out.Line(fmt::format("                     relief culverts: {} placed, {} moved, {} removed; {} culverts at the end",
                         r.ReliefPlaced, r.ReliefMoved, r.ReliefRemoved, r.CulvertsAfter));
    out.Line(fmt::format("  junctions decided  {} ({})", r.JunctionsDecided, r.JunctionRule));
    out.Line(fmt::format("  grade field        {}; sediment model \"{}\"", r.GradeField, r.SedModel));
    out.Line(fmt::format("  units              SEDPROD, SED and the totals in {} (tonnes per year)", kSedimentUnits));
    if (!r.Heuristic.empty()) {
        // Wrapped at word boundaries under its heading.
        std::string line = "  relief culverts   ";
        std::istringstream words(r.Heuristic);
        std::string word;
        while (words >> word) {
            // A line is closed when the next word and the space before it would take it past 110
            // characters. The heading has 20 characters and the first word adds a space, so the
            // text starts after 21. A continuation line begins with 21 spaces and takes its word
            // without another one, which keeps the column straight.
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
    if (!r.PlanCurve.empty()) {
        std::string curve = "  budget curve       least total delivered with at most k relief culverts:";
        // The index into the curve is the number of culverts, so k=0 is the total with no relief
        // culvert at all.
        for (size_t k = 0; k < r.PlanCurve.size(); ++k) curve += fmt::format(" k={} {:.3f}", k, r.PlanCurve[k]);
        out.Line(curve);
    }
    out.Line("");
    out.Line("  The ten culverts with the most sediment (SED):");
    out.Line(fmt::format("  {:>7} {:>12} {:>8} {:>6} {:>9} {:>12} {:>12}", "KTVID", "SED", "DELPOT", "REMCD",
                         "segments", "x", "y"));
    for (const cli::CulvertInfo& c : r.TopCulverts)
        out.Line(fmt::format("  {:>7} {:>12.3f} {:>8.3f} {:>6} {:>9} {:>12.1f} {:>12.1f}", c.Ktvid, c.Sed, c.DelPot,
                             c.RemCd, c.Segments, c.At.X, c.At.Y));
    out.Line("");
    // A negative change means that less sediment is delivered. From 200 to 150 the line shows
    // -50.000 and -25.00 %. When the total before is zero the percentage is given as 0, because
    // there is nothing to divide by.
    const double change = r.TotalAfter - r.TotalBefore;
    out.Line(fmt::format("  Total sediment at the culverts (sum of SED): {} after the analysis, {} at the end "
                         "({:+.3f}, {:+.2f} %)",
                         Num(r.TotalBefore), Num(r.TotalAfter), change,
                         r.TotalBefore != 0.0 ? 100.0 * change / r.TotalBefore : 0.0));
}

// --- the application ----------------------------------------------------------------

struct Session {
    // The registry is declared before the application that is built from it. Members are destroyed
    // in reverse order, so the registry is still there while the application goes down.
    host::ClassRegistry registry;
    std::unique_ptr<host::Application> app;
    Session() {
        // Both registrations come before Startup, so that the application starts with the Kestrune
        // classes and a sediment model known, as RunWorkflow expects.
        RegisterKestrune(registry);
        RegisterSedModel(registry);
        app = std::make_unique<host::Application>(registry, nullptr, std::make_shared<host::ProjectFile>());
        app->Startup();
    }
};

// Wall-clock seconds of the phases of a command, in order, and the peak
// resident memory at the end of each, for --json.
class Phases {
public:
    // m_last can be set from m_start because m_start is declared before it, and members are
    // initialised in the order of their declaration.
    Phases() : m_start(Clock::now()), m_last(m_start) {}
    // Ends the phase that ran since the last mark.
    void Mark(const std::string& name) {
        // The clock is read once and the value serves as the end of this phase and the start of
        // the next. The phases therefore join without a gap, and the time spent on recording them
        // falls into the next one.
        const Clock::time_point now = Clock::now();
        m_phases.push_back({name, std::chrono::duration<double>(now - m_last).count(), cli::PeakResidentMiB()});
        m_last = now;
    }
    [[nodiscard]] json Json() const {
        json seconds = json::object(), peaks = json::object();
        // The phase names become keys, so two marks of the same name in one command would leave
        // just the later one. The marks in demo and in run are all different.
        for (const Phase& p : m_phases) {
            seconds[p.name] = p.seconds;
            peaks[p.name] = p.peakMiB;
        }
        // The total is measured when the document is built, not at the last mark. It can exceed
        // the sum of the phases, for example by the report that run makes after its "commit" mark.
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
    // The steady clock does not jump when the system time is set, so no duration can come out
    // negative.
    Clock::time_point m_start, m_last;
    std::vector<Phase> m_phases;
};

// Names the direct entries of a folder, without going into subfolders. Sorting matters because a
// directory iterator gives no fixed order, and the list is shown and put into the JSON. A folder
// that cannot be opened gives an empty list and no error.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}


// --- plans ---------------------------------------------------------------------------

struct PlanOptions {
    // -1 stands for "not given". 0 is a budget like any other and passes the option check, so code
    // must test for a negative value and not for zero.
    int budget = -1;
    std::string target;
    // Both are in metres: the step between candidate places, and the least distance to keep from a
    // culvert or another suggestion.
    double spacing = 10.0, minGap = 20.0;
    bool greedy = false;
    std::string spacingTable, soil = "low";
};

// Turns the options as typed into the planner's request, for `run` and `plan` alike. `run` offers
// no --greedy, --target, --spacing-table or --soil, so those keep their defaults there.
cli::PlanRequest PlanRequestOf(const PlanOptions& o) {
    cli::PlanRequest r;
    r.Budget = o.budget;
    // The request is passed in so that ParseTarget can fill in the target itself. An empty text
    // means that no target was given and the call is skipped.
    if (!o.target.empty()) cli::ParseTarget(o.target, r);
    r.Settings.SpacingM = o.spacing;
    r.Settings.MinGapM = o.minGap;
    r.Greedy = o.greedy;
    r.SpacingTable = o.spacingTable;
    // Any text but "erosive" counts as low erosion. The check on --soil lets just the two words
    // through, so a misspelt one is refused before it gets here.
    r.Soil = o.soil == "erosive" ? plan::Soil::Erosive : plan::Soil::LowErosion;
    return r;
}

// The planner's progress through the application's progress channel, which
// the bar follows as it follows the commands: a step at a time in percent.
// The planner's last step ends with channel.End().
plan::ProgressFn ChannelProgress(host::ProgressChannel& channel) {
    // The state is shared through a pointer, so copies of the returned function continue the same
    // step and do not each start from zero. The channel is captured by reference and must outlive
    // the function.
    auto step = std::make_shared<std::pair<std::string, int>>();  // the step, and the percent told
    return [&channel, step](const std::string& name, double fraction) {
        // A new step begins when the name changes, or when the channel is no longer active. The
        // step before it is ended first; at the very first call the stored name is empty and there
        // is none to end.
        if (name != step->first || !channel.Active()) {
            if (!step->first.empty()) channel.End();
            channel.Begin(name, 100);
            *step = {name, -1};
        }
        bool go = true;
        // The channel counts single steps, so the fraction is turned into as many calls as are
        // still owed. A first call with 0.25 goes from -1 up to 25, which is 26 calls; a second
        // with 0.25 makes none, and a fraction that falls back makes none either. Next stands
        // before `go` so that it is still called after a refusal, and one refusal makes the whole
        // call return false.
        for (const int done = static_cast<int>(fraction * 100.0); step->second < done; ++step->second)
            go = channel.Next(name) && go;
        return go;
    };
}

// Gives the plan in the form that `plan` prints as its document and `run` puts under "plan". The
// planned total is that of the last row, or the present total when nothing is suggested, so the
// key is there in both cases.
json PlanJson(const cli::PlanOutcome& o) {
    json suggested = json::array();
    for (const plan::PlanRow& r : o.Rows)
        suggested.push_back({{"rank", r.Rank}, {"x", r.At.X}, {"y", r.At.Y}, {"ktvid", r.Ktvid}, {"position", r.Position},
                             {"delpot", r.DelPot}, {"captured", r.Captured}, {"total_after", r.TotalAfter}});
    json curve = json::array();
    // k is written out beside each total although it equals the position in the array, so a reader
    // of the document need not count.
    for (size_t k = 0; k < o.Result.Curve.size(); ++k) curve.push_back({{"k", k}, {"total", o.Result.Curve[k]}});
    json runs = json::array();
    for (const plan::SpacingRun& r : o.Spacing.TooLong) {
        json at = json::array();
        // A pair of two numbers becomes a two-element array [x, y]. It is not taken for a key and
        // a value, because the first element is not a string.
        for (const host::Point& p : r.ExtraAt) at.push_back({p.X, p.Y});
        runs.push_back({{"run", r.Run}, {"source_ktvid", r.Source}, {"culvert", r.Culvert}, {"length_m", r.LengthM},
                        {"max_grade", r.MaxGrade}, {"max_spacing_m", r.SpacingM}, {"extra_culverts", r.Extra},
                        {"extra_points", at}});
    }
    const plan::PlanNotes& n = o.Problem.Notes;
    return {{"units", "t/yr"},
            {"method", o.Result.Greedy ? "greedy" : "optimum"},
            {"budget", o.Budget},
            {"totalBefore", o.Net.TotalSed},
            {"totalPlanned", o.Rows.empty() ? o.Net.TotalSed : o.Rows.back().TotalAfter},
            {"seconds", o.Seconds},
            {"candidates", o.Problem.Candidates.size()},
            {"notes",
             {{"trees", n.Trees}, {"treesSkipped", n.TreesSkipped}, {"segmentsSkipped", n.SegmentsSkipped},
              {"pointsConsidered", n.PointsConsidered}, {"nearCulvert", n.NearCulvert},
              {"carriesNothing", n.CarriesNothing}, {"otherRoad", n.OtherRoad}, {"thinned", n.Thinned}}},
            {"suggested", suggested},
            {"curve", curve},
            {"spacing", {{"runs", o.Spacing.Runs}, {"tooLong", runs}, {"unknownGrades", o.Spacing.UnknownGrades}}}};
}

void PrintPlan(Printer& out, const cli::PlanOutcome& o) {
    const double before = o.Net.TotalSed;
    // Change against the present total in percent, negative for a cut: from 40 to 30 gives -25. A
    // present total of zero gives 0 and no division. The lambda serves the table and the budget
    // curve, so both compare with the same base.
    const auto pct = [&](double t) { return before != 0.0 ? 100.0 * (t - before) / before : 0.0; };
    const plan::PlanNotes& n = o.Problem.Notes;
    out.Line("");
    out.Line(fmt::format("== Relief culvert plan ({}, {} candidate places, {:.2f} s)",
                         o.Result.Greedy ? "greedy" : "optimum", o.Problem.Candidates.size(), o.Seconds));
    out.Line(fmt::format("  candidates: {} points considered; dropped {} near a culvert, {} carrying nothing, {} on "
                         "another road, {} too near another ditch's; {} of {} ditch trees skipped (fields disagree)",
                         n.PointsConsidered, n.NearCulvert, n.CarriesNothing, n.OtherRoad, n.Thinned, n.TreesSkipped,
                         n.Trees));
    out.Line(fmt::format("  {:>4} {:>12} {:>12} {:>7} {:>9} {:>7} {:>10} {:>12} {:>8}", "rank", "x", "y", "KTVID",
                         "position", "DELPOT", "captured", "total after", "change"));
    for (const plan::PlanRow& r : o.Rows)
        out.Line(fmt::format("  {:>4} {:>12.1f} {:>12.1f} {:>7} {:>9.1f} {:>7.3f} {:>10.3f} {:>12.3f} {:>7.2f}%",
                             r.Rank, r.At.X, r.At.Y, r.Ktvid, r.Position, r.DelPot, r.Captured, r.TotalAfter,
                             pct(r.TotalAfter)));
    out.Line("  Budget curve (least total delivered, t/yr, with at most k relief culverts):");
    // Each cell starts with a space of its own, so three spaces here give a margin of four.
    std::string line = "   ";
    for (size_t k = 0; k < o.Result.Curve.size(); ++k) {
        const std::string cell = fmt::format(" k={}: {:.3f} ({:+.1f}%)", k, o.Result.Curve[k], pct(o.Result.Curve[k]));
        // The line is printed before a cell that would take it past 110 characters, so a cell is
        // not split across two lines. The last line is still pending after the loop and is printed
        // there.
        if (line.size() + cell.size() > 110) {
            out.Line(line);
            line = "   ";
        }
        line += cell;
    }
    out.Line(line);
    // The extra culverts are summed over the runs that are too long; runs within the guideline are
    // not in that list and need none.
    out.Line(fmt::format("  Spacing check: {} of {} ditch runs are longer than the guideline allows; {} extra culverts "
                         "would bring them within it",
                         o.Spacing.TooLong.size(), o.Spacing.Runs,
                         std::accumulate(o.Spacing.TooLong.begin(), o.Spacing.TooLong.end(), 0,
                                         [](int a, const plan::SpacingRun& r) { return a + r.Extra; })));
}

// --- demo ------------------------------------------------------------------------------

struct DemoArgs {
    std::string out = "kestrune-demo";
    uint64_t seed = 1;
    std::string size = "small";
    bool json = false;
    bool noProgress = false;
    bool progressJson = false;
};

// Generates the data into the staging folder, runs the workflow on them there, and commits the
// folder at the end. The results are printed after the commit, so what is listed as saved has been
// saved.
int Demo(const DemoArgs& args) {
    Phases phases;
    cli::ProgressBar bar(!args.noProgress, args.progressJson);
    Printer printer(args.json, bar);
    cli::Stage stage(args.out);

    // Any size but "forest" gives the small one. The check on --size admits just the two words.
    const forestgen::ForestParams params = args.size == "forest" ? forestgen::ForestParams::Forest(args.seed)
                                                                 : forestgen::ForestParams::Small(args.seed);
    printer.Line(fmt::format("Kestrune demo: a generated forest watershed ({}, seed {})", args.size, args.seed));
    bar.Begin("Generating the forest", 0);
    forestgen::ForestFiles files;
    forestgen::ForestCounts n;
    {
        // The generated forest lives in this block alone and its memory is freed before the
        // workflow starts. The file paths and the counts are copied out because they are needed
        // later.
        const forestgen::ForestData data = forestgen::GenerateForest(params);
        files = forestgen::WriteForest(data, stage.Dir().string());
        n = data.counts;
    }
    bar.End();
    phases.Mark("generate");
    printer.Line(fmt::format("  {:.1f} x {:.1f} km, {} road segments ({} multipart, {:.1f} km), {} stream reaches "
                             "({:.1f} km), {} crossings, {} culverts",
                             params.cols * params.cell / 1000.0, params.rows * params.cell / 1000.0, n.roadSegments,
                             n.multipartRoads, n.roadKm, n.streamReaches, n.streamKm, n.crossings, n.culverts));

    cli::UserAnswers answers;
    // These are the names of the layers in the generated project's map. The scripted user gives
    // them as answers, and the workflow finds its layers by them.
    answers.Roads = "roads";
    answers.Streams = "streams";
    answers.Culverts = "culverts";
    answers.Dem = "dem";
    cli::ScriptedUser user(answers);
    cli::WorkflowResult result;
    {
        // The block ends the session before the staging folder is committed, and the "close" mark
        // after it measures what the shutdown costs.
        Session session;
        bar.Follow(session.app->Progress());
        for (const std::string& w : session.app->OpenDocument(files.project)) printer.Line("  warning: " + w);
        // This acts on the layers of the map, so it has to come after the document is opened and
        // before the first command saves. From here on the edits are in memory, and it is
        // SaveResults below that brings them to the files.
        cli::KeepSavesInMemory(*session.app);
        phases.Mark("open");
        cli::WorkflowSettings settings;
        // Three relief culverts are placed where they cut the sediment most, then one is moved and
        // one removed, so that the demo uses each of the culvert tools.
        settings.AutoRelief = 3;
        settings.MoveAndRemove = true;
        result = cli::RunWorkflow(*session.app, user, settings, printer);
        phases.Mark("workflow");
        bar.Begin("Saving", 0);
        cli::SaveResults(*session.app, files.project);
        cli::StyleOutputs(*session.app, true);
        bar.End();
        phases.Mark("save");
    }
    phases.Mark("close");
    // The list is taken while the outputs are still in the staging folder, so it names just what
    // this command produced and not what --out held before.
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
        // Written directly to stdout, since the printer is silent in JSON mode.
        std::fputs((doc.dump(2) + "\n").c_str(), stdout);
    } else {
        PrintResult(printer, result);
        std::string list;
        for (const std::string& f : written) list += (list.empty() ? "" : ", ") + f;
        printer.Line(fmt::format("  Saved into {}: {}", args.out, list));
        // The path is put together again from --out as the user typed it, where stage.OutDir()
        // might be spelled differently.
        printer.Line(fmt::format("  Project: {}", (fs::path(args.out) / project.filename()).string()));
    }
    return 0;
}

// --- run -------------------------------------------------------------------------------

struct RunArgs {
    std::string roads, streams, culverts, dem, project;
    // An empty gradeField means that a field is to be created under the second name. The two
    // options exclude each other on the command line.
    std::string gradeField, createGradeField = "KTVGrade";
    // Set by main after parsing. The default name is already in createGradeField, so the text
    // alone cannot tell whether the user typed it.
    bool createGradeFieldGiven = false;
    bool keepGrades = false;
    bool replaceFields = false;
    std::string junctions = "lowest";
    std::string sedModel, age, grade, surface, width, traffic, cover;
    std::vector<std::string> addCulvert;
    std::string out;
    std::string report;
    bool inPlace = false;
    bool json = false;
    bool noProgress = false;
    bool progressJson = false;
    PlanOptions plan;  // budget -1: no plan
};

// The report folder must not replace a file the user gave.
void CheckReportFolder(const std::string& folder, const std::vector<fs::path>& inputs) {
    std::error_code ec;
    // The folder need not exist yet: then neither test below finds anything and the check passes.
    const fs::path dir = fs::absolute(folder, ec).lexically_normal();
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
        throw CliError(fmt::format("--report {} is a file, not a folder", folder), 2);
    for (const fs::path& input : inputs) {
        for (const char* name : report::kReportFiles) {
            // equivalent compares the files themselves and not their names, so an input reached by
            // another spelling or through a link is recognised too. It needs files that exist,
            // hence the test before it.
            if (fs::exists(dir / name, ec) && fs::equivalent(dir / name, input, ec))
                throw CliError(fmt::format("--report {} would replace the input {}: choose another folder", folder,
                                           input.string()),
                               2);
        }
    }
}

// Reads rows of two KTVIDs into a map from the upstream segment to the child chosen for it. The
// row "101;205" gives table[101] = 205. When an upstream number comes twice, the later row wins.
std::map<int32_t, int32_t> ReadJunctionTable(const std::string& path) {
    std::ifstream in(path);
    std::error_code ec;
    // A missing file and one that cannot be opened get different messages, so existence is asked
    // first.
    if (!fs::exists(path, ec)) throw CliError(fmt::format("junctions: {}: no such file", path));
    if (!in) throw CliError(fmt::format("junctions: {}: cannot be read", path));
    std::map<int32_t, int32_t> table;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Commas, semicolons, tabs and the carriage return of Windows line ends all become spaces,
        // so the stream below can split the fields with one rule.
        for (char& c : line) {
            if (c == ',' || c == ';' || c == '\t' || c == '\r') c = ' ';
        }
        std::istringstream fields(line);
        std::string first;
        // Blank lines and lines starting with # are skipped. They still count in the line number,
        // so an error names the line as an editor shows it.
        if (!(fields >> first) || first[0] == '#') continue;
        long long up = 0, child = 0;
        std::string second, rest;
        // A row is valid when it holds exactly two whole numbers. stoll stops at the first
        // character it cannot use, so the used length is compared with the field: "12x" uses 2 of
        // 3 characters and fails. Text without a number, or a number too large, makes stoll throw,
        // which also counts as not numeric. A third field fails the row.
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
            // Just the first line of the file may be a header. One that follows a comment line is
            // reported as an error, like any other row that is not numeric.
            if (table.empty() && number == 1) continue;  // a header line
            throw CliError(fmt::format("junctions: {} line {}: expected \"upstream KTVID, child KTVID\"", path, number));
        }
        table[static_cast<int32_t>(up)] = static_cast<int32_t>(child);
    }
    return table;
}

host::Point ParsePoint(const std::string& text) {
    // The text is cut at the first comma and each half must be a number to its last character.
    // "1200.5,3400" gives the point (1200.5, 3400), while "1,2,3" fails because the second half,
    // "2,3", is not used up. stod also reads "inf" and "nan", which isfinite turns away.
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
    // Each failure ends here: no comma, characters left over, a value that is not finite, or an
    // exception from stod, which the empty handler above swallows for this purpose.
    throw CliError(fmt::format("--add-culvert {}: expected X,Y in map units", text), 2);
}

int Run(const RunArgs& args) {
    Phases phases;
    cli::ProgressBar bar(!args.noProgress, args.progressJson);
    Printer printer(args.json, bar);

    // Everything the user gave is checked before anything is written.
    cli::UserAnswers answers;
    // Without --grade-field the field is to be created, and the name comes from
    // --create-grade-field. The input check further down can still change both answers.
    answers.CreateGradeField = args.gradeField.empty();
    answers.GradeField = args.gradeField.empty() ? args.createGradeField : args.gradeField;
    answers.KeepGrades = args.keepGrades;
    if (answers.GradeField.empty()) throw CliError("the grade field needs a name", 2);
    // The two keywords come first, and any other text is taken as a file name. A table in a file
    // called "lowest" would have to be given with a path, such as ./lowest.
    if (args.junctions == "lowest") {
        answers.Junctions = cli::JunctionRule::Lowest;
    } else if (args.junctions == "first") {
        answers.Junctions = cli::JunctionRule::First;
    } else {
        answers.Junctions = cli::JunctionRule::Table;
        answers.JunctionTable = ReadJunctionTable(args.junctions);
    }
    // An option left empty becomes no answer at all, which the scripted user can tell from an
    // answer that is an empty text.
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

    // The order roads, streams, culverts, dem is a fixed index in this function. kRoleNames, the
    // checked layers and the staged paths are read with the same index, so a change of the order
    // has to be made in all of them.
    const std::array<std::string, 4> given{args.roads, args.streams, args.culverts, args.dem};
    for (size_t role = 0; role < 4; ++role) {
        // The four are checked here and not marked as required in the parser, because the message
        // depends on whether a project was given: a file is asked for without one, a layer name
        // with one.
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
    cli::Stage::RemoveLeftovers(args.out);
    bar.Begin("Checking the inputs", 0);
    cli::CheckOptions checks;
    checks.InPlace = args.inPlace;
    checks.ReplaceFields = args.replaceFields;
    checks.GradeField = args.gradeField;
    // Exactly one of the two names is filled in: the existing field when the user gave one,
    // otherwise the field to create, whose name was found not empty above.
    checks.CreateGradeField = args.gradeField.empty() ? args.createGradeField : "";
    checks.CreateGradeFieldByDefault = !args.createGradeFieldGiven;
    const cli::CheckedInputs checked = cli::CheckInputs(inputs, checks);
    bar.End();
    if (checked.UseExistingGradeField) {
        answers.CreateGradeField = false;  // the grades of an earlier run, computed again
        answers.GradeField = args.createGradeField;
    }
    phases.Mark("check");
    printer.Line(fmt::format("Kestrune run: {} road features ({:.1f} km) in {}", checked.RoadFeatures, checked.RoadKm,
                             checked.CrsName));
    if (checked.DemCellsFilled > 0)
        printer.Line(fmt::format("  dem: {} cells without data filled from their surroundings (GDAL's fill)",
                                 checked.DemCellsFilled));

    std::error_code ec;
    // The path is made absolute once and used for the stage and the report, so both mean the same
    // folder.
    const fs::path outDir = fs::absolute(args.out, ec).lexically_normal();
    if (!args.inPlace && fs::exists(outDir, ec)) {
        for (const cli::CheckedInput& in : checked.Layers) {
            // Just the folder that directly holds an input is refused; an input in a subfolder of
            // --out passes. The comparison is of the folders themselves, so another spelling of
            // the same path is recognised.
            if (fs::equivalent(in.Path.parent_path(), outDir, ec))
                throw CliError(fmt::format("--out {} is the folder of the input {}: choose another folder, or "
                                           "--in-place to edit the inputs",
                                           args.out, in.Path.filename().string()),
                               2);
        }
    }

    if (!args.report.empty()) {
        std::vector<fs::path> given;
        for (const cli::CheckedInput& in : checked.Layers) given.push_back(in.Path);
        // This comes before the stage is made, so a bad report folder is refused before the
        // workflow spends its time, although the report itself is written last.
        CheckReportFolder(args.report, given);
    }

    cli::Stage stage(outDir);
    std::array<fs::path, 4> paths;
    // Several roles may name layers of one file. Such a file is copied once and its roles share
    // the copy; with a copy each, the edits of one layer would be missing from the other's file.
    // With roads and culverts in one net.gpkg, both paths are the copy that was made for the
    // roads.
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

    // The answers are the layer names as the map will show them, which the checks have settled,
    // and not the text of the options.
    answers.Roads = checked.Layers[0].MapName;
    answers.Streams = checked.Layers[1].MapName;
    answers.Culverts = checked.Layers[2].MapName;
    answers.Dem = checked.Layers[3].MapName;
    cli::ScriptedUser user(answers);
    const fs::path project = stage.Dir() / "kestrune.ktp";
    const cli::PlanRequest planRequest = PlanRequestOf(args.plan);
    std::optional<cli::PlanOutcome> planned;
    cli::WorkflowResult result;
    fs::path distance;
    {
        // Everything is written when the block ends, and without a report to
        // make the process ends soon after: the session is then shut down and
        // its memory left to go back with the process, where freeing a million
        // rows one at a time takes more than a second. (On an error, or with a
        // report, which reads the project anew, it is freed as usual.)
        auto owned = std::make_unique<Session>();
        Session& session = *owned;
        bar.Follow(session.app->Progress());
        cli::AddLayers(*session.app, checked, paths, &stage);
        cli::KeepSavesInMemory(*session.app);
        phases.Mark("open");
        result = cli::RunWorkflow(*session.app, user, settings, printer);
        // The plan is made on the network as the workflow left it, so relief culverts from
        // --add-culvert are already counted in. A budget of 0 also makes a plan.
        if (args.plan.budget >= 0) {
            planned = cli::MakePlan(*session.app, planRequest, ChannelProgress(session.app->Progress()));
            session.app->Progress().End();
            // Written into the staging folder, so the plan's files are committed together with the
            // project. The road layer gives them its spatial reference.
            plan::WritePlanFiles(stage.Dir(), planned->Rows, planned->Result.Curve, planned->Spacing,
                                 clsExt::Find(session.app.get())->RoadLayer()->FeatureClass()->GetSpatialReference());
        }
        phases.Mark("workflow");
        bar.Begin("Saving", 0);
        cli::SaveResults(*session.app, project);
        cli::StyleOutputs(*session.app, !args.inPlace);
        // The path is asked for while the session still exists. It points into the staging folder
        // and is translated to its final place when the JSON is built.
        distance = cli::DistanceRasterPath(*session.app);
        bar.End();
        phases.Mark("save");
        if (args.report.empty()) {
            session.app->Shutdown();
            (void)owned.release();
        }
    }
    phases.Mark("close");

    std::vector<fs::path> writtenBack;
    if (args.inPlace) {
        // The project names the originals; then they take the edited copies.
        cli::RepointProject(project, stage.Copies());
        for (const auto& [staged, original] : stage.Copies()) writtenBack.push_back(staged);
    }
    std::vector<std::string> written = Listing(stage.Dir());
    // With --in-place the staged copies go back to the inputs and not into --out, so they are
    // taken off the list of files saved there. Otherwise writtenBack is empty and the list stays
    // whole.
    std::erase_if(written, [&](const std::string& name) {
        return std::find(writtenBack.begin(), writtenBack.end(), stage.Dir() / name) != writtenBack.end();
    });
    stage.Commit(args.inPlace);
    phases.Mark("commit");

    // The report reads the saved project, as `kestrune report` does.
    std::optional<report::ReportSummary> reported;
    // The report follows the commit because it opens the project in the output folder, and the
    // file is not there earlier.
    if (!args.report.empty()) {
        printer.Line("");
        printer.Line("== Report");
        bar.Begin("Report", 0);
        cli::ReportRequest request;
        // This name has to match the one given to the staged project above.
        request.Project = outDir / "kestrune.ktp";
        request.Out = args.report;
        request.PlanDir = report::FindPlanOutputs(outDir);
        // Left unset when the input had no culverts, since there is then no largest object id to
        // give.
        if (result.CulvertsExisting > 0) request.LastInputCulvertOid = result.CulvertsLastOid;
        for (size_t role = 0; role < 4; ++role)
            request.Inputs.push_back({fmt::format("Given as {}", cli::kRoleNames[role]),
                                      checked.Layers[role].Path.string() +
                                          (checked.Layers[role].Layer.empty() ? "" : ":" + checked.Layers[role].Layer)});
        request.Inputs.push_back({"Grade field", result.GradeField});
        request.Inputs.push_back({"Junctions", result.JunctionRule});
        for (const cli::ReliefAction& a : result.Relief)
            request.Relief.push_back({a.Kind, a.Culvert, a.At, a.TotalBefore, a.TotalAfter});
        request.OnMessage = [&](const std::string& text) { printer.Message(text); };
        reported = cli::MakeReport(request);
        bar.End();
    }

    if (args.json) {
        json doc = ResultJson(result);
        doc["command"] = "run";
        if (planned) doc["plan"] = PlanJson(*planned);
        doc["inPlace"] = args.inPlace;
        doc["demCellsFilled"] = checked.DemCellsFilled;
        doc["out"] = args.out;
        doc["files"] = written;
        // Where each result is now, for programs that load them.
        const auto final = [&](const fs::path& staged) {
            // An edited copy has gone back to its original with --in-place. Everything else keeps
            // its place relative to the folder: <stage>/kestrune.ktp is now <out>/kestrune.ktp.
            for (const auto& [copy, original] : stage.Copies()) {
                if (args.inPlace && copy == staged) return original;
            }
            return stage.OutDir() / staged.lexically_relative(stage.Dir());
        };
        json outputs = json::object();
        for (size_t role = 0; role < 4; ++role) {
            outputs[cli::kRoleNames[role]] = {{"path", final(paths[role]).string()}};
            // The layer name is given just for files that hold named layers, so a program can take
            // the absence of the key to mean that the path is enough.
            if (!checked.Layers[role].Layer.empty()) outputs[cli::kRoleNames[role]]["layer"] = checked.Layers[role].Layer;
        }
        if (!distance.empty()) outputs["distance"] = {{"path", final(distance).string()}};
        outputs["project"] = {{"path", final(project).string()}};
        doc["outputs"] = outputs;
        if (reported) doc["report"] = cli::ReportJson(*reported);
        doc["timings"] = phases.Json();
        std::fputs((doc.dump(2) + "\n").c_str(), stdout);
    } else {
        PrintResult(printer, result);
        std::string list;
        for (const std::string& f : written) list += (list.empty() ? "" : ", ") + f;
        if (planned) PrintPlan(printer, *planned);
        if (args.inPlace) printer.Line("  The inputs were edited in place.");
        printer.Line(fmt::format("  Saved into {}: {}", args.out, list));
        if (reported) {
            printer.Line("  Report:");
            for (const std::string& line : cli::ReportLines(*reported)) printer.Line("  " + line);
        }
    }
    return 0;
}

// --- report --------------------------------------------------------------------------------

struct ReportArgs {
    std::string project, plan, out;
    bool json = false;
    bool noProgress = false;
    bool progressJson = false;
};

// Works from a saved project without a session or a staging folder of its own; MakeReport is given
// the paths and does the rest. The messages that come up on the way go through the printer and are
// condensed like those of the workflow.
int Report(const ReportArgs& args) {
    cli::ProgressBar bar(!args.noProgress, args.progressJson);
    Printer printer(args.json, bar);
    cli::ReportRequest request;
    request.Project = args.project;
    request.Out = args.out;
    // PlanDir is set just when --plan was given; otherwise it stays as the request has it by
    // default.
    if (!args.plan.empty()) request.PlanDir = args.plan;
    request.OnMessage = [&](const std::string& text) { printer.Message(text); };
    printer.Line("Kestrune report: " + args.project);
    bar.Begin("Report", 0);
    const report::ReportSummary summary = cli::MakeReport(request);
    bar.End();
    if (args.json) {
        json doc = cli::ReportJson(summary);
        doc["command"] = "report";
        doc["project"] = args.project;
        std::fputs((doc.dump(2) + "\n").c_str(), stdout);
    } else {
        for (const std::string& line : cli::ReportLines(summary)) printer.Line(line);
    }
    return 0;
}

// --- plan ------------------------------------------------------------------------------

struct PlanArgs {
    std::string project;
    PlanOptions plan;
    // How many suggestions to place, counted from the first. 0 places none and leaves the project
    // file as it was.
    int apply = 0;
    std::string out;
    bool json = false;
    bool noProgress = false;
    bool progressJson = false;
};

int Plan(const PlanArgs& args) {
    cli::ProgressBar bar(!args.noProgress, args.progressJson);
    Printer printer(args.json, bar);
    const cli::PlanRequest request = PlanRequestOf(args.plan);
    // -1 and an empty target mean that neither was given. The parser refuses the two together but
    // cannot ask for one of them, so that is done here, before the project is opened.
    if (args.plan.budget < 0 && args.plan.target.empty()) throw CliError("give --budget K or --target 30% (or 12.5t)", 2);
    if (args.plan.budget >= 0 && !args.plan.target.empty()) throw CliError("give --budget or --target, not both", 2);
    std::error_code ec;
    const fs::path project = fs::absolute(args.project, ec).lexically_normal();
    if (!fs::exists(project, ec)) throw CliError(fmt::format("project: {}: no such file", args.project));

    Session session;
    bar.Follow(session.app->Progress());
    bar.Begin("Opening the project", 0);
    const std::vector<std::string> warnings = session.app->OpenDocument(project.string());
    bar.End();
    printer.Line(fmt::format("Kestrune plan: {}", args.project));
    for (const std::string& w : warnings) printer.Line("  warning: " + w);
    const cli::PlanOutcome outcome = cli::MakePlan(*session.app, request, ChannelProgress(session.app->Progress()));
    // Ends the planner's last step, which the progress function leaves open because it cannot know
    // that no other step follows.
    session.app->Progress().End();

    // The stage is made after the planning, so a plan that fails has put nothing into it.
    cli::Stage stage(args.out);
    const std::shared_ptr<clsExt> ext = clsExt::Find(session.app.get());
    plan::WritePlanFiles(stage.Dir(), outcome.Rows, outcome.Result.Curve, outcome.Spacing,
                         ext->RoadLayer()->FeatureClass()->GetSpatialReference());
    std::optional<double> applied;
    // The plan's files are written before the suggestions are placed, so they describe the network
    // as it was planned on. SaveResults then writes to the project itself and not to the staging
    // folder, which holds just the plan's files.
    if (args.apply > 0) {
        bar.Begin("Placing the suggestions", 0);
        applied = cli::ApplyFirst(*session.app, outcome, args.apply);
        cli::SaveResults(*session.app, project);
        bar.End();
    }
    const std::vector<std::string> written = Listing(stage.Dir());
    stage.Commit();

    if (args.json) {
        json doc = PlanJson(outcome);
        doc["command"] = "plan";
        doc["project"] = args.project;
        doc["out"] = args.out;
        doc["files"] = written;
        if (applied) {
            // A row holds the total after its own culvert and those before it, so the prediction
            // for the first N is in row N-1: --apply 3 compares with Rows[2].
            doc["applied"] = {{"count", args.apply},
                              {"predicted", outcome.Rows[static_cast<size_t>(args.apply - 1)].TotalAfter},
                              {"totalAfter", *applied}};
        }
        std::fputs((doc.dump(2) + "\n").c_str(), stdout);
    } else {
        PrintPlan(printer, outcome);
        if (applied) {
            const double predicted = outcome.Rows[static_cast<size_t>(args.apply - 1)].TotalAfter;
            // The total that the tool arrived at stands beside the one the planner predicted, with
            // six decimals and a relative difference, so that a small disagreement shows. A
            // prediction of zero gives a difference of 0 and no division.
            printer.Line(fmt::format("  Placed the first {} with the add culvert tool: total {:.6f} t/yr (planned "
                                     "{:.6f}, relative difference {:.1e}); the project was saved",
                                     args.apply, *applied, predicted,
                                     predicted != 0.0 ? std::abs(*applied - predicted) / std::abs(predicted) : 0.0));
        }
        std::string list;
        for (const std::string& f : written) list += (list.empty() ? "" : ", ") + f;
        printer.Line(fmt::format("  Saved into {}: {}", args.out, list));
    }
    return 0;
}

// Errors go to stderr, so a program that reads the JSON from stdout does not find them mixed in.
void Fail(const std::string& line) { std::fputs(("kestrune: " + line + "\n").c_str(), stderr); }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Kestrune plans relief culverts along forest roads.", "kestrune"};
    // Exactly one subcommand has to be given. The end of main relies on this when it takes "run"
    // for whatever is left.
    app.require_subcommand(1);

    DemoArgs demo;
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "Generate a forest watershed and run the whole workflow on it: set-up, analysis, three relief "
                "culverts placed, one moved, one removed; the project is saved in --out.");
    // The options are bound to the fields of the struct, which therefore has to live until the
    // parsing is done. capture_default_str reads the field at this moment, so the default set in
    // the struct is the one shown in the help.
    demoCmd->add_option("--out", demo.out, "Folder for the data and the project")->capture_default_str();
    // The check looks at the text and lets just digits through, so "-1", "1.5" and an empty text
    // are refused with a clear message before any conversion to an unsigned number.
    demoCmd->add_option("--seed", demo.seed, "Seed of the generated forest (same seed, same data)")
        ->check(CLI::Validator(
            [](std::string& text) {
                return text.empty() || text.find_first_not_of("0123456789") != std::string::npos
                           ? std::string("must be a whole number from 0 up")
                           : std::string();
            },
            "UINT", "whole number"))
        ->capture_default_str();
    demoCmd->add_option("--size", demo.size, "small (4 x 4 km) or forest (16 x 16 km)")
        ->check(CLI::IsMember({"small", "forest"}))
        ->capture_default_str();
    demoCmd->add_flag("--json", demo.json, "Print the results as one JSON document");
    demoCmd->add_flag("--no-progress", demo.noProgress, "No progress bar on stderr");
    demoCmd->add_flag("--progress-json", demo.progressJson,
                      "Progress as JSON lines on stderr instead of the bar (for programs that run kestrune)");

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
    // A given --grade-field and a given --create-grade-field refuse each other. The default name
    // of the second does not count as given.
    gradeOpt->excludes(createOpt);
    runCmd->add_flag("--replace-fields", run.replaceFields,
                     "Let the set-up replace road or culvert fields named like its own (KTVID, CHILD, SED, ...); "
                     "their values are lost");
    // Keeping grades makes sense just for a field that already holds some, so the flag is refused
    // without --grade-field.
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
    // An option that fills a vector would otherwise take all the values that follow it. With this
    // each --add-culvert takes one, and several points need the option several times.
    runCmd->add_option("--add-culvert", run.addCulvert, "Place a relief culvert at X,Y after the analysis (repeatable)")
        ->allow_extra_args(false);
    runCmd->add_option("--out", run.out, "Folder for the results")->required();
    runCmd->add_option("--report", run.report,
                       "Also write the report into this folder: report.html, culverts.csv, culverts.geojson, "
                       "reaches.csv, reaches.gpkg");
    runCmd->add_flag("--in-place", run.inPlace, "Edit the input files themselves");
    // The check applies to values the user types, so the field can still hold its default of -1,
    // which means no plan.
    runCmd->add_option("--plan", run.plan.budget,
                       "Then plan K relief culverts (files plan.gpkg, suggested_culverts.csv, budget_curve.csv, "
                       "spacing_check.csv in --out)")
        ->check(CLI::NonNegativeNumber);
    runCmd->add_option("--spacing", run.plan.spacing, "Plan: metres between candidate places along a segment")
        ->capture_default_str();
    runCmd->add_option("--min-gap", run.plan.minGap, "Plan: least metres from a culvert or another suggestion")
        ->capture_default_str();
    runCmd->add_flag("--json", run.json, "Print the results as one JSON document");
    runCmd->add_flag("--no-progress", run.noProgress, "No progress bar on stderr");
    runCmd->add_flag("--progress-json", run.progressJson,
                     "Progress as JSON lines on stderr instead of the bar (for programs that run kestrune)");

    ReportArgs rep;
    CLI::App* reportCmd = app.add_subcommand(
        "report", "Write the report of an analysed project: one self-contained page with the map (report.html), "
                  "per culvert (culverts.csv, culverts.geojson) and per stream reach (reaches.csv, reaches.gpkg).");
    reportCmd->add_option("--project", rep.project, "The project of an analysed network (a run's kestrune.ktp)")
        ->required();
    reportCmd->add_option("--plan", rep.plan, "A plan's output folder to show (kestrune plan --out)");
    reportCmd->add_option("--out", rep.out, "Folder for the report")->required();
    reportCmd->add_flag("--json", rep.json, "Print the summary as one JSON document");
    reportCmd->add_flag("--no-progress", rep.noProgress, "No progress bar on stderr");
    reportCmd->add_flag("--progress-json", rep.progressJson,
                        "Progress as JSON lines on stderr instead of the bar (for programs that run kestrune)");

    PlanArgs planArgs;
    CLI::App* planCmd = app.add_subcommand(
        "plan", "Plan relief culverts on an analysed project: the places that cut the delivered sediment most for a "
                "budget (or the fewest for a target), the budget curve and the spacing check; files in --out.");
    planCmd->add_option("--project", planArgs.project, "The analysed project (.ktp)")->required();
    CLI::Option* budgetOpt = planCmd->add_option("--budget", planArgs.plan.budget, "Plan K relief culverts")
                                 ->check(CLI::NonNegativeNumber);
    CLI::Option* targetOpt = planCmd->add_option(
        "--target", planArgs.plan.target, "The fewest relief culverts that cut the total by 30% or by 12.5t (t/yr)");
    // Just one of the two may be given. That at least one is given is checked in Plan.
    budgetOpt->excludes(targetOpt);
    planCmd->add_option("--spacing", planArgs.plan.spacing, "Metres between candidate places along a segment")
        ->capture_default_str();
    planCmd->add_option("--min-gap", planArgs.plan.minGap,
                        "Least metres between a suggestion and a culvert (straight line) or another suggestion "
                        "(along the roads)")
        ->capture_default_str();
    planCmd->add_flag("--greedy", planArgs.plan.greedy,
                      "One at a time, always the place that cuts most (fast; may miss the optimum)");
    planCmd->add_option("--apply", planArgs.apply,
                        "Place the first N suggestions with the add culvert tool and save the project")
        ->check(CLI::NonNegativeNumber);
    planCmd->add_option("--spacing-table", planArgs.plan.spacingTable,
                        "Cross-drain spacing table (CSV like plan/cross_drain_spacing.csv)");
    planCmd->add_option("--soil", planArgs.plan.soil, "Soil for the spacing check: low (low erosion) or erosive")
        ->check(CLI::IsMember({"low", "erosive"}))
        ->capture_default_str();
    planCmd->add_option("--out", planArgs.out, "Folder for the plan's files")->required();
    planCmd->add_flag("--json", planArgs.json, "Print the plan as one JSON document");
    planCmd->add_flag("--no-progress", planArgs.noProgress, "No progress bar on stderr");
    planCmd->add_flag("--progress-json", planArgs.progressJson,
                      "Progress as JSON lines on stderr instead of the bar (for programs that run kestrune)");

    // The two help requests are derived from ParseError, so they must be caught before it;
    // otherwise asking for help would be reported as a mistake. For them app.exit prints the help
    // and returns the status for success.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Mistakes on the command line get the status 2, the same that the commands use for
        // options they refuse themselves.
        Fail(std::string(e.what()) + " (see kestrune --help)");
        return 2;
    }

    // Counts what was on the command line, which is known just after parsing. A user who types the
    // default name is thereby told apart from one who gives none.
    run.createGradeFieldGiven = createOpt->count() > 0;
    try {
        // The commands report failure by throwing, and their return value is the status of a
        // success. A CliError brings its own status, and any other exception ends with 1.
        if (demoCmd->parsed()) return Demo(demo);
        if (reportCmd->parsed()) return Report(rep);
        if (planCmd->parsed()) return Plan(planArgs);
        return Run(run);
    } catch (const CliError& e) {
        Fail(e.what());
        return e.Status();
    } catch (const std::exception& e) {
        Fail(e.what());
        return 1;
    }
}

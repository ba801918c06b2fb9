#pragma once
// The workflow that `kestrune demo` and `kestrune run` share: the commands of
// the menu run in order (Options, Start, Road SetUp, Flow SetUp, Analyze Sed)
// with the scripted user answering their dialogs, then relief culverts placed,
// moved and removed with the culvert tools by mouse events through the map
// display, and the results saved. The inputs and their checks are in
// cli/Inputs.h, the staging folder the outputs go through in cli/Stage.h.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/CliError.h"
#include "cli/Inputs.h"
#include "cli/ScriptedUser.h"
#include "cli/Stage.h"
#include "host/framework/Application.h"
#include "host/geometry/Geometry.h"

namespace cli {

namespace fs = std::filesystem;

struct WorkflowSettings {
    // Relief culverts at these map points (`run --add-culvert`).
    std::vector<host::Point> ReliefAt;
    // This many relief culverts where they cut the delivered sediment most (the demo).
    int AutoRelief = 0;
    // Then move one and remove one of them (the demo).
    bool MoveAndRemove = false;
};

// What the driver tells as it goes.
class IWorkflowEvents {
public:
    virtual ~IWorkflowEvents() = default;
    // A step begins; expected: the number of messages it usually shows (0: unknown).
    virtual void StepStarted(const std::string& /*name*/, int /*expected*/) {}
    virtual void Message(const std::string& /*text*/) {}  // a message box, as it is shown
    virtual void Report(const std::string& /*text*/) {}   // an error report
    virtual void Action(const std::string& /*text*/) {}   // what the user or the driver did
    virtual void StepFinished() {}
};

struct StepLog {
    std::string Name;
    std::vector<std::string> Messages;
    std::vector<std::string> Actions;
    double Seconds = 0.0;  // how long the step took, the user's answers included
    double PeakMiB = 0.0;  // the process's peak resident memory so far, at the step's end
};

// The peak resident memory of the process so far (VmHWM), in MiB; -1 when unknown.
[[nodiscard]] double PeakResidentMiB();

struct CulvertInfo {
    int32_t Ktvid = 0;
    double Sed = 0.0;
    double DelPot = 0.0;
    int32_t RemCd = 0;
    host::Point At;
    int Segments = 0;  // road segments whose ditch reaches it
};

struct ReliefAction {
    std::string Kind;  // "placed", "moved", "removed"
    int32_t Culvert = 0;
    host::Point At;          // where it stands now (placed, moved) or stood (removed)
    int32_t Segment = 0;     // the segment it was placed on
    double Estimate = 0.0;   // the estimated change of the total (placed, moved by the heuristic)
    double TotalBefore = 0.0;
    double TotalAfter = 0.0;
};

struct WorkflowResult {
    std::vector<StepLog> Steps;
    int SegmentsBefore = 0;      // road features in the input
    int SegmentsAfterSetUp = 0;  // after the flow set-up
    int SegmentsAfter = 0;       // at the end
    int StreamCrossings = 0;     // culverts the set-up put on streams
    int CulvertsExisting = 0;    // culvert features in the input
    int64_t CulvertsLastOid = 0; // the largest object id among them
    int CulvertsNotPlaced = 0;   // existing culverts the set-up could not put on a road
    int CulvertsCreated = 0;     // added by the set-up at the ends of ditch flow
    int CulvertsAfterSetUp = 0;
    int CulvertsAfter = 0;
    int ReliefPlaced = 0, ReliefMoved = 0, ReliefRemoved = 0;
    int JunctionsDecided = 0;
    std::string JunctionRule;
    double TotalBefore = 0.0;  // sum of SED after the analysis
    double TotalAfter = 0.0;   // at the end
    double TotalShown = 0.0;   // the last total the toolbar box was given
    std::vector<CulvertInfo> TopCulverts;  // the ten with the most SED, at the end
    std::vector<ReliefAction> Relief;
    std::string Heuristic;  // how the relief culverts were placed (empty: at the user's points)
    std::vector<double> PlanCurve;  // the planner's least total for 0..n relief culverts (the demo)
    std::string GradeField;
    std::string SedModel;
};

// Runs the workflow on the layers of the application's focus map, which the
// user's answers name. The application is started and holds the Kestrune
// classes and a sediment model. CliError (status 1, or 2 when an answer is not
// offered) when a step fails; the data are then left to the caller to discard.
[[nodiscard]] WorkflowResult RunWorkflow(host::Application& app, ScriptedUser& user, const WorkflowSettings& settings,
                                         IWorkflowEvents& events);

// The map's layers are copies in the staging folder, which nobody reads
// before the run commits: their workspaces keep what the commands save in
// memory (each command still saves as it does on the desktop, with the same
// edit sessions and undo), and SaveResults writes it all once.
void KeepSavesInMemory(host::Application& app);

// Writes every pending edit of the map's layers to their files, puts the
// distance-to-streams raster into the map and saves the project file there.
void SaveResults(host::Application& app, const fs::path& project);

// For `run`: a map of the checked inputs, opened from these paths (one
// workspace per file), top to bottom roads, streams, culverts, DEM. With the
// stage that made the paths as copies of the inputs, a file that the checks
// read is not read again: its workspace takes the copy over, when neither the
// file nor any of its parts changed between the read and the copy.
void AddLayers(host::Application& app, const CheckedInputs& inputs, const std::array<fs::path, 4>& paths,
               const Stage* copiedBy = nullptr);

// Points the project file's layers at other data files (from -> to; both
// absolute): the staged copies of `run --in-place` become the originals.
void RepointProject(const fs::path& project, const std::vector<std::pair<fs::path, fs::path>>& moves);

}  // namespace cli

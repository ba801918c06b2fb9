#pragma once
// The user of the command line: a window system that records every message
// box and report, answers Yes/No boxes with Yes, and operates the forms the
// commands show control by control, the way a person would: it selects list
// entries, types into text boxes and presses buttons, from answers given up
// front (the layer names, the grade field, the options, how to decide the
// ambiguous junctions).
//
// The one modeless form, the junction dialog of the flow set-up, stays open
// after the command returns (as on a desktop); DecideJunctions answers it.
//
// When the user cannot do what the answers ask (a layer name the wizard does
// not offer, an option value not in its list), it cancels the form and keeps
// the reason in Problem().

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/framework/WindowSystem.h"
#include "host/map/FeatureLayer.h"

class frmChildDec;
class frmGradeName;
class frmOptions;
class frmSetData;

namespace cli {

// How the user picks the child of a segment whose ditch could run into
// several segments.
enum class JunctionRule {
    Lowest,  // the candidate whose to end lies lowest (ZTO; ties: the lower KTVID)
    First,   // the first candidate in the road layer's order
    Table,   // from a table: upstream KTVID -> chosen child KTVID
};

struct UserAnswers {
    // The layer wizard: the layer names for roads, streams, culverts, DEM.
    std::string Roads, Streams, Culverts, Dem;

    // The grade dialog: a new field (the default) or an existing one, whose
    // values are kept when KeepGrades is set.
    bool CreateGradeField = true;
    std::string GradeField = "KTVGrade";
    bool KeepGrades = false;

    // The options dialog; an unset entry keeps what the dialog shows.
    std::optional<std::string> SedModel;
    std::optional<std::string> Age, Grade, Surface, Width, Traffic, Cover;

    // The junction dialog.
    JunctionRule Junctions = JunctionRule::Lowest;
    std::map<int32_t, int32_t> JunctionTable;
};

// The usage problems a user answer can have (the value is not offered).
enum class ProblemKind { None, Usage, Failure };

class ScriptedUser {
public:
    // Installs itself as the process's window system (until destroyed).
    explicit ScriptedUser(UserAnswers answers);
    ~ScriptedUser();
    ScriptedUser(const ScriptedUser&) = delete;
    ScriptedUser& operator=(const ScriptedUser&) = delete;

    // Every message box, with its text, as it is shown.
    std::function<void(const std::string& text)> OnMessage;
    // Every error report, as it is shown.
    std::function<void(const std::string& text)> OnReport;
    // What the user did in a form, in words ("roads: chose \"roads\"").
    std::function<void(const std::string& text)> OnAction;

    [[nodiscard]] host::ScriptedWindowSystem& Ui() { return *m_ui; }
    [[nodiscard]] const UserAnswers& Answers() const { return m_answers; }

    // The junction dialog, shown and not answered yet; null when none.
    [[nodiscard]] frmChildDec* PendingJunctionDialog() const { return m_pendingJunctions; }
    // Answers the open junction dialog: for every row, selects the upstream
    // segment (the dialog's list), finds the segments starting at its to end
    // on the road layer, selects the chosen one on the map, promotes it with
    // "-->" and, once every row is decided, presses Finish. Returns the
    // number of rows decided; with a row it cannot decide it presses Cancel,
    // sets Problem() and returns -1.
    int DecideJunctions(const host::FeatureLayerPtr& pRoadLayer);

    // Why the user could not go on; empty while all is well.
    [[nodiscard]] const std::string& Problem() const { return m_problem; }
    [[nodiscard]] ProblemKind Kind() const { return m_problemKind; }
    void ClearProblem() {
        m_problem.clear();
        m_problemKind = ProblemKind::None;
    }

private:
    void ShowForm(host::Form& form, bool modal);
    void Operate(frmSetData& form);
    void Operate(frmGradeName& form);
    void Operate(frmOptions& form);
    void Fail(ProblemKind kind, std::string why);
    void Act(const std::string& text) const;

    UserAnswers m_answers;
    std::shared_ptr<host::ScriptedWindowSystem> m_ui;
    frmChildDec* m_pendingJunctions = nullptr;
    std::string m_problem;
    ProblemKind m_problemKind = ProblemKind::None;
};

}  // namespace cli

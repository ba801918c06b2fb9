#pragma once
// The progress of the long steps (road set-up, flow set-up, the analysis, the
// planner): the command that works tells the application's channel which step
// runs, how many sub-steps it has and which one it is at; the faces that show
// it listen (the desktop's progress dialog, the command line's bar), so both
// show the same progress from the same source.
//
// A listener may ask the work to stop. Everything runs on one thread: the
// request is a flag that the command reads between its sub-steps (Next
// returns false), and the command then ends the run as the user cancelling
// it would.

#include <string>

#include "host/Signal.h"

namespace host {

struct ProgressState {
    std::string Label;  // the step, e.g. "Flow SetUp"
    int Total = 0;      // its sub-steps (0: not known)
    int Done = 0;       // the sub-steps finished
    std::string Note;   // the sub-step at work now
};

class ProgressChannel {
public:
    ProgressChannel() = default;
    ProgressChannel(const ProgressChannel&) = delete;
    ProgressChannel& operator=(const ProgressChannel&) = delete;

    // A step begins (another one still running is replaced); `done` sub-steps
    // count as finished already (a step taken up again). Clears a stop request.
    // Returns the step's number, for End.
    int Begin(const std::string& label, int total, int done = 0);
    // The next sub-step starts: the ones before it are done. false when a stop
    // was asked for: the caller ends its run.
    [[nodiscard]] bool Next(const std::string& note);
    // The step (of that number; 0: whichever runs) is over; complete: all its
    // sub-steps are done (not so when an error or a stop ended it early).
    void End(int step = 0, bool complete = true);

    [[nodiscard]] bool Active() const { return m_active; }
    // The number of the step that runs; 0 when none does.
    [[nodiscard]] int CurrentStep() const { return m_active ? m_step : 0; }
    [[nodiscard]] const ProgressState& State() const { return m_state; }

    // Asks the running step to stop at its next sub-step (nothing when none runs).
    void RequestCancel();
    [[nodiscard]] bool CancelRequested() const { return m_cancel; }

    Signal<void(const ProgressState&)> Begun;
    Signal<void(const ProgressState&)> Advanced;
    // cancelled: the step ended on a stop request.
    Signal<void(const ProgressState&, bool cancelled)> Ended;

private:
    ProgressState m_state;
    bool m_active = false;
    bool m_cancel = false;
    bool m_atWork = false;  // a sub-step has started
    int m_step = 0;
};

// A step for the length of a scope: begun by the constructor, ended by End
// (complete) or else by the destructor (early: a return, an error or a stop
// left the scope). No channel: nothing.
class ProgressStep {
public:
    ProgressStep(ProgressChannel* channel, const std::string& label, int total, int done = 0);
    ~ProgressStep() { Finish(false); }
    ProgressStep(const ProgressStep&) = delete;
    ProgressStep& operator=(const ProgressStep&) = delete;

    // See ProgressChannel::Next; always true without a channel.
    [[nodiscard]] bool Next(const std::string& note);
    void End() { Finish(true); }
    [[nodiscard]] bool Cancelled() const;

private:
    void Finish(bool complete);

    ProgressChannel* m_channel;
    int m_step = 0;
};

}  // namespace host

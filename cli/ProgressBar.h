#pragma once
// A progress bar on stderr for the long steps, drawn only when stderr is a
// terminal: the step's name, a bar over the step's known sub-steps, what the
// step last reported and the time it has taken. A small ticker keeps the
// elapsed time moving while a step works; it only redraws the bar.
//
// Lines printed while a bar is shown go through Print, which takes the bar
// off the screen, prints and draws it again.
//
// For programs that drive the command line (the QGIS provider) the progress
// can come as lines instead: one JSON object a line on stderr at every
// change, {"progress": {"step", "done", "total", "note"}} and "finished": true
// at a step's end, whether or not stderr is a terminal.
//
// Follow makes the bar show an application's progress channel, where the
// commands report their steps (the desktop's progress dialog shows the same);
// a step that ends early is not finished, and goes on when it is taken up again.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "host/framework/Progress.h"

namespace cli {

class ProgressBar {
public:
    // enabled false, or stderr not a terminal: the bar draws nothing.
    // lines: progress lines instead of the bar.
    explicit ProgressBar(bool enabled, bool lines = false);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    [[nodiscard]] bool Enabled() const { return m_enabled; }

    // A new step of `total` sub-steps (0: unknown, the bar then only counts time).
    void Begin(const std::string& label, int total);
    // One sub-step done; note says what (shown after the bar).
    void Advance(const std::string& note);
    // The sub-steps done so far; note says what is at work now.
    void Set(int done, const std::string& note);
    // The step is over: the bar leaves the screen.
    void End();

    // Shows every step of the channel from now on (until the bar or the
    // channel goes).
    void Follow(host::ProgressChannel& channel);

    // Writes the text to the stream with the bar taken off the screen.
    void Print(std::FILE* stream, const std::string& text);

private:
    void SetNote(const std::string& note);  // with m_mutex held
    void Show();   // the bar or a line, with m_mutex held
    void Draw();   // with m_mutex held
    void Erase();  // with m_mutex held
    void Tick();
    void Emit(bool finished);  // a progress line, with m_mutex held

    bool m_enabled = false;
    bool m_lines = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_ticker;
    bool m_stop = false;
    bool m_active = false;
    bool m_drawn = false;
    std::string m_label;
    std::string m_note;
    int m_total = 0;
    int m_done = 0;
    std::chrono::steady_clock::time_point m_start;
    host::ScopedConnection m_begun, m_advanced, m_ended;
    std::string m_interrupted;  // the step of the channel that ended early
};

}  // namespace cli

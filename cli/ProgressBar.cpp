#include "cli/ProgressBar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace cli {

namespace {
constexpr int kBarWidth = 28;
constexpr size_t kNoteWidth = 36;
}  // namespace

ProgressBar::ProgressBar(bool enabled, bool lines)
    : m_enabled(lines || (enabled && ::isatty(STDERR_FILENO) == 1)), m_lines(lines) {
    if (m_enabled && !m_lines) m_ticker = std::thread([this] { Tick(); });
}

ProgressBar::~ProgressBar() {
    if (!m_enabled) return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        Erase();
    }
    m_wake.notify_all();
    if (m_ticker.joinable()) m_ticker.join();
}

void ProgressBar::Begin(const std::string& label, int total) {
    if (!m_enabled) return;
    std::lock_guard lock(m_mutex);
    m_active = true;
    m_label = label;
    m_note.clear();
    m_total = std::max(total, 0);
    m_done = 0;
    m_start = std::chrono::steady_clock::now();
    if (m_lines) return Emit(false);
    Draw();
}

void ProgressBar::Advance(const std::string& note) {
    if (!m_enabled) return;
    std::lock_guard lock(m_mutex);
    if (!m_active) return;
    if (m_total > 0) m_done = std::min(m_done + 1, m_total);
    SetNote(note);
    Show();
}

void ProgressBar::Set(int done, const std::string& note) {
    if (!m_enabled) return;
    std::lock_guard lock(m_mutex);
    if (!m_active) return;
    m_done = std::clamp(done, 0, m_total);
    SetNote(note);
    Show();
}

void ProgressBar::SetNote(const std::string& note) {
    // One line of the note, cut to fit the bar.
    m_note = note.substr(0, note.find('\n'));
    if (!m_lines && m_note.size() > kNoteWidth) m_note = m_note.substr(0, kNoteWidth - 3) + "...";
}

void ProgressBar::Show() {
    if (m_lines) return Emit(false);
    Draw();
}

void ProgressBar::Follow(host::ProgressChannel& channel) {
    m_begun = channel.Begun.connect([this](const host::ProgressState& s) {
        // A step taken up again where it was interrupted (the flow set-up
        // after the junction decisions) goes on as the same step.
        const bool resumed = s.Done > 0 && s.Label == m_interrupted;
        m_interrupted.clear();
        if (resumed) {
            std::lock_guard lock(m_mutex);
            m_active = true;
        } else {
            Begin(s.Label, s.Total);
        }
        if (resumed || s.Done > 0) Set(s.Done, s.Note);
    });
    m_advanced = channel.Advanced.connect([this](const host::ProgressState& s) { Set(s.Done, s.Note); });
    m_ended = channel.Ended.connect([this](const host::ProgressState& s, bool cancelled) {
        if (!cancelled && s.Total > 0 && s.Done < s.Total) {
            // Ended early: interrupted, to be taken up again, or failed (the
            // error says so); not finished.
            m_interrupted = s.Label;
            std::lock_guard lock(m_mutex);
            Erase();
            m_active = false;
            return;
        }
        End();
    });
}

void ProgressBar::End() {
    if (!m_enabled) return;
    std::lock_guard lock(m_mutex);
    if (m_lines && m_active) Emit(true);
    Erase();
    m_active = false;
}

void ProgressBar::Print(std::FILE* stream, const std::string& text) {
    if (!m_enabled || m_lines) {
        std::fputs(text.c_str(), stream);
        std::fflush(stream);
        return;
    }
    std::lock_guard lock(m_mutex);
    Erase();
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    Draw();
}

void ProgressBar::Draw() {
    if (!m_active) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::string bar;
    if (m_total > 0) {
        const int filled = m_done * kBarWidth / m_total;
        bar = "[" + std::string(static_cast<size_t>(filled), '#') +
              std::string(static_cast<size_t>(kBarWidth - filled), '.') + "]" +
              fmt::format(" {:3d}%", m_done * 100 / m_total);
    } else {
        // No known sub-steps: a marker running along the bar.
        const int at = static_cast<int>(seconds * 8.0) % kBarWidth;
        bar = "[" + std::string(static_cast<size_t>(at), '.') + "#" +
              std::string(static_cast<size_t>(kBarWidth - at - 1), '.') + "]     ";
    }
    const std::string line = fmt::format("\r\033[K{} {}  {:.0f} s  {}", bar, m_label, seconds, m_note);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressBar::Erase() {
    if (!m_drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}

void ProgressBar::Emit(bool finished) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    nlohmann::json progress{{"step", m_label}, {"done", finished && m_total > 0 ? m_total : m_done},
                            {"total", m_total}, {"seconds", std::round(seconds * 1000.0) / 1000.0}};
    if (!m_note.empty()) progress["note"] = m_note;
    if (finished) progress["finished"] = true;
    const nlohmann::json line{{"progress", progress}};
    // Replacement of bad UTF-8 keeps a message of odd bytes from stopping the run.
    std::fputs((line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").c_str(), stderr);
    std::fflush(stderr);
}

void ProgressBar::Tick() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        m_wake.wait_for(lock, std::chrono::milliseconds(250));
        if (!m_stop && m_active) Draw();
    }
}

}  // namespace cli

#include "host/framework/Progress.h"

#include <algorithm>

namespace host {

int ProgressChannel::Begin(const std::string& label, int total, int done) {
    m_state.Label = label;
    m_state.Total = std::max(total, 0);
    m_state.Done = std::clamp(done, 0, m_state.Total);
    m_state.Note.clear();
    m_active = true;
    m_atWork = false;
    m_cancel = false;
    const int step = ++m_step;
    Begun(m_state);
    return step;
}

bool ProgressChannel::Next(const std::string& note) {
    if (!m_active) return true;
    // The first sub-step starts at the count given to Begin; each later one
    // finishes the one before it.
    if (m_atWork && (m_state.Total == 0 || m_state.Done < m_state.Total)) ++m_state.Done;
    m_atWork = true;
    m_state.Note = note;
    // The listeners run first: one of them may be where the user asks to stop.
    Advanced(m_state);
    return !m_cancel;
}

void ProgressChannel::End(int step, bool complete) {
    if (!m_active || (step != 0 && step != m_step)) return;
    m_active = false;
    const bool cancelled = m_cancel;
    m_cancel = false;
    if (complete && !cancelled) {
        m_state.Done = m_state.Total;
        m_state.Note.clear();
    }
    Ended(m_state, cancelled);
}

void ProgressChannel::RequestCancel() {
    if (m_active) m_cancel = true;
}

ProgressStep::ProgressStep(ProgressChannel* channel, const std::string& label, int total, int done)
    : m_channel(channel) {
    if (m_channel) m_step = m_channel->Begin(label, total, done);
}

bool ProgressStep::Next(const std::string& note) {
    if (!m_channel || m_step == 0 || m_channel->CurrentStep() != m_step) return !Cancelled();
    return m_channel->Next(note);
}

void ProgressStep::Finish(bool complete) {
    if (!m_channel || m_step == 0) return;
    m_channel->End(m_step, complete);
    m_step = 0;
}

bool ProgressStep::Cancelled() const {
    return m_channel && m_step != 0 && m_channel->CurrentStep() == m_step && m_channel->CancelRequested();
}

}  // namespace host

#include "app/ProgressDialog.h"

#include <QProgressDialog>
#include <QWidget>

#include "host/framework/WindowSystem.h"

namespace app {

namespace {
QString TextOf(const host::ProgressState& s) {
    const QString label = QString::fromStdString(s.Label);
    return s.Note.empty() ? label + "..." : label + ": " + QString::fromStdString(s.Note) + "...";
}
}  // namespace

ProgressDialog::ProgressDialog(host::ProgressChannel& channel, QWidget* parent)
    : QObject(parent), m_channel(channel), m_parent(parent) {
    m_begun = channel.Begun.connect([this](const host::ProgressState& s) { Begun(s); });
    m_advanced = channel.Advanced.connect([this](const host::ProgressState& s) { Advanced(s); });
    m_ended =
        channel.Ended.connect([this](const host::ProgressState& s, bool cancelled) { Ended(s, cancelled); });
}

ProgressDialog::~ProgressDialog() {
    if (m_dialog) delete m_dialog.data();
}

QProgressDialog* ProgressDialog::Dialog() const { return m_running ? m_dialog.data() : nullptr; }

void ProgressDialog::Begun(const host::ProgressState& state) {
    if (!m_dialog) {
        m_dialog = new QProgressDialog(m_parent);
        m_dialog->setObjectName("ProgressDialog");
        m_dialog->setWindowTitle(host::kAppTitle);
        m_dialog->setWindowModality(Qt::WindowModal);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        m_dialog->setCancelButtonText("Cancel");
        m_dialog->setMinimumWidth(380);
        connect(m_dialog, &QProgressDialog::canceled, this, [this] {
            if (!m_running) return;
            m_channel.RequestCancel();
            m_dialog->setLabelText(QString::fromStdString(m_channel.State().Label) +
                                   ": stopping after the current step...");
        });
    }
    m_running = true;
    m_dialog->reset();
    m_dialog->setRange(0, state.Total);  // 0, 0: a busy bar
    m_dialog->setLabelText(TextOf(state));
    // Shown at once: the message boxes the step shows between its sub-steps
    // then open over it, not under it.
    m_dialog->show();
    m_dialog->setValue(state.Done);
}

void ProgressDialog::Advanced(const host::ProgressState& state) {
    if (!m_dialog || !m_running) return;
    if (m_dialog->wasCanceled()) return;  // it says it is stopping
    m_dialog->setLabelText(TextOf(state));
    // A modal progress dialog that is shown lets the events through here, so
    // that its Cancel button can be pressed between the steps.
    m_dialog->setValue(state.Total > 0 ? state.Done : 0);
}

void ProgressDialog::Ended(const host::ProgressState& state, bool cancelled) {
    if (!m_dialog) return;
    m_running = false;
    m_dialog->reset();
    m_dialog->hide();
    // The window the user works in takes the keyboard back (its shortcuts).
    if (m_parent) m_parent->window()->activateWindow();
    emit StepEnded(QString::fromStdString(state.Label), cancelled);
}

}  // namespace app

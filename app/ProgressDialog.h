#pragma once
// The progress of the long steps in the desktop: a window-modal progress
// dialog over the main window that follows the application's progress channel
// (the one the command line's bar follows too), shown while a step runs, with
// a Cancel button that asks the running command to stop; the command stops
// before its next sub-step and ends its run as a cancelled one.

#include <QObject>
#include <QPointer>
#include <QString>

#include "host/framework/Progress.h"

class QProgressDialog;
class QWidget;

namespace app {

class ProgressDialog final : public QObject {
    Q_OBJECT

public:
    ProgressDialog(host::ProgressChannel& channel, QWidget* parent);
    ~ProgressDialog() override;

    // The dialog while a step runs; null otherwise.
    [[nodiscard]] QProgressDialog* Dialog() const;

signals:
    // A step ended; cancelled: on the user's request.
    void StepEnded(const QString& label, bool cancelled);

private:
    void Begun(const host::ProgressState& state);
    void Advanced(const host::ProgressState& state);
    void Ended(const host::ProgressState& state, bool cancelled);

    host::ProgressChannel& m_channel;
    QPointer<QWidget> m_parent;
    QPointer<QProgressDialog> m_dialog;
    bool m_running = false;
    host::ScopedConnection m_begun, m_advanced, m_ended;
};

}  // namespace app

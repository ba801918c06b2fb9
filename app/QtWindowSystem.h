#pragma once
// The window system of the desktop application: message boxes as Qt message
// boxes under the title given (always "Kestrune"), forms through their Qt
// views (modal ones in a nested event loop that ends when the presenter hides
// the form, modeless ones shown beside the map), and the report window.
//
// Every message and report is recorded. When Answer is set, message boxes are
// answered by it instead of being shown (the headless renderer and the tests
// use it); forms are always shown through their views.

#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/framework/WindowSystem.h"

class QWidget;
class QPlainTextEdit;
class QDialog;

namespace qtviews {
class FormView;
}

namespace app {

// The report window: text the user can select and copy.
class ReportWindow;

class QtWindowSystem final : public host::IWindowSystem {
public:
    explicit QtWindowSystem(QWidget* parent);
    ~QtWindowSystem() override;

    host::MsgResult ShowMessage(const std::string& text, host::MsgButtons buttons, host::MsgIcon icon,
                                const std::string& title) override;
    void ShowForm(host::Form& form, bool modal) override;
    void HideForm(host::Form& form) override;
    void ShowReport(const std::string& text) override;

    // The view showing the form; null when it is not shown.
    [[nodiscard]] qtviews::FormView* ViewOf(const host::Form& form) const;
    // Every view shown now, in no particular order.
    [[nodiscard]] std::vector<qtviews::FormView*> Views() const;
    // The report window once a report was shown.
    [[nodiscard]] QDialog* ReportDialog() const;
    [[nodiscard]] QPlainTextEdit* ReportText() const;
    // Hides every modeless form (the application is closing).
    void CloseAll();

    std::vector<host::MessageRecord> Messages;
    std::vector<std::string> Reports;
    std::function<host::MsgResult(const host::MessageRecord&)> Answer;
    // Told of every message after it was answered (the status bar shows it).
    std::function<void(const host::MessageRecord&)> OnMessage;

private:
    struct Shown {
        QPointer<qtviews::FormView> View;
        bool Modal = false;
    };
    QPointer<QWidget> m_parent;
    std::map<const host::Form*, Shown> m_views;
    QPointer<ReportWindow> m_report;
};

}  // namespace app

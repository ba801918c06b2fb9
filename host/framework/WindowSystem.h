#pragma once
// Message boxes, forms and the report window go through the window system.
// The desktop application installs a Qt one; the command line and the tests
// install a scripted one that records every message and answers for the user.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host {

inline constexpr const char* kAppTitle = "Kestrune";

enum class MsgButtons : int { OK = 0, OKCancel = 1, YesNoCancel = 3, YesNo = 4 };
enum class MsgIcon : int { None = 0, Critical = 16, Question = 32, Exclamation = 48, Information = 64 };
enum class MsgResult : int { OK = 1, Cancel = 2, Yes = 6, No = 7 };

struct MessageRecord {
    std::string Text;
    std::string Title;
    MsgButtons Buttons = MsgButtons::OK;
    MsgIcon Icon = MsgIcon::None;
    MsgResult Answer = MsgResult::OK;
};

class Form;

class IWindowSystem {
public:
    virtual ~IWindowSystem() = default;
    virtual MsgResult ShowMessage(const std::string& text, MsgButtons buttons, MsgIcon icon,
                                  const std::string& title) = 0;
    // modal: returns when the form has been hidden again.
    virtual void ShowForm(Form& form, bool modal) = 0;
    virtual void HideForm(Form& form) = 0;
    // The report window: shows text the user can read and copy.
    virtual void ShowReport(const std::string& text) = 0;
};

// The window system of this process (UI thread only). Defaults to a
// ScriptedWindowSystem that answers OK/Yes.
IWindowSystem& WindowSystem();
void SetWindowSystem(std::shared_ptr<IWindowSystem> ws);

// A message box under the application title.
MsgResult MsgBox(const std::string& text, MsgButtons buttons = MsgButtons::OK, MsgIcon icon = MsgIcon::None);

// Records every message, report and form shown; answers message boxes from a
// queue (default: OK for OK boxes, Yes for Yes/No boxes) and operates forms
// through a handler given by the test or the command line.
class ScriptedWindowSystem : public IWindowSystem {
public:
    MsgResult ShowMessage(const std::string& text, MsgButtons buttons, MsgIcon icon,
                          const std::string& title) override;
    void ShowForm(Form& form, bool modal) override;
    void HideForm(Form& form) override;
    void ShowReport(const std::string& text) override;

    struct FormRecord {
        std::string Name;
        bool Modal = false;
    };

    std::vector<MessageRecord> Messages;
    std::vector<std::string> Reports;
    std::vector<FormRecord> FormsShown;  // every Show, in order
    std::deque<MsgResult> Answers;       // consumed in order by message boxes that ask
    // Called when a form is shown; it operates the form's controls (and, for a
    // modal form, must end by hiding it).
    std::function<void(Form&, bool modal)> OnShowForm;
    // Called for each message, after it is recorded (the command line prints them).
    std::function<void(const MessageRecord&)> OnMessage;
    std::function<void(const std::string&)> OnReport;
};

}  // namespace host

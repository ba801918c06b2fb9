#include "host/framework/WindowSystem.h"

#include "host/framework/Form.h"

namespace host {

namespace {
std::shared_ptr<IWindowSystem>& Current() {
    static std::shared_ptr<IWindowSystem> ws = std::make_shared<ScriptedWindowSystem>();
    return ws;
}
}  // namespace

IWindowSystem& WindowSystem() { return *Current(); }

void SetWindowSystem(std::shared_ptr<IWindowSystem> ws) {
    Current() = ws ? std::move(ws) : std::make_shared<ScriptedWindowSystem>();
}

MsgResult MsgBox(const std::string& text, MsgButtons buttons, MsgIcon icon) {
    return WindowSystem().ShowMessage(text, buttons, icon, kAppTitle);
}

void Form::Show(bool modal) {
    m_visible = true;
    WindowSystem().ShowForm(*this, modal);
}

void Form::Hide() {
    if (!m_visible) return;
    m_visible = false;
    WindowSystem().HideForm(*this);
}

MsgResult ScriptedWindowSystem::ShowMessage(const std::string& text, MsgButtons buttons, MsgIcon icon,
                                            const std::string& title) {
    MessageRecord rec{text, title, buttons, icon, MsgResult::OK};
    if (!Answers.empty() && buttons != MsgButtons::OK) {
        rec.Answer = Answers.front();
        Answers.pop_front();
    } else if (buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoCancel) {
        rec.Answer = MsgResult::Yes;
    }
    Messages.push_back(rec);
    if (OnMessage) OnMessage(rec);
    return rec.Answer;
}

void ScriptedWindowSystem::ShowForm(Form& form, bool modal) {
    FormsShown.push_back({form.FormName(), modal});
    if (OnShowForm) OnShowForm(form, modal);
}

void ScriptedWindowSystem::HideForm(Form&) {}

void ScriptedWindowSystem::ShowReport(const std::string& text) {
    Reports.push_back(text);
    if (OnReport) OnReport(text);
}

}  // namespace host

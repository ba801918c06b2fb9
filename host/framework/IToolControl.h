#pragma once
// A tool control: a command whose face on a toolbar is a window it supplies.
// The window here is a ToolControlWindow, a text field the toolbar hosts: the
// desktop binds a widget to it, the headless host only keeps it.

#include <functional>
#include <string>

#include "host/framework/HostObject.h"

namespace host {

// Command bar types (host codes).
enum class CommandBarType : int { ToolBar = 0, Menu = 1, ShortcutMenu = 2 };

class ToolControlWindow {
public:
    [[nodiscard]] const std::string& Text() const { return m_text; }
    void SetText(std::string text) {
        m_text = std::move(text);
        if (OnTextChanged) OnTextChanged(m_text);
    }
    bool ReadOnly = true;
    int WidthChars = 12;  // the width the toolbar gives it, in characters
    // The widget bound to the window listens here.
    std::function<void(const std::string&)> OnTextChanged;

private:
    std::string m_text;
};

// Told when a control is done with the keyboard focus.
class ICompletionNotify {
public:
    virtual ~ICompletionNotify() = default;
    virtual void SetComplete() = 0;
};

class IToolControl : public virtual HostObject {
public:
    // The control's window; it lives as long as the control.
    [[nodiscard]] virtual ToolControlWindow* hWnd() = 0;
    // Whether the control may be placed on a bar of this type.
    [[nodiscard]] virtual bool OnDrop(CommandBarType barType) = 0;
    virtual void OnFocus(ICompletionNotify& complete) = 0;
};

}  // namespace host

#pragma once
// Base of the form presenters: a form is a class whose controls are plain
// members and whose event handlers are methods. The window system shows it.

#include <string>

namespace host {

class Form {
public:
    virtual ~Form() = default;
    [[nodiscard]] virtual std::string FormName() const = 0;
    void Show(bool modal);
    void Hide();
    [[nodiscard]] bool Visible() const { return m_visible; }
    // Top-most at a screen position (the window system honours it when it can).
    void SetTopMost(int x, int y) {
        m_topMost = true;
        m_x = x;
        m_y = y;
    }
    [[nodiscard]] bool TopMost() const { return m_topMost; }
    [[nodiscard]] int ScreenX() const { return m_x; }
    [[nodiscard]] int ScreenY() const { return m_y; }
    std::string Caption;

private:
    bool m_visible = false;
    bool m_topMost = false;
    int m_x = 0, m_y = 0;
};

}  // namespace host

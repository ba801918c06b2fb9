#pragma once
// The base of the Qt views of the form presenters. A view owns no state: it
// binds its widgets to the presenter's controls both ways. Pull copies every
// control into its widget (texts, items, selection, enabled and visible);
// a user action writes the widget's value into the control, runs the
// presenter's handler through Run, and Run pulls again, because a handler may
// change any control or hide the form.
//
// The window system creates a view when a form is shown (CreateFormView) and
// closes it when the presenter hides itself (HideFromPresenter). Closing the
// window by its frame or with Escape calls OnUserClose, which by default
// hides the form.

#include <QDialog>
#include <functional>

#include "host/framework/Controls.h"
#include "host/framework/Form.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace qtviews {

class FormView : public QDialog {
    Q_OBJECT

public:
    FormView(host::Form& form, QWidget* parent);
    ~FormView() override;

    [[nodiscard]] host::Form& Presenter() const { return m_form; }

    // Presenter -> widgets.
    virtual void Pull() = 0;
    // Runs a presenter handler, reporting an exception that escapes it, then
    // pulls the controls again (when the form is still shown) and tells the
    // application that an event has been handled.
    void Run(const std::function<void()>& handler);

    // The presenter hid itself: close the window (ends a modal loop).
    void HideFromPresenter();
    // Caption, top-most flag and screen position from the presenter.
    void ApplyPlacement();

    // Called after every handler a view ran (the main window refreshes its
    // command states and redraws the map).
    static void SetAfterHandler(std::function<void()> after);

    // --- binding helpers: controls -> widgets -------------------------------
    static void Show(QListWidget* w, const host::ListBox& c);
    static void Show(QComboBox* w, const host::ComboBox& c);
    static void Show(QLineEdit* w, const host::TextBox& c);
    static void Show(QPushButton* w, const host::Button& c);
    static void Show(QCheckBox* w, const host::CheckBox& c);
    static void Show(QRadioButton* w, const host::OptionButton& c);
    static void Show(QLabel* w, const host::Label& c);
    static void Show(QTabWidget* w, const host::TabStrip& c);
    // --- widgets -> controls -------------------------------------------------
    static void Read(const QListWidget* w, host::ListBox& c);
    static void Read(const QLineEdit* w, host::TextBox& c);

protected:
    void reject() override;
    // The user closed the window without a button of the form.
    virtual void OnUserClose();

private:
    host::Form& m_form;
    bool m_closingFromPresenter = false;
};

}  // namespace qtviews

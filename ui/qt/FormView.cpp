#include "ui/qt/FormView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabWidget>
#include <exception>

#include "host/framework/WindowSystem.h"

namespace qtviews {

namespace {
std::function<void()>& AfterHandler() {
    static std::function<void()> after;
    return after;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Replaces the items of a list widget when they differ from the control's.
void SetItems(QListWidget* w, const std::vector<std::string>& items) {
    bool same = w->count() == static_cast<int>(items.size());
    for (int i = 0; same && i < w->count(); ++i) same = w->item(i)->text() == Q(items[static_cast<size_t>(i)]);
    if (same) return;
    w->clear();
    for (const auto& item : items) w->addItem(Q(item));
}
}  // namespace

FormView::FormView(host::Form& form, QWidget* parent) : QDialog(parent), m_form(form) {
    setObjectName(Q(form.FormName()));
    setAttribute(Qt::WA_DeleteOnClose, false);
}

FormView::~FormView() = default;

void FormView::SetAfterHandler(std::function<void()> after) { AfterHandler() = std::move(after); }

void FormView::Run(const std::function<void()>& handler) {
    QPointer<FormView> self(this);
    try {
        handler();
    } catch (const std::exception& e) {
        host::MsgBox(std::string("error in ") + m_form.FormName() + ": " + e.what(), host::MsgButtons::OK,
                     host::MsgIcon::Critical);
    }
    if (self && m_form.Visible()) Pull();
    if (AfterHandler()) AfterHandler()();
}

void FormView::HideFromPresenter() {
    m_closingFromPresenter = true;
    done(QDialog::Rejected);
    m_closingFromPresenter = false;
}

void FormView::ApplyPlacement() {
    setWindowTitle(Q(m_form.Caption));
    if (m_form.TopMost()) {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPoint origin = screen ? screen->availableGeometry().topLeft() : QPoint(0, 0);
        move(origin + QPoint(m_form.ScreenX(), m_form.ScreenY()));
    }
}

void FormView::reject() {
    if (m_closingFromPresenter) {
        QDialog::reject();
        return;
    }
    OnUserClose();
    if (isVisible() && !m_form.Visible()) QDialog::reject();
}

void FormView::OnUserClose() {
    Run([this] { m_form.Hide(); });
}

// --- controls -> widgets -----------------------------------------------------------

void FormView::Show(QListWidget* w, const core::ListBox& c) {
    const QSignalBlocker block(w);
    SetItems(w, c.Items);
    w->setSelectionMode(c.MultiSelect ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
    if (c.MultiSelect) {
        for (int i = 0; i < w->count(); ++i) w->item(i)->setSelected(c.IsSelected(static_cast<int32_t>(i)));
    } else if (c.ListIndex >= 0 && c.ListIndex < w->count()) {
        w->setCurrentRow(c.ListIndex);
        w->item(c.ListIndex)->setSelected(true);
    } else {
        w->clearSelection();
        w->setCurrentRow(-1);
    }
    w->setEnabled(c.Enabled);
    w->setVisible(c.Visible);
}

void FormView::Show(QComboBox* w, const core::ComboBox& c) {
    const QSignalBlocker block(w);
    bool same = w->count() == c.ListCount();
    for (int i = 0; same && i < w->count(); ++i) same = w->itemText(i) == Q(c.Items[static_cast<size_t>(i)]);
    if (!same) {
        w->clear();
        for (const auto& item : c.Items) w->addItem(Q(item));
    }
    w->setCurrentIndex(c.ListIndex >= 0 && c.ListIndex < w->count() ? c.ListIndex : -1);
    w->setEnabled(c.Enabled);
    w->setVisible(c.Visible);
}

void FormView::Show(QLineEdit* w, const core::TextBox& c) {
    const QSignalBlocker block(w);
    const bool changed = w->text() != Q(c.Text);
    if (changed) w->setText(Q(c.Text));
    w->setReadOnly(c.Locked);
    w->setEnabled(c.Enabled);
    w->setVisible(c.Visible);
    // The selection only when the presenter set one the widget does not show,
    // so that pulling while the user types leaves the cursor alone.
    const int start = w->hasSelectedText() ? w->selectionStart() : w->cursorPosition();
    const int length = static_cast<int>(w->selectedText().size());
    if (c.SelLength > 0 && (changed || start != c.SelStart || length != c.SelLength)) {
        w->setSelection(c.SelStart, c.SelLength);
    }
}

void FormView::Show(QPushButton* w, const core::Button& c) {
    w->setText(Q(c.Caption));
    w->setEnabled(c.Enabled);
    w->setVisible(c.Visible);
}

void FormView::Show(QCheckBox* w, const core::CheckBox& c) {
    const QSignalBlocker block(w);
    w->setText(Q(c.Caption));
    w->setChecked(c.Value);
    w->setEnabled(c.Enabled);
    w->setVisible(c.Visible);
}

void FormView::Show(QRadioButton* w, const core::OptionButton& c) {
    const QSignalBlocker block(w);
    w->setText(Q(c.Caption));
    w->setChecked(c.Value);
    w->setEnabled(c.Enabled);
    w->setVisible(c.Visible);
}

void FormView::Show(QLabel* w, const core::Label& c) {
    w->setText(Q(c.Caption));
    w->setVisible(c.Visible);
}

void FormView::Show(QTabWidget* w, const core::TabStrip& c) {
    const QSignalBlocker block(w);
    for (int i = 0; i < w->count() && i < static_cast<int>(c.Tabs.size()); ++i)
        w->setTabText(i, Q(c.Tabs[static_cast<size_t>(i)]));
    if (c.SelectedIndex >= 0 && c.SelectedIndex < w->count()) w->setCurrentIndex(c.SelectedIndex);
}

// --- widgets -> controls -----------------------------------------------------------

void FormView::Read(const QListWidget* w, core::ListBox& c) {
    if (c.MultiSelect) {
        c.Selected.assign(c.Items.size(), false);
        for (int i = 0; i < w->count() && static_cast<size_t>(i) < c.Selected.size(); ++i)
            c.Selected[static_cast<size_t>(i)] = w->item(i)->isSelected();
    }
    c.ListIndex = static_cast<int32_t>(w->currentRow());
}

void FormView::Read(const QLineEdit* w, core::TextBox& c) {
    c.Text = w->text().toStdString();
    c.SelStart = w->selectionStart() >= 0 ? w->selectionStart() : w->cursorPosition();
    c.SelLength = static_cast<int32_t>(w->selectedText().size());
}

}  // namespace qtviews

#include "app/QtWindowSystem.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/FormViews.h"
#include "host/framework/Form.h"
#include "host/framework/qt/FormView.h"

namespace app {

class ReportWindow final : public QDialog {
public:
    explicit ReportWindow(QWidget* parent) : QDialog(parent) {
        setObjectName("ReportWindow");
        setWindowTitle(host::kAppTitle);
        text = new QPlainTextEdit(this);
        text->setObjectName("ReportText");
        text->setReadOnly(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
        auto* copy = new QPushButton("Copy", this);
        copy->setObjectName("CopyReport");
        auto* close = new QPushButton("Close", this);
        close->setDefault(true);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(copy);
        buttons->addWidget(close);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(text);
        layout->addLayout(buttons);
        resize(560, 360);
        connect(copy, &QPushButton::clicked, this,
                [this] { QApplication::clipboard()->setText(text->toPlainText()); });
        connect(close, &QPushButton::clicked, this, &QDialog::close);
    }
    QPlainTextEdit* text;
};

namespace {

QMessageBox::Icon ToQtIcon(host::MsgIcon icon) {
    switch (icon) {
        case host::MsgIcon::Critical:
            return QMessageBox::Critical;
        case host::MsgIcon::Question:
            return QMessageBox::Question;
        case host::MsgIcon::Exclamation:
            return QMessageBox::Warning;
        case host::MsgIcon::Information:
            return QMessageBox::Information;
        case host::MsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQtButtons(host::MsgButtons buttons) {
    switch (buttons) {
        case host::MsgButtons::OKCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case host::MsgButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case host::MsgButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case host::MsgButtons::OK:
            break;
    }
    return QMessageBox::Ok;
}

host::MsgResult FromQt(int button, host::MsgButtons buttons) {
    switch (button) {
        case QMessageBox::Ok:
            return host::MsgResult::OK;
        case QMessageBox::Cancel:
            return host::MsgResult::Cancel;
        case QMessageBox::Yes:
            return host::MsgResult::Yes;
        case QMessageBox::No:
            return host::MsgResult::No;
        default:
            break;
    }
    // Closed by the frame: the answer that changes nothing.
    if (buttons == host::MsgButtons::YesNo) return host::MsgResult::No;
    if (buttons == host::MsgButtons::OK) return host::MsgResult::OK;
    return host::MsgResult::Cancel;
}

QWidget* DialogParent(QWidget* fallback) {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return fallback;
}

}  // namespace

QtWindowSystem::QtWindowSystem(QWidget* parent) : m_parent(parent) {}

QtWindowSystem::~QtWindowSystem() {
    for (auto& [form, shown] : m_views) {
        if (shown.View) shown.View->deleteLater();
    }
    if (m_report) m_report->deleteLater();
}

host::MsgResult QtWindowSystem::ShowMessage(const std::string& text, host::MsgButtons buttons, host::MsgIcon icon,
                                            const std::string& title) {
    host::MessageRecord rec{text, title, buttons, icon, host::MsgResult::OK};
    if (Answer) {
        rec.Answer = Answer(rec);
    } else {
        QMessageBox box(ToQtIcon(icon), QString::fromStdString(title), QString::fromStdString(text),
                        ToQtButtons(buttons), DialogParent(m_parent));
        box.setObjectName("KestruneMessageBox");
        // A long step may have left the busy cursor over everything.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        const int button = box.exec();
        QApplication::restoreOverrideCursor();
        rec.Answer = FromQt(button, buttons);
    }
    Messages.push_back(rec);
    if (OnMessage) OnMessage(rec);
    return rec.Answer;
}

void QtWindowSystem::ShowForm(host::Form& form, bool modal) {
    if (auto it = m_views.find(&form); it != m_views.end() && it->second.View) {
        it->second.View->Pull();
        it->second.View->show();
        it->second.View->raise();
        return;
    }
    qtviews::FormView* view = qtviews::CreateFormView(form, DialogParent(m_parent));
    if (!view) {
        ShowMessage("There is no window for the form " + form.FormName() + ".", host::MsgButtons::OK,
                    host::MsgIcon::Critical, host::kAppTitle);
        if (modal) form.Hide();
        return;
    }
    view->ApplyPlacement();
    if (!form.Visible()) {  // the presenter hid itself while its view was built
        delete view;
        return;
    }
    m_views[&form] = {view, modal};
    if (modal) {
        QPointer<qtviews::FormView> guard(view);
        view->setModal(true);
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        view->exec();
        QApplication::restoreOverrideCursor();
        m_views.erase(&form);
        delete guard.data();
        if (form.Visible()) form.Hide();  // closed from outside (the application quits)
        return;
    }
    view->setModal(false);
    view->show();
    view->raise();
}

void QtWindowSystem::HideForm(host::Form& form) {
    auto it = m_views.find(&form);
    if (it == m_views.end()) return;
    QPointer<qtviews::FormView> view = it->second.View;
    const bool modal = it->second.Modal;
    if (!modal) m_views.erase(it);
    if (!view) return;
    view->HideFromPresenter();
    if (!modal) view->deleteLater();
}

void QtWindowSystem::ShowReport(const std::string& text) {
    Reports.push_back(text);
    if (!m_report) m_report = new ReportWindow(m_parent);
    m_report->text->setPlainText(QString::fromStdString(text));
    m_report->show();
    m_report->raise();
}

qtviews::FormView* QtWindowSystem::ViewOf(const host::Form& form) const {
    auto it = m_views.find(&form);
    return it == m_views.end() ? nullptr : it->second.View.data();
}

std::vector<qtviews::FormView*> QtWindowSystem::Views() const {
    std::vector<qtviews::FormView*> views;
    for (const auto& [form, shown] : m_views) {
        if (shown.View) views.push_back(shown.View.data());
    }
    return views;
}

QDialog* QtWindowSystem::ReportDialog() const { return m_report.data(); }
QPlainTextEdit* QtWindowSystem::ReportText() const { return m_report ? m_report->text : nullptr; }

void QtWindowSystem::CloseAll() {
    std::vector<host::Form*> modeless;
    for (auto& [form, shown] : m_views) {
        if (!shown.Modal) modeless.push_back(const_cast<host::Form*>(form));
    }
    for (host::Form* form : modeless) {
        if (form->Visible()) {
            form->Hide();
        } else {
            HideForm(*form);
        }
    }
}

}  // namespace app

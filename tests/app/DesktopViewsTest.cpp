// One smoke test per view and for the window system's message boxes and
// report window: the widgets show the presenter's controls and the clicks
// reach its handlers.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/FormViews.h"
#include "app/QtWindowSystem.h"
#include "core/clsExt.h"
#include "host/framework/Form.h"
#include "host/framework/WindowSystem.h"
#include "tests/app/DesktopFixture.h"
#include "ui/qt/frmOptionsView.h"

namespace {

using desktop_test::Desktop;

TEST(DesktopViews, EveryPresenterHasAView) {
    const std::vector<std::string> names = qtviews::FormViewNames();
    for (const char* form : {"frmSetData", "frmGradeName", "frmChildDec", "frmOptions", "frmGradeField"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), form), names.end()) << form;
    }
}

TEST(DesktopViews, OptionsDialogShowsBothTabsAndSetsTheChosenValues) {
    Desktop desktop;
    app::MainWindow& w = desktop.Window();
    ASSERT_TRUE(w.ActionFor("Kestrune.clsOptions")) << "the Options command has no action";
    std::string tab0, tab1, grade, model;
    int tabs = 0;
    desktop.Trigger("Kestrune.clsOptions", [&](QWidget* modal) {
        auto* view = dynamic_cast<qtviews::frmOptionsView*>(modal);
        ASSERT_NE(view, nullptr);
        tabs = view->tbsOptions->count();
        tab0 = view->tbsOptions->tabText(0).toStdString();
        tab1 = view->tbsOptions->tabText(1).toStdString();
        grade = view->cboGrade->currentText().toStdString();
        model = view->lsbSedModel->currentItem() ? view->lsbSedModel->currentItem()->text().toStdString() : "";
        view->tbsOptions->setCurrentIndex(1);
        const int eight = view->cboGrade->findText("8");
        view->cboGrade->setCurrentIndex(eight);
        emit view->cboGrade->activated(eight);
        view->btnSet->click();
    });
    EXPECT_EQ(tabs, 2);
    EXPECT_EQ(tab0, "Sed Model");
    EXPECT_EQ(tab1, "Default Road");
    EXPECT_EQ(grade, "6");
    EXPECT_EQ(model, "KTV Sediment Modeler");
    EXPECT_EQ(w.Ext()->DefaultRoadGrade(), 8);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(DesktopViews, MessageBoxesCarryTheTitleAndIconAndReturnTheAnswer) {
    Desktop desktop;
    desktop.Window().Windows().Answer = nullptr;  // a real message box
    std::string title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle().toStdString();
        text = box->text().toStdString();
        icon = box->icon();
        box->button(QMessageBox::No)->click();
    });
    const host::MsgResult answer =
        host::MsgBox("Field X already exists!\nUse it?", host::MsgButtons::YesNo, host::MsgIcon::Exclamation);
    EXPECT_EQ(answer, host::MsgResult::No);
    EXPECT_EQ(title, "Kestrune");
    EXPECT_EQ(text, "Field X already exists!\nUse it?");
    EXPECT_EQ(icon, QMessageBox::Warning);
    ASSERT_FALSE(desktop.Messages().empty());
    EXPECT_EQ(desktop.Messages().back().Answer, host::MsgResult::No);
}

TEST(DesktopViews, ReportWindowShowsSelectableReadOnlyText) {
    Desktop desktop;
    host::WindowSystem().ShowReport("Error 91\nin clsSetUpFlow.OnClick");
    QPlainTextEdit* text = desktop.Window().Windows().ReportText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText().toStdString(), "Error 91\nin clsSetUpFlow.OnClick");
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(desktop.Window().Windows().ReportDialog()->isVisible());
}

TEST(DesktopViews, AFormWithoutAViewIsReportedAndAModalOneReturns) {
    struct Unknown final : host::Form {
        [[nodiscard]] std::string FormName() const override { return "frmNowhere"; }
    } form;
    Desktop desktop;
    form.Show(true);  // must not hang
    EXPECT_FALSE(form.Visible());
    ASSERT_FALSE(desktop.Messages().empty());
    EXPECT_EQ(desktop.Messages().back().Icon, host::MsgIcon::Critical);
}

}  // namespace

#include "tools/qt/frmGradeFieldView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace qtviews {

frmGradeFieldView::frmGradeFieldView(frmGradeField& form, QWidget* parent) : FormView(form, parent), m_frm(form) {
    setWindowFlag(Qt::Tool, true);
    setModal(false);
    tboGradeField = new QLineEdit(this);
    tboGradeField->setObjectName("tboGradeField");
    tboGradeField->setMaximumWidth(90);
    Label1 = new QLabel(this);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(tboGradeField);
    layout->addWidget(Label1);
    connect(tboGradeField, &QLineEdit::textEdited, this, [this] {
        Read(tboGradeField, m_frm.tboGradeField);
        m_lastText = m_frm.tboGradeField.Text;
    });
    Pull();
}

void frmGradeFieldView::Pull() {
    const bool newValue = m_frm.tboGradeField.Text != m_lastText;
    Show(tboGradeField, m_frm.tboGradeField);
    Show(Label1, m_frm.Label1);
    // A new grade from the tool: ready for typing over.
    if (newValue && m_frm.ActiveControl == "tboGradeField") {
        activateWindow();
        tboGradeField->setFocus(Qt::OtherFocusReason);
        tboGradeField->setSelection(m_frm.tboGradeField.SelStart, m_frm.tboGradeField.SelLength);
    }
    m_lastText = m_frm.tboGradeField.Text;
}

}  // namespace qtviews

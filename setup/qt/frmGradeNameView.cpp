#include "setup/qt/frmGradeNameView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qtviews {

frmGradeNameView::frmGradeNameView(frmGradeName& form, QWidget* parent) : FormView(form, parent), m_frm(form) {
    Label1 = new QLabel(this);
    Label1->setWordWrap(true);
    optExists = new QRadioButton(this);
    optExists->setObjectName("optExists");
    lblE = new QLabel(this);
    cboFields = new QComboBox(this);
    cboFields->setObjectName("cboFields");
    ckOverride = new QCheckBox(this);
    ckOverride->setObjectName("ckOverride");
    optCreate = new QRadioButton(this);
    optCreate->setObjectName("optCreate");
    lblC = new QLabel(this);
    tboName = new QLineEdit(this);
    tboName->setObjectName("tboName");
    cmdOK = new QPushButton(this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(this);
    cmdCancel->setObjectName("cmdCancel");
    // The two options are exclusive through the presenter, not through Qt.
    optExists->setAutoExclusive(false);
    optCreate->setAutoExclusive(false);
    lblE->setBuddy(optExists);
    lblC->setBuddy(optCreate);

    auto* grid = new QGridLayout;
    grid->addWidget(optExists, 0, 0);
    grid->addWidget(lblE, 0, 1);
    grid->addWidget(cboFields, 0, 2);
    grid->addWidget(ckOverride, 1, 2);
    grid->addWidget(optCreate, 2, 0);
    grid->addWidget(lblC, 2, 1);
    grid->addWidget(tboName, 2, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(optExists, &QRadioButton::clicked, this, [this] { Run([this] { m_frm.optExists_Click(); }); });
    connect(optCreate, &QRadioButton::clicked, this, [this] { Run([this] { m_frm.optCreate_Click(); }); });
    connect(cboFields, &QComboBox::activated, this,
            [this](int index) { Run([this, index] { m_frm.cboFields.Select(static_cast<int16_t>(index)); }); });
    connect(ckOverride, &QCheckBox::toggled, this, [this](bool on) { m_frm.ckOverride.Value = on; });
    connect(tboName, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_frm.tboName.Text = text.toStdString(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] {
        Run([this] {
            Read(tboName, m_frm.tboName);
            m_frm.cmdOK_Click();
        });
    });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { Run([this] { m_frm.cmdCancel_Click(); }); });
    Pull();
}

void frmGradeNameView::Pull() {
    Show(Label1, m_frm.Label1);
    Show(optExists, m_frm.optExists);
    Show(lblE, m_frm.lblE);
    lblE->setEnabled(m_frm.lblE.Enabled);
    Show(cboFields, m_frm.cboFields);
    Show(ckOverride, m_frm.ckOverride);
    Show(optCreate, m_frm.optCreate);
    Show(lblC, m_frm.lblC);
    lblC->setEnabled(m_frm.lblC.Enabled);
    Show(tboName, m_frm.tboName);
    Show(cmdOK, m_frm.cmdOK);
    Show(cmdCancel, m_frm.cmdCancel);
    if (m_frm.ActiveControl == "tboName" && tboName->isEnabled()) {
        tboName->setFocus();
        tboName->selectAll();
    }
}

void frmGradeNameView::OnUserClose() {
    Run([this] { m_frm.cmdCancel_Click(); });
}

}  // namespace qtviews

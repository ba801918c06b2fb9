#include "sedmodel/qt/frmSedModelOptionsView.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qtviews {

frmSedModelOptionsView::frmSedModelOptionsView(sedmodel::frmSedModelOptions& form, QWidget* parent)
    : FormView(form, parent), m_frm(form) {
    lblThreshold = new QLabel(this);
    tboThreshold = new QLineEdit(this);
    tboThreshold->setObjectName("tboThreshold");
    lblThresholdUnit = new QLabel(this);
    lblChannels = new QLabel(this);
    cboChannels = new QComboBox(this);
    cboChannels->setObjectName("cboChannels");
    lblFactorFile = new QLabel(this);
    tboFactorFile = new QLineEdit(this);
    tboFactorFile->setObjectName("tboFactorFile");
    lblFactorState = new QLabel(this);
    lblFactorState->setWordWrap(true);
    btnBuiltIn = new QPushButton(this);
    btnBuiltIn->setObjectName("btnBuiltIn");
    btnOK = new QPushButton(this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");

    auto* grid = new QGridLayout;
    grid->addWidget(lblThreshold, 0, 0);
    grid->addWidget(tboThreshold, 0, 1);
    grid->addWidget(lblThresholdUnit, 0, 2);
    grid->addWidget(lblChannels, 1, 0);
    grid->addWidget(cboChannels, 1, 1, 1, 2);
    grid->addWidget(lblFactorFile, 2, 0);
    grid->addWidget(tboFactorFile, 2, 1);
    grid->addWidget(btnBuiltIn, 2, 2);
    grid->addWidget(lblFactorState, 3, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(cboChannels, &QComboBox::activated, this, [this](int index) {
        Run([this, index] { m_frm.cboChannels.Select(static_cast<int16_t>(index)); });
    });
    connect(btnBuiltIn, &QPushButton::clicked, this, [this] {
        Run([this] {
            ReadAll();
            m_frm.btnBuiltIn_Click();
        });
    });
    connect(btnOK, &QPushButton::clicked, this, [this] {
        Run([this] {
            ReadAll();
            m_frm.btnOK_Click();
        });
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Run([this] { m_frm.btnCancel_Click(); }); });
    Pull();
}

void frmSedModelOptionsView::ReadAll() {
    Read(tboThreshold, m_frm.tboThreshold);
    Read(tboFactorFile, m_frm.tboFactorFile);
}

void frmSedModelOptionsView::Pull() {
    Show(lblThreshold, m_frm.lblThreshold);
    Show(tboThreshold, m_frm.tboThreshold);
    Show(lblThresholdUnit, m_frm.lblThresholdUnit);
    Show(lblChannels, m_frm.lblChannels);
    Show(cboChannels, m_frm.cboChannels);
    Show(lblFactorFile, m_frm.lblFactorFile);
    Show(tboFactorFile, m_frm.tboFactorFile);
    Show(lblFactorState, m_frm.lblFactorState);
    Show(btnBuiltIn, m_frm.btnBuiltIn);
    Show(btnOK, m_frm.btnOK);
    Show(btnCancel, m_frm.btnCancel);
}

void frmSedModelOptionsView::OnUserClose() {
    Run([this] { m_frm.btnCancel_Click(); });
}

}  // namespace qtviews

#include "ui/qt/frmOptionsView.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qtviews {

frmOptionsView::frmOptionsView(frmOptions& form, QWidget* parent) : FormView(form, parent), m_frm(form) {
    tbsOptions = new QTabWidget(this);
    tbsOptions->setObjectName("tbsOptions");

    auto* modelPage = new QWidget(tbsOptions);
    lblSedModel = new QLabel(modelPage);
    lsbSedModel = new QListWidget(modelPage);
    lsbSedModel->setObjectName("lsbSedModel");
    auto* modelLayout = new QVBoxLayout(modelPage);
    modelLayout->addWidget(lblSedModel);
    modelLayout->addWidget(lsbSedModel);
    tbsOptions->addTab(modelPage, QString());

    auto* roadPage = new QWidget(tbsOptions);
    auto* grid = new QGridLayout(roadPage);
    auto addRow = [&](const char* name, host::Label* label, host::ComboBox* combo, host::Label* unit) {
        Row row{new QLabel(roadPage), new QComboBox(roadPage), unit ? new QLabel(roadPage) : nullptr,
                label,                combo,                    unit};
        row.Combo->setObjectName(name);
        const int r = static_cast<int>(m_rows.size());
        grid->addWidget(row.Label, r, 0);
        grid->addWidget(row.Combo, r, 1);
        if (row.Unit) grid->addWidget(row.Unit, r, 2);
        connect(row.Combo, &QComboBox::activated, this, [this, combo](int index) {
            Run([combo, index] { combo->Select(static_cast<int16_t>(index)); });
        });
        m_rows.push_back(row);
        return row.Combo;
    };
    cboAge = addRow("cboAge", &m_frm.lblAge, &m_frm.cboAge, &m_frm.lblAgeUnit);
    cboGrade = addRow("cboGrade", &m_frm.lblGrade, &m_frm.cboGrade, &m_frm.lblGradeUnit);
    cboSurface = addRow("cboSurface", &m_frm.lblSurface, &m_frm.cboSurface, nullptr);
    cboWidth = addRow("cboWidth", &m_frm.lblWidth, &m_frm.cboWidth, &m_frm.lblWidthUnit);
    cboTraffic = addRow("cboTraffic", &m_frm.lblTraffic, &m_frm.cboTraffic, nullptr);
    cboCover = addRow("cboCover", &m_frm.lblCover, &m_frm.cboCover, &m_frm.lblCoverUnit);
    grid->setRowStretch(static_cast<int>(m_rows.size()), 1);
    tbsOptions->addTab(roadPage, QString());

    btnSet = new QPushButton(this);
    btnSet->setObjectName("btnSet");
    btnSet->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSet);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tbsOptions);
    layout->addLayout(buttons);
    resize(360, 320);

    connect(tbsOptions, &QTabWidget::currentChanged, this,
            [this](int index) { m_frm.tbsOptions.SelectedIndex = static_cast<int16_t>(index); });
    connect(lsbSedModel, &QListWidget::currentRowChanged, this,
            [this](int row) { m_frm.lsbSedModel.ListIndex = static_cast<int32_t>(row); });
    connect(btnSet, &QPushButton::clicked, this, [this] {
        Run([this] {
            Read(lsbSedModel, m_frm.lsbSedModel);
            m_frm.btnSet_Click();
        });
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Run([this] { m_frm.btnCancel_Click(); }); });
    Pull();
}

void frmOptionsView::Pull() {
    Show(tbsOptions, m_frm.tbsOptions);
    Show(lblSedModel, m_frm.lblSedModel);
    Show(lsbSedModel, m_frm.lsbSedModel);
    for (const Row& row : m_rows) {
        Show(row.Label, *row.LabelControl);
        Show(row.Combo, *row.ComboControl);
        if (row.Unit) Show(row.Unit, *row.UnitControl);
    }
    Show(btnSet, m_frm.btnSet);
    Show(btnCancel, m_frm.btnCancel);
}

void frmOptionsView::OnUserClose() {
    Run([this] { m_frm.btnCancel_Click(); });
}

}  // namespace qtviews

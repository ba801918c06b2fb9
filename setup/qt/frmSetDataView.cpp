#include "setup/qt/frmSetDataView.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace qtviews {

frmSetDataView::frmSetDataView(frmSetData& form, QWidget* parent) : FormView(form, parent), m_frm(form) {
    lblHead = new QLabel(this);
    lblHead->setObjectName("lblHead");
    QFont heading = lblHead->font();
    heading.setBold(true);
    lblHead->setFont(heading);
    lsbAvailable = new QListWidget(this);
    lsbAvailable->setObjectName("lsbAvailable");
    btnAdd = new QPushButton(this);
    btnAdd->setObjectName("btnAdd");
    btnRemove = new QPushButton(this);
    btnRemove->setObjectName("btnRemove");
    lsbIds = new QListWidget(this);
    lsbIds->setObjectName("lsbIds");
    lsbUserDecisions = new QListWidget(this);
    lsbUserDecisions->setObjectName("lsbUserDecisions");
    // Display only: the wizard chooses what they show.
    for (QListWidget* w : {lsbIds, lsbUserDecisions}) {
        w->setFocusPolicy(Qt::NoFocus);
        w->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        w->setMaximumHeight(110);
    }
    ckbCopy = new QCheckBox(this);
    ckbCopy->setObjectName("ckbCopy");
    btnBack = new QPushButton(this);
    btnBack->setObjectName("btnBack");
    btnNext = new QPushButton(this);
    btnNext->setObjectName("btnNext");
    btnNext->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    for (QPushButton* b : {btnAdd, btnRemove, btnBack, btnCancel}) b->setAutoDefault(false);

    // The available list on the left, the arrows beside it, the heading and
    // the two role lists on the right, the buttons along the bottom right.
    auto* arrows = new QVBoxLayout;
    arrows->addStretch();
    arrows->addWidget(btnAdd);
    arrows->addWidget(btnRemove);
    arrows->addStretch();
    auto* roles = new QHBoxLayout;
    roles->addWidget(lsbIds);
    roles->addWidget(lsbUserDecisions);
    auto* right = new QVBoxLayout;
    right->addWidget(lblHead);
    right->addLayout(roles);
    right->addWidget(ckbCopy);
    right->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(lsbAvailable, 1);
    top->addLayout(arrows);
    top->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNext);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    resize(520, 300);

    connect(lsbAvailable, &QListWidget::currentRowChanged, this,
            [this](int row) { m_frm.lsbAvailable.ListIndex = static_cast<int32_t>(row); });
    connect(lsbAvailable, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        Run([this, item] {
            m_frm.lsbAvailable.ListIndex = static_cast<int32_t>(lsbAvailable->row(item));
            m_frm.lsbAvailable_DblClick();
        });
    });
    connect(ckbCopy, &QCheckBox::toggled, this, [this](bool on) { m_frm.ckbCopy.Value = on; });
    auto button = [this](QPushButton* b, void (frmSetData::*handler)()) {
        connect(b, &QPushButton::clicked, this, [this, handler] {
            Run([this, handler] {
                Read(lsbAvailable, m_frm.lsbAvailable);
                (m_frm.*handler)();
            });
        });
    };
    button(btnAdd, &frmSetData::btnAdd_Click);
    button(btnRemove, &frmSetData::btnRemove_Click);
    button(btnBack, &frmSetData::btnBack_Click);
    button(btnNext, &frmSetData::btnNext_Click);
    button(btnCancel, &frmSetData::btnCancel_Click);
    Pull();
}

void frmSetDataView::Pull() {
    Show(lblHead, m_frm.lblHead);
    Show(lsbAvailable, m_frm.lsbAvailable);
    Show(btnAdd, m_frm.btnAdd);
    Show(btnRemove, m_frm.btnRemove);
    Show(lsbIds, m_frm.lsbIds);
    Show(lsbUserDecisions, m_frm.lsbUserDecisions);
    Show(ckbCopy, m_frm.ckbCopy);
    Show(btnBack, m_frm.btnBack);
    Show(btnNext, m_frm.btnNext);
    Show(btnCancel, m_frm.btnCancel);
}

void frmSetDataView::OnUserClose() {
    Run([this] { m_frm.btnCancel_Click(); });
}

}  // namespace qtviews

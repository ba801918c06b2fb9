#include "setup/qt/frmChildDecView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace qtviews {

frmChildDecView::frmChildDecView(frmChildDec& form, QWidget* parent)
    : FormView(form, parent), m_frm(form) {
    setWindowFlag(Qt::Tool, true);
    setModal(false);

    lsbList1 = new QListWidget(this);
    lsbList1->setObjectName("lsbList1");
    lsbList2 = new QListWidget(this);
    lsbList2->setObjectName("lsbList2");
    lsbList2->setSelectionMode(QAbstractItemView::NoSelection);
    lsbList2->setFocusPolicy(Qt::NoFocus);
    btnIn = new QPushButton(this);
    btnIn->setObjectName("btnIn");
    btnOut = new QPushButton(this);
    btnOut->setObjectName("btnOut");
    btnFinish = new QPushButton(this);
    btnFinish->setObjectName("btnFinish");
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    lblLabel1 = new QLabel(this);
    lblLabel1->setObjectName("lblLabel1");
    lblLabel1->setWordWrap(true);
    for (QPushButton* b : {btnIn, btnOut, btnFinish, btnCancel}) b->setAutoDefault(false);

    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(btnIn);
    middle->addWidget(btnOut);
    middle->addStretch();
    auto* lists = new QHBoxLayout;
    lists->addWidget(lsbList1);
    lists->addLayout(middle);
    lists->addWidget(lsbList2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnFinish);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblLabel1);
    layout->addLayout(lists);
    layout->addLayout(buttons);
    resize(340, 300);

    connect(lsbList1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        Run([this, item] {
            m_frm.lsbList1.ListIndex = static_cast<int32_t>(lsbList1->row(item));
            m_frm.lsbList1_Click();
        });
    });
    connect(btnIn, &QPushButton::clicked, this, [this] {
        Run([this] {
            Read(lsbList1, m_frm.lsbList1);
            m_frm.btnIn_Click();
        });
    });
    connect(btnOut, &QPushButton::clicked, this, [this] {
        Run([this] {
            Read(lsbList1, m_frm.lsbList1);
            m_frm.btnOut_Click();
        });
    });
    connect(btnFinish, &QPushButton::clicked, this, [this] { Run([this] { m_frm.btnFinish_Click(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Run([this] { m_frm.btnCancel_Click(); }); });
    Pull();
}

void frmChildDecView::Pull() {
    Show(lsbList1, m_frm.lsbList1);
    Show(lsbList2, m_frm.lsbList2);
    Show(btnIn, m_frm.btnIn);
    Show(btnOut, m_frm.btnOut);
    Show(btnFinish, m_frm.btnFinish);
    Show(btnCancel, m_frm.btnCancel);
    Show(lblLabel1, m_frm.lblLabel1);
}

void frmChildDecView::OnUserClose() {
    Run([this] { m_frm.Hide(); });
}

}  // namespace qtviews

#pragma once
// The Qt view of the layer wizard (frmSetData), modal.

#include "host/framework/qt/FormView.h"
#include "setup/frmSetData.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace qtviews {

class frmSetDataView final : public FormView {
public:
    frmSetDataView(frmSetData& form, QWidget* parent);
    void Pull() override;

    QLabel* lblHead;
    QListWidget* lsbAvailable;
    QPushButton* btnAdd;
    QPushButton* btnRemove;
    QListWidget* lsbIds;
    QListWidget* lsbUserDecisions;
    QCheckBox* ckbCopy;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnCancel;

protected:
    void OnUserClose() override;

private:
    frmSetData& m_frm;
};

}  // namespace qtviews

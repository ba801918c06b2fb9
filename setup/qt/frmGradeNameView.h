#pragma once
// The Qt view of the road set-up's grade field dialog (frmGradeName), modal.

#include "host/framework/qt/FormView.h"
#include "setup/frmGradeName.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qtviews {

class frmGradeNameView final : public FormView {
public:
    frmGradeNameView(frmGradeName& form, QWidget* parent);
    void Pull() override;

    QLabel* Label1;
    QRadioButton* optExists;
    QLabel* lblE;
    QComboBox* cboFields;
    QCheckBox* ckOverride;
    QRadioButton* optCreate;
    QLabel* lblC;
    QLineEdit* tboName;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

protected:
    void OnUserClose() override;

private:
    frmGradeName& m_frm;
};

}  // namespace qtviews

#pragma once
// The Qt view of the default sediment model's options form, modal.

#include "host/framework/qt/FormView.h"
#include "sedmodel/frmSedModelOptions.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qtviews {

class frmSedModelOptionsView final : public FormView {
public:
    frmSedModelOptionsView(sedmodel::frmSedModelOptions& form, QWidget* parent);
    void Pull() override;

    QLabel* lblThreshold;
    QLineEdit* tboThreshold;
    QLabel* lblThresholdUnit;
    QLabel* lblChannels;
    QComboBox* cboChannels;
    QLabel* lblFactorFile;
    QLineEdit* tboFactorFile;
    QLabel* lblFactorState;
    QPushButton* btnBuiltIn;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void OnUserClose() override;

private:
    void ReadAll();
    sedmodel::frmSedModelOptions& m_frm;
};

}  // namespace qtviews

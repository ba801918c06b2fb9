#pragma once
// The Qt view of the options dialog (frmOptions), modal, with its two tabs.

#include "host/framework/qt/FormView.h"
#include "ui/frmOptions.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace qtviews {

class frmOptionsView final : public FormView {
public:
    frmOptionsView(frmOptions& form, QWidget* parent);
    void Pull() override;

    QTabWidget* tbsOptions;
    QLabel* lblSedModel;
    QListWidget* lsbSedModel;
    QComboBox* cboAge;
    QComboBox* cboGrade;
    QComboBox* cboSurface;
    QComboBox* cboWidth;
    QComboBox* cboTraffic;
    QComboBox* cboCover;
    QPushButton* btnSet;
    QPushButton* btnCancel;

protected:
    void OnUserClose() override;

private:
    struct Row {
        QLabel* Label;
        QComboBox* Combo;
        QLabel* Unit;
        host::Label* LabelControl;
        host::ComboBox* ComboControl;
        host::Label* UnitControl;
    };
    frmOptions& m_frm;
    std::vector<Row> m_rows;
};

}  // namespace qtviews

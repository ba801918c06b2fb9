#pragma once
// The Qt view of the junction dialog (frmChildDec): modeless and top-most at
// the screen's top-left corner, so that the user keeps working on the map
// with the selection tool while it is open.

#include "host/framework/qt/FormView.h"
#include "setup/frmChildDec.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace qtviews {

class frmChildDecView final : public FormView {
public:
    frmChildDecView(frmChildDec& form, QWidget* parent);
    void Pull() override;

    QListWidget* lsbList1;
    QListWidget* lsbList2;
    QPushButton* btnIn;
    QPushButton* btnOut;
    QPushButton* btnFinish;
    QPushButton* btnCancel;
    QLabel* lblLabel1;

protected:
    // Closing by the frame raises no event: the form is only hidden.
    void OnUserClose() override;

private:
    frmChildDec& m_frm;
};

}  // namespace qtviews

#pragma once
// The Qt view of the segment grade tool's floating form (frmGradeField):
// modeless, top-most at the screen's top-left corner. The tool writes the
// grade into the text box; the user types over it and right-clicks the map.

#include <string>

#include "host/framework/qt/FormView.h"
#include "tools/frmGradeField.h"

class QLabel;
class QLineEdit;

namespace qtviews {

class frmGradeFieldView final : public FormView {
public:
    frmGradeFieldView(frmGradeField& form, QWidget* parent);
    void Pull() override;

    QLineEdit* tboGradeField;
    QLabel* Label1;

private:
    frmGradeField& m_frm;
    std::string m_lastText;
};

}  // namespace qtviews

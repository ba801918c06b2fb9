#include "tools/frmGradeField.h"

#include <algorithm>

frmGradeField::frmGradeField() {
    Caption = "Adjust Grade";
    Form_Load();
}

void frmGradeField::Form_Load() { SetTopMost(0, 0); }

void frmGradeField::SetGradeValue(const std::string& value) {
    tboGradeField.Text = value;
    tboGradeField.SelStart = 0;
    tboGradeField.SelLength = std::min<int32_t>(4, static_cast<int32_t>(value.size()));
    ActiveControl = "tboGradeField";
}

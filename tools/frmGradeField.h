#pragma once
// The small floating form of the segment grade tool ("Adjust Grade"): it shows
// the grade of the segment the user clicked in tboGradeField; the user types a
// new value there and applies it with a right click on the map. Shown
// modeless, top-most at the top-left corner of the screen.

#include <string>

#include "host/framework/Controls.h"
#include "host/framework/Form.h"

class frmGradeField final : public host::Form {
public:
    frmGradeField();

    [[nodiscard]] std::string FormName() const override { return "frmGradeField"; }

    // Top-most at the screen position (0, 0); the size stays.
    void Form_Load();

    // The text box's text.
    [[nodiscard]] std::string GradeValue() const { return tboGradeField.Text; }
    // Writes the text and selects its first 4 characters (fewer when it is
    // shorter), and gives the text box the focus, so typing replaces them.
    void SetGradeValue(const std::string& value);

    host::TextBox tboGradeField;
    host::Label Label1{"Right Click"};
    // The control that has the focus ("" when the form leaves it to the window).
    std::string ActiveControl;
};

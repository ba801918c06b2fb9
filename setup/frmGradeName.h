#pragma once
// The road set-up's dialog ("Set Up Road"), a modal presenter: the user names
// the road field that holds the segment grade, either an existing field
// ("Use Existing", optionally keeping its values) or a new one ("Create New",
// created here as an integer field). OK writes the name into the extension
// object's GradeName; the command then reads Accepted and ComputeGrade.

#include <memory>
#include <string>

#include "host/framework/Controls.h"
#include "host/framework/Form.h"

class clsExt;

class frmGradeName final : public host::Form {
public:
    // A label that follows the option it belongs to.
    struct OptionLabel : host::Label {
        bool Enabled = true;
    };

    frmGradeName();

    [[nodiscard]] std::string FormName() const override { return "frmGradeName"; }

    // Takes the extension object and loads the form (Form_Load).
    void Initialize(std::shared_ptr<clsExt> pExt);
    // Puts every control in its initial state; cboFields receives the name of
    // every field of the road class, in class order, the first one selected.
    void Form_Load();

    void optExists_Click();
    void optCreate_Click();
    void cmdOK_Click();
    void cmdCancel_Click();

    // OK succeeded.
    [[nodiscard]] bool Accepted() const { return m_bAccepted; }
    // With "Use Existing": whether "Override Existing Values" is checked;
    // with "Create New": always.
    [[nodiscard]] bool ComputeGrade() const;

    host::Label Label1{"Please give the name of an attribute field to hold grade info."};
    host::OptionButton optExists{"", true};
    OptionLabel lblE{{"Use Existing"}};
    host::ComboBox cboFields;
    host::CheckBox ckOverride{"Override Existing Values", true};
    host::OptionButton optCreate{"", false};
    OptionLabel lblC{{"Create New"}};
    host::TextBox tboName{"KTVGrade"};
    host::Button cmdOK{"OK"};
    host::Button cmdCancel{"Cancel"};
    // The control that has the focus ("" when the form leaves it to the window).
    std::string ActiveControl;

private:
    std::shared_ptr<clsExt> m_pExt;
    bool m_bAccepted = false;
};

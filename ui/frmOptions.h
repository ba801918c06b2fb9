#pragma once
// The options dialog, a modal presenter: on the "Sed Model" tab the sediment
// model extension the analysis uses, on the "Default Road" tab the six road
// attributes handed to the model. It shows the extension object's values and
// writes them back on Set.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/Controls.h"
#include "host/framework/Form.h"

class clsExt;

namespace host {
class IApplication;
}

class frmOptions final : public host::Form {
public:
    frmOptions();
    ~frmOptions() override;
    frmOptions(const frmOptions&) = delete;
    frmOptions& operator=(const frmOptions&) = delete;

    [[nodiscard]] std::string FormName() const override { return "frmOptions"; }

    // Lists the application's sediment model extensions and the six value
    // lists, and selects the extension object's current values (a value not
    // in its list leaves that list without a selection; a model name not
    // installed selects the first model).
    void Initialize(std::shared_ptr<clsExt> pExt, host::IApplication* pApp);

    // Writes the selected entries to the extension object and closes; a list
    // without a selection keeps the extension's value. An error shows "error
    // in set button action" and its description and the dialog stays open.
    void btnSet_Click();
    // Closes without changing anything.
    void btnCancel_Click();

    core::TabStrip tbsOptions{{"Sed Model", "Default Road"}, 0};

    // "Sed Model"
    core::Label lblSedModel{"Use Sediment Modeler:"};
    core::ListBox lsbSedModel;

    // "Default Road", top to bottom
    core::Label lblAge{"Age"};
    core::ComboBox cboAge;
    core::Label lblAgeUnit{"years"};
    core::Label lblGrade{"Grade"};
    core::ComboBox cboGrade;
    core::Label lblGradeUnit{"percent"};
    core::Label lblSurface{"Surface material"};
    core::ComboBox cboSurface;
    core::Label lblWidth{"Width"};
    core::ComboBox cboWidth;
    core::Label lblWidthUnit{"map units"};
    core::Label lblTraffic{"Traffic"};
    core::ComboBox cboTraffic;
    core::Label lblCover{"Side slope cover"};
    core::ComboBox cboCover;
    core::Label lblCoverUnit{"percent"};

    core::Button btnSet{"Set"};
    core::Button btnCancel{"Cancel"};

private:
    void CloseForm();

    std::shared_ptr<clsExt> m_pExt;
    host::IApplication* m_pApp = nullptr;
};

#pragma once
// The options dialog, a modal presenter: on the "Sed Model" tab the sediment
// model extension the analysis uses, on the "Default Road" tab the six road
// attributes handed to the model. It shows the extension object's values and
// writes them back on Set.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/framework/Controls.h"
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

    host::TabStrip tbsOptions{{"Sed Model", "Default Road"}, 0};

    // "Sed Model"
    host::Label lblSedModel{"Use Sediment Modeler:"};
    host::ListBox lsbSedModel;

    // "Default Road", top to bottom
    host::Label lblAge{"Age"};
    host::ComboBox cboAge;
    host::Label lblAgeUnit{"years"};
    host::Label lblGrade{"Grade"};
    host::ComboBox cboGrade;
    host::Label lblGradeUnit{"percent"};
    host::Label lblSurface{"Surface material"};
    host::ComboBox cboSurface;
    host::Label lblWidth{"Width"};
    host::ComboBox cboWidth;
    host::Label lblWidthUnit{"map units"};
    host::Label lblTraffic{"Traffic"};
    host::ComboBox cboTraffic;
    host::Label lblCover{"Side slope cover"};
    host::ComboBox cboCover;
    host::Label lblCoverUnit{"percent"};

    host::Button btnSet{"Set"};
    host::Button btnCancel{"Cancel"};

private:
    void CloseForm();

    std::shared_ptr<clsExt> m_pExt;
    host::IApplication* m_pApp = nullptr;
};

#pragma once
// The options form of the sediment model: the stream threshold area and the
// factor table file. A presenter: plain controls and event handlers, shown by
// the host's window system.

#include <string>

#include "core/Controls.h"
#include "host/framework/Form.h"

namespace sedmodel {

class SedimentModeler;

class frmSedModelOptions final : public host::Form {
public:
    explicit frmSedModelOptions(SedimentModeler& model);

    [[nodiscard]] std::string FormName() const override { return "frmSedModelOptions"; }

    // Shows the model's current settings.
    void Fill();
    // Checks and applies the settings, then closes; on a bad entry shows why
    // and stays open with nothing changed.
    void btnOK_Click();
    void btnCancel_Click();
    // Clears the file entry: the built-in table is used after OK.
    void btnBuiltIn_Click();

    core::Label lblThreshold{"Stream threshold area:"};
    core::TextBox tboThreshold;
    core::Label lblThresholdUnit{"hectares"};
    core::Label lblChannels{"Measure the distance to:"};
    core::ComboBox cboChannels;  // in the order of ChannelSource
    core::Label lblFactorFile{"Factor table file (empty: built-in):"};
    core::TextBox tboFactorFile;
    core::Label lblFactorState;
    core::Button btnBuiltIn{"Use Built-in"};
    core::Button btnOK{"OK"};
    core::Button btnCancel{"Cancel"};

private:
    SedimentModeler& m_model;
};

}  // namespace sedmodel

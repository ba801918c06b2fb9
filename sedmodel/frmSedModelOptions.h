#pragma once
// The options form of the sediment model: the stream threshold area and the
// factor table file. A presenter: plain controls and event handlers, shown by
// the host's window system.

#include <string>

#include "host/framework/Controls.h"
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

    host::Label lblThreshold{"Stream threshold area:"};
    host::TextBox tboThreshold;
    host::Label lblThresholdUnit{"hectares"};
    host::Label lblChannels{"Measure the distance to:"};
    host::ComboBox cboChannels;  // in the order of ChannelSource
    host::Label lblFactorFile{"Factor table file (empty: built-in):"};
    host::TextBox tboFactorFile;
    host::Label lblFactorState;
    host::Button btnBuiltIn{"Use Built-in"};
    host::Button btnOK{"OK"};
    host::Button btnCancel{"Cancel"};

private:
    SedimentModeler& m_model;
};

}  // namespace sedmodel

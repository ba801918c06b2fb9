#include "sedmodel/frmSedModelOptions.h"

#include <fmt/format.h>

#include <cmath>

#include "host/data/Value.h"
#include "host/framework/WindowSystem.h"
#include "sedmodel/SedimentModeler.h"

namespace sedmodel {

frmSedModelOptions::frmSedModelOptions(SedimentModeler& model) : m_model(model) {
    Caption = std::string(kModelName) + " Options";
}

void frmSedModelOptions::Fill() {
    tboThreshold.Text = fmt::format("{}", m_model.ThresholdAreaHa());
    cboChannels.Clear();
    for (const char* item : {"the mapped streams (the stream layer)", "the DEM's channels (contributing area)",
                             "both"})
        cboChannels.AddItem(item);
    cboChannels.Select(static_cast<int16_t>(m_model.GetChannelSource()));
    tboFactorFile.Text = m_model.FactorTableFile();
    if (!m_model.FactorTableProblem().empty()) {
        lblFactorState.Caption = "Not in use: " + m_model.FactorTableProblem();
    } else if (m_model.FactorTableFile().empty()) {
        lblFactorState.Caption = "In use: the built-in factor table";
    } else {
        lblFactorState.Caption = "In use: " + m_model.FactorTableFile();
    }
}

void frmSedModelOptions::btnOK_Click() {
    const auto ha = host::ParseNumber(tboThreshold.Text);
    if (!ha || !(*ha > 0.0) || !std::isfinite(*ha)) {
        host::MsgBox("The stream threshold area must be a number of hectares greater than 0.");
        return;
    }
    // The file is read again even when unchanged, so that edits to it take effect.
    const std::string error = m_model.SetFactorTableFile(tboFactorFile.Text);
    if (!error.empty()) {
        host::MsgBox(error);
        return;
    }
    m_model.SetThresholdAreaHa(*ha);
    if (cboChannels.ListIndex >= 0 && cboChannels.ListIndex <= 2)
        m_model.SetChannelSource(static_cast<ChannelSource>(cboChannels.ListIndex));
    Hide();
}

void frmSedModelOptions::btnCancel_Click() { Hide(); }

void frmSedModelOptions::btnBuiltIn_Click() { tboFactorFile.Text.clear(); }

}  // namespace sedmodel

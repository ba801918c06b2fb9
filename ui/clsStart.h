#pragma once
// The Start command: makes sure the sediment model is there and enabled, lets
// the user choose the four input layers with the layer wizard (frmSetData)
// and marks the extension object started. Enabled while it is not started.

#include <cstdint>
#include <memory>
#include <string>

#include "host/framework/ICommand.h"
#include "host/map/MxDocument.h"
#include "setup/frmSetData.h"

class clsExt;

inline constexpr const char* kStartProgID = "Kestrune.clsStart";
inline constexpr const char* kStartCLSID = "{D48391B2-D413-448A-A6FB-23EA53AC5BA1}";

class clsStart final : public host::ICommand, public ILayerReceiver {
public:
    clsStart();
    ~clsStart() override;
    clsStart(const clsStart&) = delete;
    clsStart& operator=(const clsStart&) = delete;

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "Start"; }
    [[nodiscard]] std::string Caption() override { return "Start"; }
    [[nodiscard]] std::string Tooltip() override { return "Starts the Kestrune"; }
    [[nodiscard]] std::string Message() override { return "Starts the Kestrune"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return ""; }
    [[nodiscard]] std::string Category() override { return "Kestrune"; }
    // Keeps the application and its document and finds the extension object.
    void OnCreate(host::IApplication* hook) override;
    // Resets IsStarted and IsSetUp, finds (and if need be enables) the
    // sediment model, shows the layer wizard and, when it was finished, sets
    // IsStarted. An unexpected error shows "error in start cmd: " and its
    // description.
    void OnClick() override;

    // --- ILayerReceiver ------------------------------------------------------
    // Stores the layers of the focus map with these names as the extension's
    // road, stream, culvert and DEM layers: for each, the first top-level
    // layer in map order of that name that can take the role (none when no
    // layer does). iCopy is not used.
    void ReceiveLayers(std::string& sRLName, std::string& sSLName, std::string& sCLName,
                       std::string& sDEMName, int16_t& iCopy) override;

private:
    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
    host::MxDocumentPtr m_pDoc;
};

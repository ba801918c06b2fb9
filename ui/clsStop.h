#pragma once
// The Stop command: returns the extension object to its initial progress,
// drops the chosen layers, lets the sediment model release its resources and
// tells the listening tools that the analysis stops. Enabled while started.

#include <memory>
#include <string>

#include "host/framework/ICommand.h"

class clsExt;

inline constexpr const char* kStopProgID = "Kestrune.clsStop";
inline constexpr const char* kStopCLSID = "{29DA4C41-FD45-4339-B82F-9B6526EF53A0}";

class clsStop final : public host::ICommand {
public:
    clsStop();
    ~clsStop() override;
    clsStop(const clsStop&) = delete;
    clsStop& operator=(const clsStop&) = delete;

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "Stop"; }
    [[nodiscard]] std::string Caption() override { return "Stop"; }
    [[nodiscard]] std::string Tooltip() override { return ""; }
    [[nodiscard]] std::string Message() override { return "Stop Kestrune"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return ""; }
    [[nodiscard]] std::string Category() override { return "Kestrune"; }
    void OnCreate(host::IApplication* hook) override;
    // Clears the four flags and the four chosen layers, releases the model
    // when it is found and raises IsStopping. An unexpected error shows
    // "error in stop cmd: " and its description.
    void OnClick() override;

private:
    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
};

#pragma once
// The Options command: opens the options dialog (frmOptions) on the extension
// object. Enabled whenever the extension object exists.

#include <memory>
#include <string>

#include "host/framework/ICommand.h"

class clsExt;

inline constexpr const char* kOptionsProgID = "Kestrune.clsOptions";
inline constexpr const char* kOptionsCLSID = "{0A1E5388-4D94-4C15-84E0-7B26E573EFAA}";

class clsOptions final : public host::ICommand {
public:
    clsOptions();
    ~clsOptions() override;
    clsOptions(const clsOptions&) = delete;
    clsOptions& operator=(const clsOptions&) = delete;

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override { return m_pExt != nullptr; }
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "options"; }
    [[nodiscard]] std::string Caption() override { return "Options"; }
    [[nodiscard]] std::string Tooltip() override { return "Sets Analysis Options"; }
    [[nodiscard]] std::string Message() override { return "Sets Analysis Options"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return ""; }
    [[nodiscard]] std::string Category() override { return "Kestrune"; }
    void OnCreate(host::IApplication* hook) override;
    // Shows the options dialog modally. An unexpected error shows "error in
    // options cmd: " and its description.
    void OnClick() override;

private:
    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
};

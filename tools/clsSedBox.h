#pragma once
// The total-sediment box of the toolbar: a read-only text field that shows
// the total sediment delivered at all culverts whenever the extension object
// announces it (ShowSediment) and clears itself when the analysis stops
// (IsStopping). It computes nothing itself. Enabled once the extension object
// is started and the network analysed; it goes on toolbars only.

#include <memory>
#include <string>

#include "host/Signal.h"
#include "host/framework/BaseTool.h"
#include "host/framework/IToolControl.h"

class clsExt;

inline constexpr const char* kSedBoxProgID = "Kestrune.clsSedBox";
inline constexpr const char* kSedBoxCLSID = "{C74B1A95-85D1-447E-AD66-0B8247B8BE1A}";

// The form that owns the box's text field; it is never shown on its own.
struct frmTotSed {
    host::ToolControlWindow tboTotSed;
};

class clsSedBox final : public host::BaseCommand, public host::IToolControl {
public:
    clsSedBox();
    ~clsSedBox() override;
    clsSedBox(const clsSedBox&) = delete;
    clsSedBox& operator=(const clsSedBox&) = delete;

    // The amount rounded to three decimal places (halves to the even digit)
    // in plain decimal form: no exponent, no thousands separators, no
    // trailing zeros ("12.346", "2.5", "7", "0").
    [[nodiscard]] static std::string FormatAmount(double amount);

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override;
    // Keeps the application, finds the extension object and listens to it.
    void OnCreate(host::IApplication* hook) override;

    // --- host::IToolControl ------------------------------------------------
    [[nodiscard]] host::ToolControlWindow* hWnd() override { return &m_frmTotSed.tboTotSed; }
    // Toolbars only.
    [[nodiscard]] bool OnDrop(host::CommandBarType barType) override;
    // The box never keeps the keyboard focus.
    void OnFocus(host::ICompletionNotify& complete) override;

    // --- events of the extension object --------------------------------------
    void m_pExt_ShowSediment(double& amount);
    void m_pExt_IsStopping();

private:
    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
    host::ScopedConnection m_showConnection;
    host::ScopedConnection m_stopConnection;
    frmTotSed m_frmTotSed;
};

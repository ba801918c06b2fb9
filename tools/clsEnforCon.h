#pragma once
// The EnforCon command: prepares the road layer for the ditch network in one
// run over the whole layer. Multipart roads become one feature per part, and
// every road whose interior holds the end of another road is cut there
// (EnforceFnct). The changes are made in an edit session of the road
// workspace (the one already open, or a new one without undo), which is then
// stopped with saving, and the road layer is redrawn.

#include <memory>
#include <string>

#include "host/framework/BaseTool.h"

class clsExt;

namespace host {
class IApplication;
}

inline constexpr const char* kEnforConProgID = "Kestrune.clsEnforCon";
inline constexpr const char* kEnforConCLSID = "{CB88AD72-192D-4118-8AE1-EA3301988BA4}";

class clsEnforCon final : public host::BaseCommand {
public:
    clsEnforCon();
    ~clsEnforCon() override;
    clsEnforCon(const clsEnforCon&) = delete;
    clsEnforCon& operator=(const clsEnforCon&) = delete;

    // --- host::ICommand ------------------------------------------------------
    // Started and set up, and the network has no topology yet.
    [[nodiscard]] bool Enabled() override;
    void OnCreate(host::IApplication* hook) override;
    void OnClick() override { ConEnforce(); }

    // The run. Traps errors ("error in ConEnforce "): the steps after the
    // error are skipped and an edit session it opened stays open.
    void ConEnforce();

private:
    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
};

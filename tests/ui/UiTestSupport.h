#pragma once
// Shared pieces of the toolbar and menu tests: every item the toolbar and the
// menu name, and a registration of all Kestrune commands in which an item
// whose class does not exist yet is replaced by a stand-in that is never
// enabled (so the bars load; the tests skip the stand-ins).

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/Register.h"
#include "host/framework/ClassRegistry.h"
#include "host/framework/ICommand.h"
#include "setup/Register.h"
#include "tests/support/Fixtures.h"
#include "tools/Register.h"
#include "ui/Register.h"

namespace ui_test {

// Every command, tool and tool control of the menu and the toolbar.
inline const std::vector<std::string> kAllItems = {
    "Kestrune.clsStart",   "Kestrune.clsSetUpRoad", "Kestrune.clsSetUpFlow", "Kestrune.clsRunAnalysis",
    "Kestrune.clsStop",    "Kestrune.clsOptions",   "Kestrune.clsCrtCulv",   "Kestrune.clsMoveCulv",
    "Kestrune.clsRmvCulv", "Kestrune.clsSedBox",    "Kestrune.clsSegGrade",  "Kestrune.clsNodeGrade",
    "Kestrune.clsFlip",    "Kestrune.clsSplit",     "Kestrune.clsMerge",     "Kestrune.clsEnforCon",
};

class StandIn final : public host::ICommand {
public:
    bool Enabled() override { return false; }
    bool Checked() override { return false; }
    std::string Name() override { return "stand-in"; }
    std::string Caption() override { return ""; }
    std::string Tooltip() override { return ""; }
    std::string Message() override { return ""; }
    std::string HelpFile() override { return ""; }
    int HelpContextID() override { return 0; }
    std::string Bitmap() override { return ""; }
    std::string Category() override { return ""; }
    void OnCreate(host::IApplication*) override {}
    void OnClick() override {}
};

// Registers set-up, analysis, tools and toolbar/menu (not the extension
// core) and a stand-in for every item not registered by them; returns the
// stand-ins' ProgIDs.
inline std::set<std::string> RegisterCommands(host::ClassRegistry& registry) {
    RegisterSetup(registry);
    RegisterAnalysis(registry);
    RegisterTools(registry);
    RegisterUi(registry);
    std::set<std::string> standIns;
    for (const std::string& id : kAllItems) {
        if (registry.Find(host::UID{id})) continue;
        registry.Register({id, "{stand-in " + id + "}", host::ClassCategory::Command,
                           [] { return std::make_shared<StandIn>(); }});
        standIns.insert(id);
    }
    return standIns;
}

// A test project with every command registered (and the stand-ins noted).
struct CommandProject {
    explicit CommandProject(test_support::ProjectOptions opts = {})
        : project(WithCommands(std::move(opts), standIns)) {}

    static test_support::ProjectOptions WithCommands(test_support::ProjectOptions opts,
                                                  std::set<std::string>& standIns) {
        auto before = opts.Register;
        opts.Register = [before, &standIns](host::ClassRegistry& registry) {
            if (before) before(registry);
            standIns = RegisterCommands(registry);
        };
        return opts;
    }

    std::set<std::string> standIns;  // filled while the project is built
    test_support::TestProject project;
};

}  // namespace ui_test

#pragma once
// Shared pieces of the tests that run the toolbar's and the menu's commands (ui/, and
// the sediment box of tools/): every item they name, and the registration of
// all Kestrune commands.

#include <gtest/gtest.h>

#include <memory>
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

// Registers set-up, analysis, tools and toolbar/menu (not the extension
// core). Every item of the menu and the toolbar must be among them: an item
// that drops out of registration fails the test that registers them.
inline void RegisterCommands(host::ClassRegistry& registry) {
    RegisterSetup(registry);
    RegisterAnalysis(registry);
    RegisterTools(registry);
    RegisterUi(registry);
    for (const std::string& id : kAllItems) EXPECT_TRUE(registry.Find(host::UID{id})) << id << " is not registered";
}

// A test project with every command registered.
struct CommandProject {
    explicit CommandProject(test_support::ProjectOptions opts = {}) : project(WithCommands(std::move(opts))) {}

    static test_support::ProjectOptions WithCommands(test_support::ProjectOptions opts) {
        auto before = opts.Register;
        opts.Register = [before](host::ClassRegistry& registry) {
            if (before) before(registry);
            RegisterCommands(registry);
        };
        return opts;
    }

    test_support::TestProject project;
};

}  // namespace ui_test

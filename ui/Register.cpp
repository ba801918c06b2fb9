#include "ui/Register.h"

#include "analysis/Register.h"
#include "core/clsExt.h"
#include "setup/Register.h"
#include "tools/Register.h"
#include "ui/clsMenu.h"
#include "ui/clsOptions.h"
#include "ui/clsStart.h"
#include "ui/clsStop.h"
#include "ui/clsToolBar.h"

// One registry.Register<T>(progId, clsid, category) line per class of this folder.
void RegisterUi(host::ClassRegistry& registry) {
    (void)registry;
    registry.Register<clsToolBar>(kToolBarProgID, kToolBarCLSID, host::ClassCategory::CommandBar);
    registry.Register<clsMenu>(kMenuProgID, kMenuCLSID, host::ClassCategory::CommandBar);
    registry.Register<clsStart>(kStartProgID, kStartCLSID, host::ClassCategory::Command);
    registry.Register<clsStop>(kStopProgID, kStopCLSID, host::ClassCategory::Command);
    registry.Register<clsOptions>(kOptionsProgID, kOptionsCLSID, host::ClassCategory::Command);
}

void RegisterKestrune(host::ClassRegistry& registry) {
    RegisterCore(registry);
    RegisterSetup(registry);
    RegisterAnalysis(registry);
    RegisterTools(registry);
    RegisterUi(registry);
}

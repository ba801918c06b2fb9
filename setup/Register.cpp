#include "setup/Register.h"
#include "setup/clsSetUpFlow.h"
#include "setup/clsSetUpRoad.h"

// One registry.Register<T>(progId, clsid, category) line per class of this folder.
void RegisterSetup(host::ClassRegistry& registry) {
    (void)registry;
    registry.Register<clsSetUpFlow>(kSetUpFlowProgID, kSetUpFlowCLSID, host::ClassCategory::Command);
    registry.Register<clsSetUpRoad>(kSetUpRoadProgID, kSetUpRoadCLSID, host::ClassCategory::Command);
}

#include "tools/Register.h"
#include "tools/clsEnforCon.h"
#include "tools/clsCrtCulv.h"
#include "tools/clsMoveCulv.h"
#include "tools/clsRmvCulv.h"
#include "tools/clsSedBox.h"
#include "tools/clsSegGrade.h"
#include "tools/clsNodeGrade.h"
#include "tools/clsFlip.h"
#include "tools/clsSplit.h"
#include "tools/clsMerge.h"

// One registry.Register<T>(progId, clsid, category) line per class of this folder.
void RegisterTools(host::ClassRegistry& registry) {
    (void)registry;
    registry.Register<clsEnforCon>(kEnforConProgID, kEnforConCLSID, host::ClassCategory::Command);
    registry.Register<clsCrtCulv>(kCrtCulvProgID, kCrtCulvCLSID, host::ClassCategory::Command);
    registry.Register<clsMoveCulv>(kMoveCulvProgID, kMoveCulvCLSID, host::ClassCategory::Command);
    registry.Register<clsRmvCulv>(kRmvCulvProgID, kRmvCulvCLSID, host::ClassCategory::Command);
    registry.Register<clsSedBox>(kSedBoxProgID, kSedBoxCLSID, host::ClassCategory::Command);
    registry.Register<clsSegGrade>(kSegGradeProgID, kSegGradeCLSID, host::ClassCategory::Command);
    registry.Register<clsNodeGrade>(kNodeGradeProgID, kNodeGradeCLSID, host::ClassCategory::Command);
    registry.Register<clsFlip>(kFlipProgID, kFlipCLSID, host::ClassCategory::Command);
    registry.Register<clsSplit>(kSplitProgID, kSplitCLSID, host::ClassCategory::Command);
    registry.Register<clsMerge>(kMergeProgID, kMergeCLSID, host::ClassCategory::Command);
}

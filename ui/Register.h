#pragma once
// Registers the classes of the toolbar and menu, and of the whole system.
#include "host/framework/ClassRegistry.h"

void RegisterUi(host::ClassRegistry& registry);
// Everything Kestrune registers: the extension core, set-up, analysis, tools
// and toolbar/menu. (The default sediment model registers itself separately.)
void RegisterKestrune(host::ClassRegistry& registry);

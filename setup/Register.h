#pragma once
// Registers the classes of this folder with the host.
#include "host/framework/ClassRegistry.h"

void RegisterSetup(host::ClassRegistry& registry);

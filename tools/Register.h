#pragma once
// Registers the classes of this folder with the host.
#include "host/framework/ClassRegistry.h"

void RegisterTools(host::ClassRegistry& registry);

#pragma once
// Registers the sediment model's classes with the host: the extension
// "Kestrune.SedimentModeler" and the command "Kestrune.SedimentModelerOptions"
// that opens its options form (for a menu or toolbar that wants it). Does
// nothing for a class that is registered already.

#include "host/framework/ClassRegistry.h"

namespace sedmodel {

inline constexpr const char* kOptionsCommandProgID = "Kestrune.SedimentModelerOptions";
inline constexpr const char* kOptionsCommandCLSID = "{A2E7F4C1-9B3D-4E68-8F51-3D6B0C29E7A4}";

}  // namespace sedmodel

void RegisterSedModel(host::ClassRegistry& registry);

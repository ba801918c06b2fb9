#include "analysis/Register.h"

#include "analysis/clsRunAnalysis.h"

// One registry.Register<T>(progId, clsid, category) line per class of this folder.
void RegisterAnalysis(host::ClassRegistry& registry) {
    (void)registry;
    registry.Register<clsRunAnalysis>(kRunAnalysisProgID, kRunAnalysisCLSID, host::ClassCategory::Command);
}

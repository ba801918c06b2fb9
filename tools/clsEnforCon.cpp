#include "tools/clsEnforCon.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/map/MouseCursor.h"
#include "tools/EnforceFnct.h"
#include "tools/ToolConstants.h"

namespace {

constexpr const char* kSource = "clsEnforCon";

template <class T>
T& Require(const std::shared_ptr<T>& p, const char* what) {
    if (!p) host::Raise(host::err::ObjectNotSet, kSource, std::string(what) + " is not set");
    return *p;
}

}  // namespace

clsEnforCon::clsEnforCon()
    : host::BaseCommand({"EnforCon", "EnforCon", "Enforce the proper connectivity for ditch segments",
                         "Enforce Required Ditch Connectivity", "CONNECT", tools::kCategory}) {}
clsEnforCon::~clsEnforCon() = default;

bool clsEnforCon::Enabled() {
    return m_pExt && m_pExt->IsStarted() && m_pExt->IsSetUp() && !m_pExt->HasTopology();
}

void clsEnforCon::OnCreate(host::IApplication* hook) {
    m_pApp = hook;
    m_pExt = clsExt::Find(hook);
}

void clsEnforCon::ConEnforce() {
    try {
        const host::FeatureLayerPtr roadLayer = Require(m_pExt, "The extension object").RoadLayer();
        const host::FeatureClassPtr roads = Require(roadLayer, "The road layer").FeatureClass();
        host::Workspace* workspace = Require(roads, "The road feature class").GetWorkspace();
        if (!workspace) host::Raise(host::err::ObjectNotSet, kSource, "The road layer has no workspace");
        if (!m_pApp) host::Raise(host::err::ObjectNotSet, kSource, "The application is not set");
        const host::ActiveViewPtr view = Require(m_pApp->Document(), "The document").ActiveView();
        const host::ScreenDisplayPtr display = Require(view, "The active view").ScreenDisplay();

        if (!workspace->IsBeingEdited()) workspace->StartEditing(false);
        Require(display, "The screen display").SetCursor(host::MouseCursor::Busy());

        EnforceFnct::SimplifyPaths(roads);
        EnforceFnct::ForceEndConnectivity(roads);

        display->SetCursor(host::MouseCursor::Default());
        workspace->StopEditing(true);
        view->PartialRefresh(host::ViewPhase::Geography, roadLayer, nullptr);
    } catch (...) {
        ErrorHandling::ShowPlain("error in ConEnforce ");
    }
}

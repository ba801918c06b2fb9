#include "ui/clsStart.h"

#include "analysis/ISedimentModel.h"
#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/framework/Application.h"
#include "host/framework/WindowSystem.h"

namespace {

// The first top-level layer of the map named exactly so that fits the role.
host::LayerPtr FindRoleLayer(const host::MapPtr& map, const std::string& name, int16_t role) {
    if (!map) return nullptr;
    for (int i = 0; i < map->LayerCount(); ++i) {
        host::LayerPtr layer = map->Layer(i);
        if (layer && layer->Name() == name && frmSetData::FitsRole(*layer, role)) return layer;
    }
    return nullptr;
}

}  // namespace

clsStart::clsStart() = default;
clsStart::~clsStart() = default;

bool clsStart::Enabled() { return m_pExt && !m_pExt->IsStarted(); }

void clsStart::OnCreate(host::IApplication* hook) {
    m_pApp = hook;
    m_pDoc = hook ? hook->Document() : nullptr;
    m_pExt = clsExt::Find(hook);
}

void clsStart::OnClick() {
    try {
        if (!m_pExt || !m_pApp) return;
        m_pExt->SetIsStarted(false);
        m_pExt->SetIsSetUp(false);

        const std::shared_ptr<host::IExtension> found = m_pApp->FindExtensionByName(m_pExt->SedModelName());
        if (!std::dynamic_pointer_cast<ISedimentModel>(found)) {
            host::MsgBox("No Sediment Model could be found!\nPlease check extesions.");
            return;
        }
        if (auto config = std::dynamic_pointer_cast<host::IExtensionConfig>(found)) {
            if (config->State() == host::ExtensionState::Disabled)
                config->SetState(host::ExtensionState::Enabled);
        }

        frmSetData frm;
        frm.Initialize(m_pDoc ? m_pDoc->FocusMap() : nullptr, this);
        frm.Show(true);
        if (frm.Accepted()) m_pExt->SetIsStarted(true);
    } catch (...) {
        ErrorHandling::ShowPlain("error in start cmd: ");
    }
}

void clsStart::ReceiveLayers(std::string& sRLName, std::string& sSLName, std::string& sCLName,
                             std::string& sDEMName, int16_t& /*iCopy*/) {
    if (!m_pExt) {
        host::MsgBox("could not find the Kestrune extension");
        return;
    }
    const host::MapPtr map = m_pDoc ? m_pDoc->FocusMap() : nullptr;
    m_pExt->SetRoadLayer(
        std::dynamic_pointer_cast<host::IFeatureLayer>(FindRoleLayer(map, sRLName, frmSetData::kRoadsRole)));
    m_pExt->SetStreamLayer(std::dynamic_pointer_cast<host::IFeatureLayer>(
        FindRoleLayer(map, sSLName, frmSetData::kStreamsRole)));
    m_pExt->SetCulvLayer(std::dynamic_pointer_cast<host::IFeatureLayer>(
        FindRoleLayer(map, sCLName, frmSetData::kCulvertsRole)));
    m_pExt->SetDemLayer(
        std::dynamic_pointer_cast<host::IRasterLayer>(FindRoleLayer(map, sDEMName, frmSetData::kDemRole)));
}

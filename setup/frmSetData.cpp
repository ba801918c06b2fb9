#include "setup/frmSetData.h"

#include "host/framework/WindowSystem.h"
#include "host/map/FeatureLayer.h"
#include "host/map/RasterLayer.h"

frmSetData::frmSetData() {
    Caption = "Select Required Layers";
    Form_Load();
}

void frmSetData::Form_Load() {
    lsbIds.Clear();
    for (const char* role : {"Roads", "Streams", "Culverts", "DEM"}) lsbIds.AddItem(role);
    lsbUserDecisions.Clear();
    for (int16_t i = 0; i < kRoleCount; ++i) lsbUserDecisions.AddItem("");
    m_chosen = {};
    m_iPage = 0;
    m_bAccepted = false;
    lsbIds.ListIndex = m_iPage;
    ckbCopy.Enabled = false;
}

void frmSetData::Initialize(const host::MapPtr& pMap, ILayerReceiver* pCaller) {
    m_pCaller = pCaller;
    m_available.clear();
    if (pMap) {
        for (int i = 0; i < pMap->LayerCount(); ++i) {
            const host::LayerPtr layer = pMap->Layer(i);
            if (!layer) continue;
            Candidate c{layer->Name(), {}};
            for (int16_t role = 0; role < kRoleCount; ++role)
                c.Fits[static_cast<size_t>(role)] = FitsRole(*layer, role);
            m_available.push_back(std::move(c));
        }
    }
    ShowAvailable();
}

bool frmSetData::FitsRole(const host::ILayer& pLayer, int16_t iRole) {
    switch (iRole) {
        case kRoadsRole:
        case kStreamsRole:
        case kCulvertsRole: {
            const auto* featureLayer = dynamic_cast<const host::IFeatureLayer*>(&pLayer);
            const host::FeatureClassPtr cls = featureLayer ? featureLayer->FeatureClass() : nullptr;
            if (!cls) return false;
            const host::ShapeType wanted =
                iRole == kCulvertsRole ? host::ShapeType::Point : host::ShapeType::Polyline;
            return cls->GetShapeType() == wanted;
        }
        case kDemRole:
            return dynamic_cast<const host::IRasterLayer*>(&pLayer) != nullptr;
        default:
            return false;
    }
}

void frmSetData::ShowAvailable() {
    lsbAvailable.Clear();
    m_shown.clear();
    for (size_t i = 0; i < m_available.size(); ++i) {
        if (!m_available[i].Fits[static_cast<size_t>(m_iPage)]) continue;
        lsbAvailable.AddItem(m_available[i].Name);
        m_shown.push_back(i);
    }
}

void frmSetData::RefreshPage() {
    lsbIds.ListIndex = m_iPage;
    lblHead.Caption = "Select " + lsbIds.Items[static_cast<size_t>(m_iPage)] + " Layer";
    const bool hasLayer = m_chosen[static_cast<size_t>(m_iPage)].has_value();
    btnAdd.Enabled = !hasLayer;
    btnRemove.Enabled = hasLayer;
    ShowAvailable();
}

void frmSetData::btnAdd_Click() {
    // With the role filled the button is disabled: a second layer would push
    // the first out of both lists.
    if (!btnAdd.Enabled) return;
    const int32_t selected = lsbAvailable.ListIndex;
    if (selected < 0 || selected >= lsbAvailable.ListCount()) return;
    const size_t poolIndex = m_shown[static_cast<size_t>(selected)];
    const size_t role = static_cast<size_t>(m_iPage);
    m_chosen[role] = m_available[poolIndex];
    lsbUserDecisions.Items[role] = m_available[poolIndex].Name;
    m_available.erase(m_available.begin() + static_cast<std::ptrdiff_t>(poolIndex));
    ShowAvailable();
    btnAdd.Enabled = false;
    btnRemove.Enabled = true;
}

void frmSetData::lsbAvailable_DblClick() {
    if (btnAdd.Enabled) btnAdd_Click();
}

void frmSetData::btnRemove_Click() {
    const size_t role = static_cast<size_t>(m_iPage);
    if (!m_chosen[role]) return;
    m_available.push_back(*m_chosen[role]);
    m_chosen[role].reset();
    lsbUserDecisions.Items[role].clear();
    ShowAvailable();
    btnAdd.Enabled = true;
    btnRemove.Enabled = false;
}

void frmSetData::btnNext_Click() {
    if (m_iPage < kRoleCount - 1) {
        ++m_iPage;
        if (m_iPage == kRoleCount - 1) btnNext.Caption = "Finish";
    } else {
        bool complete = true;
        for (const std::string& name : lsbUserDecisions.Items) complete = complete && !name.empty();
        if (!complete) {
            host::MsgBox("Please set all required layers!");
        } else {
            std::string roads = lsbUserDecisions.Items[kRoadsRole];
            std::string streams = lsbUserDecisions.Items[kStreamsRole];
            std::string culverts = lsbUserDecisions.Items[kCulvertsRole];
            std::string dem = lsbUserDecisions.Items[kDemRole];
            int16_t copy = ckbCopy.Value ? 1 : 0;
            if (m_pCaller) m_pCaller->ReceiveLayers(roads, streams, culverts, dem, copy);
            m_bAccepted = true;
            Hide();
        }
    }
    RefreshPage();
    btnBack.Enabled = true;
}

void frmSetData::btnBack_Click() {
    if (m_iPage == 0) return;
    --m_iPage;
    RefreshPage();
    if (m_iPage == kRoleCount - 2) {
        btnNext.Caption = "Next";
    } else if (m_iPage == 0) {
        btnBack.Enabled = false;
    }
}

void frmSetData::btnCancel_Click() {
    m_bAccepted = false;
    Hide();
}

#include "setup/frmChildDec.h"

#include <algorithm>

#include "host/data/Value.h"

frmChildDec::frmChildDec() { Caption = "Set Up Road Intersections"; }

void frmChildDec::Initialize(DecisionGroups& pGroups, host::FeatureLayerPtr pRoadLayer,
                             const host::MapPtr& pFocusMap) {
    Form_Load();
    m_pGroups = &pGroups;
    m_pRoadLayer = std::move(pRoadLayer);
    m_pSelectionSet = m_pRoadLayer ? m_pRoadLayer->FeatureSelection() : nullptr;
    m_pActiveView = std::dynamic_pointer_cast<host::IActiveView>(pFocusMap);
    lsbList1.Clear();
    lsbList2.Clear();
    m_decidedUpTo = 0;
    for (const auto& group : pGroups) {
        lsbList1.AddItem(group.empty() ? std::string() : std::to_string(group.front()));
        lsbList2.AddItem("");
    }
    btnFinish.Enabled = false;
}

void frmChildDec::Form_Load() { SetTopMost(0, 0); }

void frmChildDec::RedrawRoads() {
    if (m_pActiveView) m_pActiveView->PartialRefresh(host::ViewPhase::Geography, m_pRoadLayer, nullptr);
}

void frmChildDec::lsbList1_Click() {
    lsbList2.ListIndex = lsbList1.ListIndex;
    if (!m_pRoadLayer) return;
    m_pQueryFilter.WhereClause = "KTVID = " + lsbList1.Text();
    m_pRoadLayer->SelectFeatures(&m_pQueryFilter, host::SelectionResult::New, false);
    m_pRoadLayer->SelectionChanged();
    RedrawRoads();
}

void frmChildDec::btnIn_Click() {
    // The layer's selection set, read now: the user changed it on the map.
    m_pSelectionSet = m_pRoadLayer ? m_pRoadLayer->FeatureSelection() : nullptr;
    host::FeaturePtr feature = m_pSelectionSet ? m_pSelectionSet->Search(nullptr)->NextFeature() : nullptr;
    const int32_t chosen = lsbList1.ListIndex;
    if (chosen >= 0 && chosen < lsbList1.ListCount() && feature) {
        const int position = feature->GetFields().FindField("KTVID");
        const int32_t id = feature->GetValue(position).ToInt32();
        if (IsCandidate(chosen, id)) lsbList2.Items[static_cast<size_t>(chosen)] = std::to_string(id);
    }
    if (AllDecided()) btnFinish.Enabled = true;
}

void frmChildDec::btnOut_Click() {
    const int32_t chosen = lsbList1.ListIndex;
    if (chosen >= 0 && chosen < lsbList2.ListCount()) {
        lsbList2.Items[static_cast<size_t>(chosen)].clear();
        m_decidedUpTo = std::min(m_decidedUpTo, static_cast<size_t>(chosen));
    }
    btnFinish.Enabled = false;
}

void frmChildDec::btnFinish_Click() {
    Hide();
    ApplyDecisions();
    bool cancel = false;
    HasFinished(cancel);
}

void frmChildDec::btnCancel_Click() {
    Hide();
    if (m_pRoadLayer) {
        m_pRoadLayer->ClearSelection();
        m_pRoadLayer->SelectionChanged();
    }
    RedrawRoads();
    bool cancel = true;
    HasFinished(cancel);
}

bool frmChildDec::IsCandidate(int32_t index, int32_t id) const {
    if (!m_pGroups || index < 0 || static_cast<size_t>(index) >= m_pGroups->size()) return false;
    const auto& group = (*m_pGroups)[static_cast<size_t>(index)];
    for (size_t k = 1; k < group.size(); ++k) {
        if (group[k] == id) return true;
    }
    return false;
}

bool frmChildDec::AllDecided() const {
    const std::vector<std::string>& items = lsbList2.Items;
    m_decidedUpTo = std::min(m_decidedUpTo, items.size());
    for (; m_decidedUpTo < items.size(); ++m_decidedUpTo) {
        if (items[m_decidedUpTo].empty()) return false;
    }
    return true;
}

void frmChildDec::ApplyDecisions() {
    if (!m_pGroups) return;
    for (size_t i = 0; i < m_pGroups->size() && i < lsbList2.Items.size(); ++i) {
        const std::optional<double> chosen = host::ParseNumber(lsbList2.Items[i]);
        if (!chosen) continue;
        auto& group = (*m_pGroups)[i];
        for (size_t k = group.size(); k-- > 1;) {
            if (static_cast<double>(group[k]) == *chosen)
                group.erase(group.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
}

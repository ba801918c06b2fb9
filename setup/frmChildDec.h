#pragma once
// The junction dialog of the flow set-up ("Set Up Road Intersections"), a
// modeless presenter. Each row of the left list is a segment whose to end is
// the from end of several segments; the user follows its ditch on the map with
// the selection tool, selects the one segment it really drains into and moves
// it to the right list with "-->". Finish is enabled once every row is
// decided; it removes each group's chosen child from the group (the ones left
// are detached by the command) and raises HasFinished(false). Cancel raises
// HasFinished(true).

#include <cstdint>
#include <string>
#include <vector>

#include "host/Signal.h"
#include "host/data/QueryFilter.h"
#include "host/framework/Controls.h"
#include "host/framework/Form.h"
#include "host/map/FeatureLayer.h"
#include "host/map/IActiveView.h"
#include "host/map/Map.h"

class frmChildDec final : public host::Form {
public:
    // Element 0: the upstream segment's KTVID; elements 1 and on: its candidates.
    using DecisionGroups = std::vector<std::vector<int32_t>>;

    frmChildDec();

    [[nodiscard]] std::string FormName() const override { return "frmChildDec"; }

    // Takes the groups (kept by reference and changed in place by Finish), the
    // road layer and the focus map, and fills both lists.
    void Initialize(DecisionGroups& pGroups, host::FeatureLayerPtr pRoadLayer, const host::MapPtr& pFocusMap);
    // Top-most at the screen's top-left corner.
    void Form_Load();

    void lsbList1_Click();
    void btnIn_Click();
    void btnOut_Click();
    void btnFinish_Click();
    void btnCancel_Click();

    // Whether id is one of the candidates of the group at the (0-based) index.
    [[nodiscard]] bool IsCandidate(int32_t index, int32_t id) const;
    // No row of the right list is empty.
    [[nodiscard]] bool AllDecided() const;
    // Removes each group's chosen child from the group.
    void ApplyDecisions();

    // cancel: true when the user cancelled.
    host::Signal<void(bool& cancel)> HasFinished;

    host::ListBox lsbList1;
    host::ListBox lsbList2;
    host::Button btnIn{"-->"};
    host::Button btnOut{"<--"};
    host::Button btnFinish{"Finish", false};
    host::Button btnCancel{"Cancel"};
    host::Label lblLabel1{
        "Use the SELECT tool to follow the ditch line downstream from seg. on left list. Promote to the "
        "right list"};

private:
    void RedrawRoads();

    DecisionGroups* m_pGroups = nullptr;
    host::FeatureLayerPtr m_pRoadLayer;
    host::SelectionSetPtr m_pSelectionSet;  // the road layer's feature selection
    host::QueryFilter m_pQueryFilter;
    host::ActiveViewPtr m_pActiveView;
    // The rows before it are decided: the rows are decided one after the
    // other, so that "-->" on every row stays linear in their number.
    mutable size_t m_decidedUpTo = 0;
};

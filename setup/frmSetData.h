#pragma once
// The layer wizard ("Select Required Layers"), a modal presenter shown by the
// Start command. It walks through the four roles (roads, streams, culverts,
// DEM) one page at a time; on each page the user moves one of the map's
// layers from the available list to the role. Finish with every role filled
// hands the four names, in role order, to the caller's ReceiveLayers and
// accepts; the wizard never touches the extension object itself.
//
// Each page lists only the layers that can take its role: line layers for
// roads and streams, point layers for culverts, raster layers for the DEM.
// The available list is one pool in map order (a layer taken back from a role
// goes to its end); a page shows the pool's layers that fit it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/framework/Controls.h"
#include "host/framework/Form.h"
#include "host/map/ILayer.h"
#include "host/map/Map.h"

// What the wizard gives its chosen layer names to on Finish.
class ILayerReceiver {
public:
    virtual ~ILayerReceiver() = default;
    // Roads, streams, culverts and DEM by name, and the "Use Layer Copies" value.
    virtual void ReceiveLayers(std::string& sRLName, std::string& sSLName, std::string& sCLName,
                               std::string& sDEMName, int16_t& iCopy) = 0;
};

class frmSetData final : public host::Form {
public:
    static constexpr int16_t kRoleCount = 4;
    static constexpr int16_t kRoadsRole = 0;
    static constexpr int16_t kStreamsRole = 1;
    static constexpr int16_t kCulvertsRole = 2;
    static constexpr int16_t kDemRole = 3;

    frmSetData();

    [[nodiscard]] std::string FormName() const override { return "frmSetData"; }

    // The opening state: the four roles, no layer chosen, page 0.
    void Form_Load();
    // Keeps the caller and offers every top-level layer of the map (a group
    // layer is one entry, and fits no role), in map order.
    void Initialize(const host::MapPtr& pMap, ILayerReceiver* pCaller);
    // True once Finish succeeded.
    [[nodiscard]] bool Accepted() const { return m_bAccepted; }
    [[nodiscard]] int16_t CurrentPage() const { return m_iPage; }

    // Whether the layer can take the role: a line layer for roads and
    // streams, a point layer for culverts, a raster layer for the DEM.
    [[nodiscard]] static bool FitsRole(const host::ILayer& pLayer, int16_t iRole);

    void btnAdd_Click();
    void lsbAvailable_DblClick();
    void btnRemove_Click();
    void btnNext_Click();
    void btnBack_Click();
    void btnCancel_Click();

    host::Label lblHead{"Select Roads Layer"};
    host::ListBox lsbAvailable;
    host::Button btnAdd{"-->"};
    host::Button btnRemove{"<--", false};
    host::ListBox lsbIds;
    host::ListBox lsbUserDecisions;
    host::CheckBox ckbCopy{"Use Layer Copies", false, false};
    host::Button btnBack{"Back", false};
    host::Button btnNext{"Next"};
    host::Button btnCancel{"Cancel"};

private:
    // A layer of the map as the wizard offers it.
    struct Candidate {
        std::string Name;
        std::array<bool, kRoleCount> Fits{};
    };

    void ShowAvailable();  // lsbAvailable := the pool's layers that fit the current role
    void RefreshPage();    // role selection, heading, the arrows, the available list

    std::vector<Candidate> m_available;                         // not given a role, in list order
    std::vector<size_t> m_shown;                                // pool index of each lsbAvailable item
    std::array<std::optional<Candidate>, kRoleCount> m_chosen;  // each role's layer
    int16_t m_iPage = 0;
    bool m_bAccepted = false;
    ILayerReceiver* m_pCaller = nullptr;
};

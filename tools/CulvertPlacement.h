#pragma once
// What the three culvert tools share besides the road-tool session: the
// sediment model, the insertion of a culvert into the ditch network (add and
// move tools) and the taking out of one (remove and move tools).
//
// Nothing here traps errors: a host error passes to the calling tool, which
// takes back its edit operation and reports the error under its own names. The
// procedures open, stop and undo no edit operations; the caller brackets them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ISedimentModel.h"
#include "host/data/FeatureClass.h"
#include "host/data/Workspace.h"
#include "host/map/FeatureLayer.h"
#include "host/map/InvalidArea.h"

class clsExt;

namespace host {
class IApplication;
}

namespace CulvertPlacement {

// Removal codes of placed culverts (REMCD).
inline constexpr int16_t kNotRemovable = 0;
inline constexpr int16_t kInsideSegment = 1;
inline constexpr int16_t kAtSegmentEnd = 2;

// --- the sediment model --------------------------------------------------------

// What the add and move tools show when the sediment model is not loaded.
inline constexpr const char* kNoSedimentModel =
    "Could not find the specified sediment modeler!\nPlease check extensions.";

// The application's sediment model extension of that name; null when none is
// loaded under it.
[[nodiscard]] std::shared_ptr<ISedimentModel> FindSedimentModel(const host::IApplication* pApp,
                                                                 const std::string& sName);
// The extension object's sediment model, handed the extension object's
// distance-to-streams layer and maximum delivery distance; null when none is
// loaded under its name.
[[nodiscard]] std::shared_ptr<ISedimentModel> ConnectSedimentModel(const host::IApplication* pApp,
                                                                    const clsExt& pExt);
// The workspace of the layer's feature class (ObjectNotSet when there is none).
[[nodiscard]] host::Workspace& WorkspaceOf(const host::FeatureLayerPtr& pLayer);

// --- the network ---------------------------------------------------------------

// Field positions on the road class.
struct RoadFields {
    int32_t Ktvid = -1, Frompt = -1, Topt = -1, Par1 = -1, Par2 = -1, Par3 = -1, Child = -1, Culv = -1,
            SedProd = -1;
};
// Field positions on the culvert class.
struct CulvFields {
    int32_t Ktvid = -1, RemCd = -1, DelPot = -1, Sed = -1;
};

// From the field index tables (Util::GetFieldIndexTable "road" and "culvert").
[[nodiscard]] RoadFields RoadFieldsOf(const std::vector<int32_t>& lRoadTable);
[[nodiscard]] CulvFields CulvFieldsOf(const std::vector<int32_t>& lCulvTable);

// The layers and fields one change works on, and where changed features go to
// be redrawn.
struct Network {
    host::FeatureLayerPtr RoadLayer;
    host::FeatureClassPtr Roads;
    host::FeatureClassPtr Culverts;
    // The road field table: the fields a split does not copy to the new piece.
    std::vector<int32_t> RoadTable;
    RoadFields Road;
    CulvFields Culv;
    host::IInvalidArea* InvalidArea = nullptr;
};
// The network of the two layers (ObjectNotSet when a layer or class is missing).
[[nodiscard]] Network MakeNetwork(const host::FeatureLayerPtr& pRoadLayer, const host::FeatureLayerPtr& pCulvLayer,
                                  host::IInvalidArea* pInvalidArea);
// The same, with the field positions from the two field index tables.
[[nodiscard]] Network MakeNetwork(const host::FeatureLayerPtr& pRoadLayer, const host::FeatureLayerPtr& pCulvLayer,
                                  host::IInvalidArea* pInvalidArea, const std::vector<int32_t>& lRoadTable,
                                  const std::vector<int32_t>& lCulvTable);

// --- placing -------------------------------------------------------------------

enum class Placement {
    Placed,
    CannotAddThere,  // at the from end of a segment without parents
    OnTopOfCulvert,  // at the to end of a segment whose ditch ends there
};
// The message of a refused placement.
[[nodiscard]] const char* RefusalMessage(Placement result);

struct PlacementResult {
    Placement Result = Placement::Placed;
    int32_t CulvertId = 0;    // the new culvert's KTVID
    int16_t RemovalCode = 0;  // kInsideSegment or kAtSegmentEnd
};

// Puts a new culvert into the ditch at the point, which lies on the segment:
// splits the segment when the point is inside it, cuts the ditch above the
// point off from the segment below and sends it into the new culvert, gives
// the culvert its delivery potential from the model and its sediment, and
// recomputes the culvert that received that water before. A refusal changes
// nothing. Changed features are added to the network's invalid area.
PlacementResult InsertCulvert(const Network& pNet, ISedimentModel& pModel, const host::FeaturePtr& pSegment,
                              const host::Point& pPoint);

// --- removing ------------------------------------------------------------------

enum class Removal {
    Refused,    // removal code 0
    Unchanged,  // another code, or the segments to merge are not there
    Removed,
};

// Takes the culvert out of the ditch network by its removal code: code 1
// merges the two pieces of the segment it split, code 2 links the segments
// ending at it to the one starting there; the water goes on to the culvert
// below, which recalcSed recomputes, and the culvert is deleted. Changed
// features are added to the network's invalid area; nothing is redrawn.
Removal TakeOutCulvert(const Network& pNet, const host::FeaturePtr& pCulvert,
                       const std::function<void(int32_t lCulvertId)>& recalcSed);

// SED of the culvert numbered lCulvertId := DELPOT times the production of the
// segments labelled with it; stored and added to the invalid area. Nothing
// when no culvert has that number.
void RecalcCulvertSed(const Network& pNet, int32_t lCulvertId);
// The same over the two layers, with the positions of SED, SEDPROD and DELPOT.
void RecalcCulvertSed(const host::FeatureLayerPtr& pRoadLayer, const host::FeatureLayerPtr& pCulvLayer,
                      host::IInvalidArea& pInvalidArea, int32_t lCulvertId, int32_t lSed, int32_t lSedProd,
                      int32_t lDelPot);

// The total shown on the toolbar: the sum of SED over all culverts.
[[nodiscard]] double TotalSed(const Network& pNet);

}  // namespace CulvertPlacement

#pragma once
// The move culvert tool: drags a placed culvert along the roads to a new place
// in one undoable operation.
// Enabled once the extension object is started and the network analysed.
//
// Hovering, the marker snaps onto the nearest culvert; a press starts a drag,
// during which (left button held) the marker snaps onto the nearest road line;
// the release takes the culvert out of its old place as the remove tool does
// and puts a new one in at the marker as the add tool does, both in one edit
// operation of the tool's edit session (with undo). A refused placement or an
// error undoes the whole operation, so the culvert stays where it was.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/ISedimentModel.h"
#include "host/map/FeatureLayer.h"
#include "tools/RoadTool.h"

inline constexpr const char* kMoveCulvProgID = "Kestrune.clsMoveCulv";
inline constexpr const char* kMoveCulvCLSID = "{A38196FE-B3A9-45A8-8936-6704E0DF221E}";

class clsMoveCulv final : public tools::RoadTool {
public:
    clsMoveCulv();

    void OnClick() override;
    void OnMouseDown(int button, int shift, int x, int y) override;
    void OnMouseMove(int button, int shift, int x, int y) override;
    void OnMouseUp(int button, int shift, int x, int y) override;
    void Refresh(host::OleHandle hdc) override;
    [[nodiscard]] bool Deactivate() override;

    // Snaps the point in place, onto the nearest road line while dragging and
    // onto the nearest culvert otherwise, and draws the marker there (drawing
    // it twice at one place erases it). Nothing without a point.
    void DrawSymbol(std::optional<host::Point>& pPoint);

    [[nodiscard]] const std::optional<host::Point>& NewPoint() const { return m_pNewPoint; }
    [[nodiscard]] bool IsDragging() const { return m_bDragging; }

private:
    [[nodiscard]] bool IsSetUp() const { return m_session.IsActive() && m_pSedModel; }
    // SED of the culvert lCulvID := DELPOT times the production draining to it;
    // the culvert is stored and added to the invalid area. Passes errors up.
    void RecalcSed(int32_t lCulvID, int32_t lSed, int32_t lSedProd, int32_t lDelPot,
                   host::IInvalidArea& pInvalidArea);
    // The release: the move itself. operationOpen tells the caller whether an
    // edit operation is open when an error leaves it.
    void MoveCulvert(bool& operationOpen);

    // Set on activation, released on deactivation. The session's snap
    // agents: onto culverts while hovering, onto road lines while dragging.
    static constexpr size_t kCulvSnapAgent = 0;
    static constexpr size_t kRoadSnapAgent = 1;
    host::FeatureLayerPtr m_pCulvLayer;
    std::vector<int32_t> m_lRoadFields;
    std::vector<int32_t> m_lCulvFields;
    std::shared_ptr<ISedimentModel> m_pSedModel;

    // The marker's place, and at a release where the culvert goes.
    std::optional<host::Point> m_pNewPoint;
    // m_pNewPoint at the last press; kept after the release.
    std::optional<host::Point> m_pPressPoint;
    bool m_bDragging = false;
};

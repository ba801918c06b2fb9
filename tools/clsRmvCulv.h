#pragma once
// The remove culvert tool: removes a culvert placed with the add culvert tool,
// merging or relinking the segments and recomputing the sediment.
// Enabled once the extension object is started and the network analysed.
//
// The marker snaps onto the nearest culvert within 100 map units; a press of
// any button removes it by its removal code (REMCD): 1 merges the two pieces
// of the segment it split, 2 links the segments ending at it to the one
// starting there, 0 is refused. Each removal is one edit operation of the
// tool's edit session (with undo), undone and reported when it fails.

#include <cstdint>
#include <memory>
#include <optional>

#include "host/map/FeatureLayer.h"
#include "host/map/MxDocument.h"
#include "tools/RoadTool.h"

inline constexpr const char* kRmvCulvProgID = "Kestrune.clsRmvCulv";
inline constexpr const char* kRmvCulvCLSID = "{34DF6D21-4AAB-44D1-AB15-58326EC9EE0B}";

class clsRmvCulv final : public tools::RoadTool {
public:
    clsRmvCulv();

    void OnCreate(host::IApplication* hook) override;
    void OnClick() override;
    void OnMouseDown(int button, int shift, int x, int y) override;
    void OnMouseMove(int button, int shift, int x, int y) override;
    void Refresh(host::OleHandle hdc) override;
    [[nodiscard]] bool Deactivate() override;

    // Snaps the point in place onto the nearest culvert and draws the marker
    // there (drawing it twice at one place erases it). Nothing without a point.
    void DrawSymbol(std::optional<host::Point>& pPoint);

    // The snapped map point where the marker is shown; none before the first
    // mouse move and after a redraw.
    [[nodiscard]] const std::optional<host::Point>& CurrentPoint() const { return m_pPoint; }

private:
    // SED of the culvert lCulvID := DELPOT times the production draining to it;
    // the culvert is stored and added to the invalid area. Passes errors up.
    void RecalcSed(int32_t lCulvID, int32_t lSed, int32_t lSedProd, int32_t lDelPot,
                   host::IInvalidArea& pInvalidArea);

    host::MxDocumentPtr m_pDoc;

    // Set on activation, released on deactivation.
    host::FeatureLayerPtr m_pCulvLayer;

    std::optional<host::Point> m_pPoint;
};

#pragma once
// The add culvert tool: places a relief culvert on a road ditch, splitting the
// segment under it, rewiring the ditch network and recomputing the sediment.
// Enabled once the extension object is started and the network analysed.
//
// While the mouse moves the marker snaps onto the nearest road line within
// 100 map units; a press of any button puts a culvert there, as one edit
// operation of the edit session (with undo) that the tool keeps open from its
// activation to its deactivation. A press that fails is undone and reported.
// Without a sediment model the tool stays inert until it is chosen again.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/ISedimentModel.h"
#include "host/map/FeatureLayer.h"
#include "tools/RoadTool.h"

inline constexpr const char* kCrtCulvProgID = "Kestrune.clsCrtCulv";
inline constexpr const char* kCrtCulvCLSID = "{DA421CBB-4088-4C03-BC28-FA994D62F943}";

class clsCrtCulv final : public tools::RoadTool {
public:
    clsCrtCulv();

    void OnClick() override;
    void OnMouseDown(int button, int shift, int x, int y) override;
    void OnMouseMove(int button, int shift, int x, int y) override;
    void Refresh(host::OleHandle hdc) override;
    [[nodiscard]] bool Deactivate() override;

    // Snaps the point in place onto the nearest road line and draws the marker
    // there (drawing it twice at one place erases it). Nothing without a point.
    void DrawSymbol(std::optional<host::Point>& pPoint);

    // The snapped map point where the marker is shown; none before the first
    // mouse move and after a redraw.
    [[nodiscard]] const std::optional<host::Point>& CurrentPoint() const { return m_pPoint; }

private:
    [[nodiscard]] bool IsSetUp() const { return m_session.IsActive() && m_pSedModel; }

    // Set on activation, released on deactivation.
    host::FeatureLayerPtr m_pCulvLayer;
    std::vector<int32_t> m_lRoadFields;
    std::vector<int32_t> m_lCulvFields;
    std::shared_ptr<ISedimentModel> m_pSedModel;

    std::optional<host::Point> m_pPoint;
};

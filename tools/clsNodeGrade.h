#pragma once
// The node grade tool: steps the road grade up or down at the nodes.
// Enabled while the roads are set up and the flow network is not yet built.
//
// A not-XOR marker follows the mouse, snapped onto the nearest segment end
// within 100 map units. A left click adds 1 to the grade (the field the
// extension object's GradeName names) of every segment through the marker's
// point, those ending there and those passing through; any other button
// subtracts 1. Each click is one edit operation. Activation opens an edit
// session with undo (unless one is open); deactivation saves it.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tools/RoadTool.h"

inline constexpr const char* kNodeGradeProgID = "Kestrune.clsNodeGrade";
inline constexpr const char* kNodeGradeCLSID = "{5B54E91C-9690-4715-92C2-F65D7675941C}";

class clsNodeGrade final : public tools::RoadTool {
public:
    clsNodeGrade();

    void OnClick() override;
    void OnMouseDown(int button, int shift, int x, int y) override;
    void OnMouseMove(int button, int shift, int x, int y) override;
    // The right button lowers the grade: no context menu.
    [[nodiscard]] bool OnContextMenu(int, int) override { return true; }
    void Refresh(host::OleHandle hdc) override;
    [[nodiscard]] bool Deactivate() override;

    // While the marker is shown: snaps the point in place onto the nearest
    // segment end within 100 map units and draws the marker there (a second
    // drawing at the same place erases it). Nothing without a point. Shows
    // "error in draw symbol " and the description on an error.
    void DrawSymbol(std::optional<host::Point>& pPoint);

private:
    int32_t m_lGradeField = -1;  // position of the grade field; -1 when absent
    std::vector<host::FeaturePtr> m_pCandidates;
    // Whether the marker is on the screen and must be erased before it moves.
    bool m_bMarkerShown = true;
    std::optional<host::Point> m_pPoint;  // under the cursor, snapped onto a segment end when one is near
};

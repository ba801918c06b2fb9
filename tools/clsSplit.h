#pragma once
// The split tool: cuts a road segment in two at the clicked point.
// Enabled while the roads are set up and the flow network is not yet built.
//
// While the mouse moves, a not-XOR marker follows it, snapped onto the nearest
// road line within 100 map units. A click (any button) cuts the segment under
// the marker as one edit operation: the segment keeps its start and its
// identity, a new feature with a copy of its attributes takes the part after
// the point. A point at an end of the segment is not split (the cut would
// leave a piece of zero length). Activation opens an edit session with undo
// (unless one is open); deactivation saves it.

#include <memory>
#include <optional>

#include "tools/RoadTool.h"

inline constexpr const char* kSplitProgID = "Kestrune.clsSplit";
inline constexpr const char* kSplitCLSID = "{B7318240-D816-4DD7-81A0-8A359410CF75}";

class clsSplit final : public tools::RoadTool {
public:
    clsSplit();

    void OnClick() override;
    void OnMouseDown(int button, int shift, int x, int y) override;
    void OnMouseMove(int button, int shift, int x, int y) override;
    void Refresh(host::OleHandle hdc) override;
    [[nodiscard]] bool Deactivate() override;

    // Snaps the point in place onto the nearest road line within 100 map
    // units and draws the marker there (a second drawing at the same place
    // erases it). Nothing without a point. Shows "error in draw symbol " and
    // the description on an error.
    void DrawSymbol(std::optional<host::Point>& pPoint);

private:
    std::optional<host::Point> m_pPoint;  // under the cursor, snapped onto a road line when one is near
};

#pragma once
// The flip tool: reverses the flow direction of a road segment's ditch.
// Enabled while the roads are set up and the flow network is not yet built.
//
// Activation opens an edit session with undo on the road workspace (unless
// one is open); a left click reverses the line of the first segment meeting
// the 20 by 20 square around the click, as one edit operation, and keeps
// every attribute; deactivation saves the edit session.

#include <memory>
#include <optional>

#include "tools/RoadTool.h"

inline constexpr const char* kFlipProgID = "Kestrune.clsFlip";
inline constexpr const char* kFlipCLSID = "{4A9D9C52-1ADF-43C6-8F6B-043E3791B168}";

class clsFlip final : public tools::RoadTool {
public:
    clsFlip();

    void OnClick() override;
    void OnMouseDown(int button, int shift, int x, int y) override;
    [[nodiscard]] bool Deactivate() override;

private:
    std::optional<host::Point> m_pPoint;  // the map point of the last click
};

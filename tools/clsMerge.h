#pragma once
// The merge tool: joins two road segments into one.
// Enabled while the roads are set up and the flow network is not yet built.
//
// A not-XOR marker follows the mouse, snapped onto the nearest segment end
// within 100 map units. Pressing the left button collects the segments through
// the marker's point and highlights the first pair of them; while it is held,
// every press of another button highlights the next pair ((0, 1), (0, 2),
// (1, 2), ...); releasing it merges the pair into the first of the two (its
// attributes stay, its line becomes the union) and deletes the second, as one
// edit operation. Activation opens an edit session with undo (unless one is
// open); deactivation saves it.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/map/FeatureLayer.h"
#include "tools/RoadTool.h"

inline constexpr const char* kMergeProgID = "Kestrune.clsMerge";
inline constexpr const char* kMergeCLSID = "{5611A3B2-6446-4DA8-A074-4EDC13B015D8}";

class clsMerge final : public tools::RoadTool {
public:
    clsMerge();

    void OnClick() override;
    void OnMouseDown(int button, int shift, int x, int y) override;
    void OnMouseMove(int button, int shift, int x, int y) override;
    void OnMouseUp(int button, int shift, int x, int y) override;
    // The right button steps through the pairs: no context menu.
    [[nodiscard]] bool OnContextMenu(int, int) override { return true; }
    void Refresh(host::OleHandle hdc) override;
    [[nodiscard]] bool Deactivate() override;

    // Snaps the point in place onto the nearest segment end within 100 map
    // units and draws the marker there (a second drawing at the same place
    // erases it). Nothing without a point. Shows "error in draw symbol " and
    // the description on an error.
    void DrawSymbol(std::optional<host::Point>& pPoint);

    // The highlighted pair: positions in the candidates, both 0 when none is chosen.
    [[nodiscard]] int16_t FirstIndex() const { return m_iFirst; }
    [[nodiscard]] int16_t SecondIndex() const { return m_iSecond; }

private:
    // Moves the highlight to the next pair of distinct candidates.
    void AdvancePair();
    [[nodiscard]] const host::FeaturePtr& Candidate(int16_t index) const;

    host::SelectionSetPtr m_pRoadSelection;
    std::optional<host::Point> m_pPoint;  // under the cursor, snapped onto a segment end when one is near
    // The segments through the point of the last left press; none before the first.
    std::optional<std::vector<host::FeaturePtr>> m_pCandidates;
    int16_t m_iFirst = 0;
    int16_t m_iSecond = 0;
};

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
#include <string>
#include <vector>

#include "host/data/FeatureClass.h"
#include "host/data/Workspace.h"
#include "host/framework/ICommand.h"
#include "host/framework/ITool.h"
#include "host/map/FeatureLayer.h"
#include "host/map/FeatureSnapAgent.h"
#include "host/map/IScreenDisplay.h"
#include "host/map/InvalidArea.h"
#include "host/map/Symbol.h"

class clsExt;

inline constexpr const char* kMergeProgID = "Kestrune.clsMerge";
inline constexpr const char* kMergeCLSID = "{5611A3B2-6446-4DA8-A074-4EDC13B015D8}";

class clsMerge final : public host::ICommand, public host::ITool {
public:
    clsMerge();
    ~clsMerge() override;
    clsMerge(const clsMerge&) = delete;
    clsMerge& operator=(const clsMerge&) = delete;

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "Merge"; }
    [[nodiscard]] std::string Caption() override { return "Merge"; }
    [[nodiscard]] std::string Tooltip() override { return "Merge Two Road Segments"; }
    [[nodiscard]] std::string Message() override { return "Merge Two Road Segments"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return "MERGE"; }
    [[nodiscard]] std::string Category() override { return "Kestrune"; }
    void OnCreate(host::IApplication* hook) override;
    void OnClick() override;

    // --- host::ITool -------------------------------------------------------
    [[nodiscard]] host::MouseCursor Cursor() override { return host::MouseCursor::Named("EDITLINE"); }
    void OnMouseDown(int button, int shift, int x, int y) override;
    void OnMouseMove(int button, int shift, int x, int y) override;
    void OnMouseUp(int button, int shift, int x, int y) override;
    void OnDblClick() override;
    void OnKeyDown(int keyCode, int shift) override;
    void OnKeyUp(int keyCode, int shift) override;
    [[nodiscard]] bool OnContextMenu(int x, int y) override;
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

    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
    host::FeatureClassPtr m_pRoadClass;
    host::FeatureLayerPtr m_pRoadLayer;
    host::SelectionSetPtr m_pRoadSelection;
    host::WorkspacePtr m_pEditWorkspace;
    std::shared_ptr<host::InvalidArea> m_pInvalidArea;
    host::ScreenDisplayPtr m_pScreenDisplay;
    std::optional<host::Symbol> m_pSymbol;
    std::optional<host::Point> m_pPoint;  // under the cursor, snapped onto a segment end when one is near
    std::optional<host::FeatureSnapAgent> m_pSnapAgent;
    // The segments through the point of the last left press; none before the first.
    std::optional<std::vector<host::FeaturePtr>> m_pCandidates;
    int16_t m_iFirst = 0;
    int16_t m_iSecond = 0;
};

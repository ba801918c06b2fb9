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
#include <string>

#include "host/data/FeatureClass.h"
#include "host/data/Workspace.h"
#include "host/framework/ICommand.h"
#include "host/framework/ITool.h"
#include "host/map/FeatureSnapAgent.h"
#include "host/map/IScreenDisplay.h"
#include "host/map/InvalidArea.h"
#include "host/map/Symbol.h"

class clsExt;

inline constexpr const char* kSplitProgID = "Kestrune.clsSplit";
inline constexpr const char* kSplitCLSID = "{B7318240-D816-4DD7-81A0-8A359410CF75}";

class clsSplit final : public host::ICommand, public host::ITool {
public:
    clsSplit();
    ~clsSplit() override;
    clsSplit(const clsSplit&) = delete;
    clsSplit& operator=(const clsSplit&) = delete;

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "Split"; }
    [[nodiscard]] std::string Caption() override { return "Split"; }
    [[nodiscard]] std::string Tooltip() override { return "Split Segment At Point"; }
    [[nodiscard]] std::string Message() override { return "Split Segment At Point"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return "SPLIT"; }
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

    // Snaps the point in place onto the nearest road line within 100 map
    // units and draws the marker there (a second drawing at the same place
    // erases it). Nothing without a point. Shows "error in draw symbol " and
    // the description on an error.
    void DrawSymbol(std::optional<host::Point>& pPoint);

private:
    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
    host::FeatureClassPtr m_pRoadClass;
    host::WorkspacePtr m_pEditWorkspace;
    std::shared_ptr<host::InvalidArea> m_pInvalidArea;
    host::ScreenDisplayPtr m_pScreenDisplay;
    std::optional<host::Symbol> m_pSymbol;
    std::optional<host::Point> m_pPoint;  // under the cursor, snapped onto a road line when one is near
    std::optional<host::FeatureSnapAgent> m_pSnapAgent;
};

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
#include <string>

#include "host/data/Workspace.h"
#include "host/framework/ICommand.h"
#include "host/framework/ITool.h"
#include "host/map/FeatureLayer.h"
#include "host/map/FeatureSnapAgent.h"
#include "host/map/InvalidArea.h"
#include "host/map/MxDocument.h"
#include "host/map/Symbol.h"

class clsExt;

inline constexpr const char* kRmvCulvProgID = "Kestrune.clsRmvCulv";
inline constexpr const char* kRmvCulvCLSID = "{34DF6D21-4AAB-44D1-AB15-58326EC9EE0B}";

class clsRmvCulv final : public host::ICommand, public host::ITool {
public:
    clsRmvCulv();
    ~clsRmvCulv() override;
    clsRmvCulv(const clsRmvCulv&) = delete;
    clsRmvCulv& operator=(const clsRmvCulv&) = delete;

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "Remove Culvert"; }
    [[nodiscard]] std::string Caption() override { return "Remove Culvert"; }
    [[nodiscard]] std::string Tooltip() override { return "Removes Culverts placed with Create Culvert Tool"; }
    [[nodiscard]] std::string Message() override { return "Remove Culvert"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return "REMOVE"; }
    [[nodiscard]] std::string Category() override { return "Kestrune"; }
    void OnCreate(host::IApplication* hook) override;
    void OnClick() override;

    // --- host::ITool -------------------------------------------------------
    [[nodiscard]] host::MouseCursor Cursor() override { return host::MouseCursor::Default(); }
    void OnMouseDown(int button, int shift, int x, int y) override;
    void OnMouseMove(int button, int shift, int x, int y) override;
    void OnMouseUp(int button, int shift, int x, int y) override;
    void OnDblClick() override;
    void OnKeyDown(int keyCode, int shift) override;
    void OnKeyUp(int keyCode, int shift) override;
    [[nodiscard]] bool OnContextMenu(int x, int y) override;
    void Refresh(host::OleHandle hdc) override;
    [[nodiscard]] bool Deactivate() override;

    // Snaps the point in place onto the nearest culvert and draws the marker
    // there (drawing it twice at one place erases it). Nothing without a point.
    void DrawSymbol(std::optional<host::Point>& pPoint);

    // The snapped map point where the marker is shown; none before the first
    // mouse move and after a redraw.
    [[nodiscard]] const std::optional<host::Point>& CurrentPoint() const { return m_pPoint; }

private:
    [[nodiscard]] bool IsSetUp() const;
    // SED of the culvert lCulvID := DELPOT times the production draining to it;
    // the culvert is stored and added to the invalid area. Passes errors up.
    void RecalcSed(int32_t lCulvID, int32_t lSed, int32_t lSedProd, int32_t lDelPot,
                   host::IInvalidArea& pInvalidArea);

    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
    host::MxDocumentPtr m_pDoc;

    // Set on activation, released on deactivation.
    host::FeatureLayerPtr m_pRoadLayer;
    host::FeatureLayerPtr m_pCulvLayer;
    host::ScreenDisplayPtr m_pScreenDisplay;
    std::optional<host::Symbol> m_pMarkerSymbol;
    std::optional<host::FeatureSnapAgent> m_pSnapAgent;
    host::Workspace* m_pWorkspaceEdit = nullptr;  // the road workspace, while this tool edits it
    bool m_bStartedEditing = false;               // this tool opened the edit session (and saves it)
    std::unique_ptr<host::InvalidArea> m_pInvalidArea;

    std::optional<host::Point> m_pPoint;
};

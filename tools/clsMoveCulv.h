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
#include <string>
#include <vector>

#include "analysis/ISedimentModel.h"
#include "host/data/Workspace.h"
#include "host/framework/ICommand.h"
#include "host/framework/ITool.h"
#include "host/map/FeatureLayer.h"
#include "host/map/FeatureSnapAgent.h"
#include "host/map/InvalidArea.h"
#include "host/map/Symbol.h"

class clsExt;

inline constexpr const char* kMoveCulvProgID = "Kestrune.clsMoveCulv";
inline constexpr const char* kMoveCulvCLSID = "{A38196FE-B3A9-45A8-8936-6704E0DF221E}";

class clsMoveCulv final : public host::ICommand, public host::ITool {
public:
    clsMoveCulv();
    ~clsMoveCulv() override;
    clsMoveCulv(const clsMoveCulv&) = delete;
    clsMoveCulv& operator=(const clsMoveCulv&) = delete;

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "MoveCulv"; }
    [[nodiscard]] std::string Caption() override { return "MoveCulv"; }
    [[nodiscard]] std::string Tooltip() override { return "Move a Culvert Along the Road"; }
    [[nodiscard]] std::string Message() override { return "Move a Culvert to a New Location Along the Road"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return "MOVE"; }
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

    // Snaps the point in place, onto the nearest road line while dragging and
    // onto the nearest culvert otherwise, and draws the marker there (drawing
    // it twice at one place erases it). Nothing without a point.
    void DrawSymbol(std::optional<host::Point>& pPoint);

    [[nodiscard]] const std::optional<host::Point>& NewPoint() const { return m_pNewPoint; }
    [[nodiscard]] bool IsDragging() const { return m_bDragging; }

private:
    [[nodiscard]] bool IsSetUp() const;
    // SED of the culvert lCulvID := DELPOT times the production draining to it;
    // the culvert is stored and added to the invalid area. Passes errors up.
    void RecalcSed(int32_t lCulvID, int32_t lSed, int32_t lSedProd, int32_t lDelPot,
                   host::IInvalidArea& pInvalidArea);
    // The release: the move itself. operationOpen tells the caller whether an
    // edit operation is open when an error leaves it.
    void MoveCulvert(bool& operationOpen);

    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;

    // Set on activation, released on deactivation.
    host::FeatureLayerPtr m_pRoadLayer;
    host::FeatureLayerPtr m_pCulvLayer;
    std::vector<int32_t> m_lRoadFields;
    std::vector<int32_t> m_lCulvFields;
    std::shared_ptr<ISedimentModel> m_pSedModel;
    host::ScreenDisplayPtr m_pScreenDisplay;
    std::optional<host::Symbol> m_pMarkerSymbol;
    std::optional<host::FeatureSnapAgent> m_pCulvSnapAgent;
    std::optional<host::FeatureSnapAgent> m_pRoadSnapAgent;
    host::Workspace* m_pWorkspaceEdit = nullptr;  // the road workspace, while this tool edits it
    bool m_bStartedEditing = false;               // this tool opened the edit session (and saves it)
    std::unique_ptr<host::InvalidArea> m_pInvalidArea;

    // The marker's place, and at a release where the culvert goes.
    std::optional<host::Point> m_pNewPoint;
    // m_pNewPoint at the last press; kept after the release.
    std::optional<host::Point> m_pPressPoint;
    bool m_bDragging = false;
};

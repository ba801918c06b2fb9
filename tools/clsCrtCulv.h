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

inline constexpr const char* kCrtCulvProgID = "Kestrune.clsCrtCulv";
inline constexpr const char* kCrtCulvCLSID = "{DA421CBB-4088-4C03-BC28-FA994D62F943}";

class clsCrtCulv final : public host::ICommand, public host::ITool {
public:
    clsCrtCulv();
    ~clsCrtCulv() override;
    clsCrtCulv(const clsCrtCulv&) = delete;
    clsCrtCulv& operator=(const clsCrtCulv&) = delete;

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "AddCulv"; }
    [[nodiscard]] std::string Caption() override { return "AddCulv"; }
    [[nodiscard]] std::string Tooltip() override { return "Add A Culvert And Compute It's Sediment"; }
    [[nodiscard]] std::string Message() override { return "Add A Culvert And Calculate It's Sediment"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return "ADD"; }
    [[nodiscard]] std::string Category() override { return "Kestrune"; }
    void OnCreate(host::IApplication* hook) override;
    void OnClick() override;

    // --- host::ITool -------------------------------------------------------
    [[nodiscard]] host::MouseCursor Cursor() override { return host::MouseCursor::Named("DIGITIZE"); }
    void OnMouseDown(int button, int shift, int x, int y) override;
    void OnMouseMove(int button, int shift, int x, int y) override;
    void OnMouseUp(int button, int shift, int x, int y) override;
    void OnDblClick() override;
    void OnKeyDown(int keyCode, int shift) override;
    void OnKeyUp(int keyCode, int shift) override;
    [[nodiscard]] bool OnContextMenu(int x, int y) override;
    void Refresh(host::OleHandle hdc) override;
    [[nodiscard]] bool Deactivate() override;

    // Snaps the point in place onto the nearest road line and draws the marker
    // there (drawing it twice at one place erases it). Nothing without a point.
    void DrawSymbol(std::optional<host::Point>& pPoint);

    // The snapped map point where the marker is shown; none before the first
    // mouse move and after a redraw.
    [[nodiscard]] const std::optional<host::Point>& CurrentPoint() const { return m_pPoint; }

private:
    [[nodiscard]] bool IsSetUp() const;
    void ReleaseAll();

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
    std::optional<host::FeatureSnapAgent> m_pSnapAgent;
    host::Workspace* m_pWorkspaceEdit = nullptr;  // the road workspace, while this tool edits it
    bool m_bStartedEditing = false;               // this tool opened the edit session (and saves it)
    std::unique_ptr<host::InvalidArea> m_pInvalidArea;

    std::optional<host::Point> m_pPoint;
};

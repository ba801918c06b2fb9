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
#include <string>

#include "host/data/FeatureClass.h"
#include "host/data/Workspace.h"
#include "host/framework/ICommand.h"
#include "host/framework/ITool.h"
#include "host/map/IScreenDisplay.h"
#include "host/map/InvalidArea.h"

class clsExt;

inline constexpr const char* kFlipProgID = "Kestrune.clsFlip";
inline constexpr const char* kFlipCLSID = "{4A9D9C52-1ADF-43C6-8F6B-043E3791B168}";

class clsFlip final : public host::ICommand, public host::ITool {
public:
    clsFlip();
    ~clsFlip() override;
    clsFlip(const clsFlip&) = delete;
    clsFlip& operator=(const clsFlip&) = delete;

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "Flip"; }
    [[nodiscard]] std::string Caption() override { return "Flip"; }
    [[nodiscard]] std::string Tooltip() override { return "Flip Flow Direction Along Road Ditch"; }
    [[nodiscard]] std::string Message() override { return "Flip Flow Direction Along Road Ditch"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return "FLIP"; }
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

private:
    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
    host::ScreenDisplayPtr m_pScreenDisplay;
    host::FeatureClassPtr m_pRoadClass;
    host::WorkspacePtr m_pEditWorkspace;
    std::shared_ptr<host::InvalidArea> m_pInvalidArea;
    std::optional<host::Point> m_pPoint;  // the map point of the last click
};

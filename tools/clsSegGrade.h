#pragma once
// The segment grade tool: the user types the grade of single road segments.
// Enabled while the roads are set up and the flow network is not yet built.
//
// Activation opens an edit session with undo (unless one is open) and shows
// the floating grade form. A left click picks the first segment meeting the
// 20 by 20 square around the click, highlights it and shows its grade (the
// field the extension object's GradeName names) in the form; any other button
// writes the form's value, rounded to an integer (halves to even), into that
// segment as one edit operation. Text that is not a number is ignored. Stop
// hides the form and saves the edits; deactivation saves them and closes the
// form.

#include "host/framework/Signal.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/data/FeatureClass.h"
#include "host/data/Workspace.h"
#include "host/framework/ICommand.h"
#include "host/framework/ITool.h"
#include "host/map/FeatureLayer.h"
#include "host/map/IScreenDisplay.h"
#include "host/map/InvalidArea.h"
#include "tools/frmGradeField.h"

class clsExt;

inline constexpr const char* kSegGradeProgID = "Kestrune.clsSegGrade";
inline constexpr const char* kSegGradeCLSID = "{BDA75861-426E-435C-97CE-B0DD7BBE4B7B}";

class clsSegGrade final : public host::ICommand, public host::ITool {
public:
    clsSegGrade();
    ~clsSegGrade() override;
    clsSegGrade(const clsSegGrade&) = delete;
    clsSegGrade& operator=(const clsSegGrade&) = delete;

    // --- host::ICommand ----------------------------------------------------
    [[nodiscard]] bool Enabled() override;
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return "Grade"; }
    [[nodiscard]] std::string Caption() override { return "SegmentGrade"; }
    [[nodiscard]] std::string Tooltip() override { return "Manualy Adjust A Road Segment's Grade "; }
    [[nodiscard]] std::string Message() override { return "Adjust Road Grade"; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return "GRADE"; }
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

    // The extension object stops the analysis.
    void m_pExt_IsStopping();

    // The open grade form; null while the tool is inactive.
    [[nodiscard]] frmGradeField* GradeForm() const { return m_pFrm.get(); }
    // The segment whose grade the form shows; null when none.
    [[nodiscard]] const host::FeaturePtr& CurrentSegment() const { return m_pFeature; }

private:
    host::IApplication* m_pApp = nullptr;
    std::shared_ptr<clsExt> m_pExt;
    host::ScopedConnection m_stopConnection;
    host::FeatureClassPtr m_pRoadClass;
    host::FeatureLayerPtr m_pRoadLayer;
    host::WorkspacePtr m_pEditWorkspace;
    std::shared_ptr<host::InvalidArea> m_pInvalidArea;
    int32_t m_lGradeField = -1;           // position of the grade field; -1 when absent
    std::optional<host::Point> m_pPoint;  // the map point of the last left click
    host::ScreenDisplayPtr m_pScreenDisplay;
    std::unique_ptr<frmGradeField> m_pFrm;
    host::SelectionSetPtr m_pRoadSelection;
    host::FeaturePtr m_pFeature;  // the current segment
};

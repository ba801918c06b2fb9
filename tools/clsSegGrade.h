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

#include <cstdint>
#include <memory>
#include <optional>

#include "host/Signal.h"
#include "host/map/FeatureLayer.h"
#include "tools/RoadTool.h"
#include "tools/frmGradeField.h"

inline constexpr const char* kSegGradeProgID = "Kestrune.clsSegGrade";
inline constexpr const char* kSegGradeCLSID = "{BDA75861-426E-435C-97CE-B0DD7BBE4B7B}";

class clsSegGrade final : public tools::RoadTool {
public:
    clsSegGrade();

    void OnCreate(host::IApplication* hook) override;
    void OnClick() override;
    void OnMouseDown(int button, int shift, int x, int y) override;
    // The right button writes the grade: no context menu.
    [[nodiscard]] bool OnContextMenu(int, int) override { return true; }
    [[nodiscard]] bool Deactivate() override;

    // The extension object stops the analysis.
    void m_pExt_IsStopping();

    // The open grade form; null while the tool is inactive.
    [[nodiscard]] frmGradeField* GradeForm() const { return m_pFrm.get(); }
    // The segment whose grade the form shows; null when none.
    [[nodiscard]] const host::FeaturePtr& CurrentSegment() const { return m_pFeature; }

private:
    host::ScopedConnection m_stopConnection;
    int32_t m_lGradeField = -1;           // position of the grade field; -1 when absent
    std::optional<host::Point> m_pPoint;  // the map point of the last left click
    std::unique_ptr<frmGradeField> m_pFrm;
    host::SelectionSetPtr m_pRoadSelection;
    host::FeaturePtr m_pFeature;  // the current segment
};

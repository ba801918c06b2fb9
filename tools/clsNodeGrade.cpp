#include "tools/clsNodeGrade.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "network/Util.h"
#include "tools/ToolConstants.h"

clsNodeGrade::clsNodeGrade()
    : RoadTool({"NodeGrade", "NodeGrade", "Manualy Adjust Road Grade At Nodes", "Adjust Road Grade", "NODEGRADE",
                tools::kCategory},
               host::MouseCursor::Named("EDIT"), "clsNodeGrade", tools::ToolFamily::Editing) {}

void clsNodeGrade::OnClick() {
    try {
        m_session.Open(m_pApp, m_pExt.get());
        m_session.StartEditing({host::FeatureSnapAgent(m_session.RoadClass(), host::SnapHitType::Endpoint)});
        m_lGradeField = m_session.RoadClass()->FindField(m_pExt->GradeName());
    } catch (...) {
        ErrorHandling::ShowPlain("error in create flip cmd: ");
    }
}

void clsNodeGrade::DrawSymbol(std::optional<host::Point>& pPoint) {
    try {
        if (m_bMarkerShown && pPoint) m_session.DrawMarker(*pPoint);
    } catch (...) {
        ErrorHandling::ShowPlain("error in draw symbol ");
    }
}

void clsNodeGrade::OnMouseMove(int button, int, int x, int y) {
    if (button != 0) return;
    DrawSymbol(m_pPoint);  // erases the marker at its last place, when it is shown
    m_pPoint = m_session.ToMapPoint(x, y);
    m_bMarkerShown = true;
    DrawSymbol(m_pPoint);
}

// Any button: the left one raises the grade, the others lower it. Errors pass to the host.
void clsNodeGrade::OnMouseDown(int button, int, int, int) {
    if (!m_pPoint) return;
    const double step = button == host::kLeftButton ? 1.0 : -1.0;
    m_pCandidates = Util::FindAllFeaturesAtGeometry(m_session.RoadClass(), *m_pPoint);

    host::Workspace& ws = m_session.EditWorkspace();
    ws.StartEditOperation();
    if (m_lGradeField >= 0) {
        host::InvalidArea& area = m_session.InvalidArea();
        for (const host::FeaturePtr& segment : m_pCandidates) {
            if (!segment) continue;
            // A grade without a value stays without one.
            const host::Value grade = segment->GetValue(m_lGradeField);
            if (!grade.IsNull()) segment->PutValue(m_lGradeField, host::Value(grade.ToDouble() + step));
            segment->Store();
            area.Add(*segment);
        }
        m_session.Redraw();
    }
    ws.StopEditOperation();
}

// The host's redraw has painted over the marker: the next move draws without erasing.
void clsNodeGrade::Refresh(host::OleHandle) { m_bMarkerShown = false; }

bool clsNodeGrade::Deactivate() {
    DrawSymbol(m_pPoint);  // erases the marker, when it is shown
    m_pPoint.reset();
    m_session.Release();
    return true;
}

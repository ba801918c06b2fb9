#include "tools/clsSegGrade.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "network/Util.h"
#include "tools/ToolConstants.h"

namespace {
constexpr const char* kSource = "clsSegGrade";
}  // namespace

clsSegGrade::clsSegGrade()
    : RoadTool({"Grade", "SegmentGrade", "Manualy Adjust A Road Segment's Grade ", "Adjust Road Grade", "GRADE",
                tools::kCategory},
               host::MouseCursor::Default(), kSource, tools::ToolFamily::Editing) {}

void clsSegGrade::OnCreate(host::IApplication* hook) {
    RoadTool::OnCreate(hook);
    if (m_pExt) m_stopConnection = m_pExt->IsStopping.connect([this] { m_pExt_IsStopping(); });
}

void clsSegGrade::OnClick() {
    try {
        m_session.Open(m_pApp, m_pExt.get());
        m_session.StartEditing();
        m_pRoadSelection = m_session.RoadLayer()->FeatureSelection();
        m_lGradeField = m_session.RoadClass()->FindField(m_pExt->GradeName());

        if (m_pFrm) m_pFrm->Hide();
        m_pFrm = std::make_unique<frmGradeField>();
        m_pFrm->Show(false);
    } catch (...) {
        ErrorHandling::ShowPlain("error in create SegGrade cmd: ");
    }
}

void clsSegGrade::OnMouseDown(int button, int, int x, int y) {
    try {
        if (button == host::kLeftButton) {
            m_pPoint = m_session.ToMapPoint(x, y);
            m_pFeature = Util::FindFeatureNearPoint(m_session.RoadClass(), *m_pPoint, tools::kSearchDistance);
            if (!m_pFeature) return;
            const int16_t grade = m_pFeature->GetValue(m_lGradeField).ToInt16();

            host::SelectionSet& selection = Require(m_pRoadSelection, "The road selection");
            selection.Clear();
            selection.Add(m_pFeature->GetOID());
            m_session.RoadLayer()->SelectionChanged();
            m_session.InvalidArea().Add(*m_pFeature);
            m_session.Redraw();

            Require(m_pFrm, "The grade form").SetGradeValue(std::to_string(grade));
            return;
        }

        if (!m_pFeature) return;
        const std::optional<double> typed = host::ParseNumber(Require(m_pFrm, "The grade form").GradeValue());
        if (!typed) return;
        // Converted before the edit operation starts, so that a value out of
        // range leaves no operation open.
        const int16_t grade = host::CInt(*typed);

        host::Workspace& ws = m_session.EditWorkspace();
        ws.StartEditOperation();
        m_pFeature->PutValue(m_lGradeField, host::Value(static_cast<int32_t>(grade)));
        m_pFeature->Store();
        ws.StopEditOperation();

        Require(m_pRoadSelection, "The road selection").Clear();
        m_session.RoadLayer()->SelectionChanged();
        m_session.Display().Invalidate(nullptr, true, host::kAllScreenCaches);
        m_pFrm->SetGradeValue("");
    } catch (...) {
        ErrorHandling::ShowPlain("error ");
    }
}

bool clsSegGrade::Deactivate() {
    m_pPoint.reset();
    m_pFeature.reset();
    m_pRoadSelection.reset();
    m_session.Release();
    if (m_pFrm) m_pFrm->Hide();
    m_pFrm.reset();
    return true;
}

void clsSegGrade::m_pExt_IsStopping() {
    if (m_pFrm) m_pFrm->Hide();
    m_pFrm.reset();
    m_session.StopEditing();
}

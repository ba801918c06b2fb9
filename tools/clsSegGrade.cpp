#include "tools/clsSegGrade.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "network/Util.h"
#include "tools/Require.h"

namespace {

constexpr const char* kSource = "clsSegGrade";
// Half-width of the square searched around the click, in map units.
constexpr double kSearchDistance = 10.0;

template <class P>
decltype(auto) Require(const P& p, const char* what) {
    return tools::Require(p, kSource, what);
}

}  // namespace

clsSegGrade::clsSegGrade() = default;
clsSegGrade::~clsSegGrade() = default;

bool clsSegGrade::Enabled() {
    return m_pExt && m_pExt->IsStarted() && m_pExt->IsSetUp() && !m_pExt->HasTopology();
}

void clsSegGrade::OnCreate(host::IApplication* hook) {
    m_pApp = hook;
    m_pExt = clsExt::Find(hook);
    if (m_pExt) m_stopConnection = m_pExt->IsStopping.connect([this] { m_pExt_IsStopping(); });
}

void clsSegGrade::OnClick() {
    try {
        if (!m_pApp) host::Raise(host::err::ObjectNotSet, kSource, "The application is not set");
        const host::ActiveViewPtr view = Require(m_pApp->Document(), "The document").ActiveView();
        m_pScreenDisplay = Require(view, "The active view").ScreenDisplay();

        clsExt& ext = Require(m_pExt, "The extension object");
        m_pRoadLayer = ext.RoadLayer();
        m_pRoadClass = Require(m_pRoadLayer, "The road layer").FeatureClass();
        m_pRoadSelection = m_pRoadLayer->FeatureSelection();

        host::Workspace* ws = Require(m_pRoadClass, "The road feature class").GetWorkspace();
        if (!ws) host::Raise(host::err::ObjectNotSet, kSource, "The road feature class has no workspace");
        m_pEditWorkspace = ws->shared_from_this();
        if (!m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StartEditing(true);

        m_lGradeField = m_pRoadClass->FindField(ext.GradeName());

        if (m_pFrm) m_pFrm->Hide();
        m_pFrm = std::make_unique<frmGradeField>();
        m_pFrm->Show(false);

        m_pInvalidArea = std::make_shared<host::InvalidArea>(m_pScreenDisplay);
    } catch (...) {
        ErrorHandling::ShowPlain("error in create SegGrade cmd: ");
    }
}

void clsSegGrade::OnMouseDown(int button, int, int x, int y) {
    try {
        if (button == host::kLeftButton) {
            m_pPoint = Require(m_pScreenDisplay, "The screen display").Transformation().ToMapPoint(x, y);
            m_pFeature = Util::FindFeatureNearPoint(m_pRoadClass, *m_pPoint, kSearchDistance);
            if (!m_pFeature) return;
            const int16_t grade = m_pFeature->GetValue(m_lGradeField).ToInt16();

            host::SelectionSet& selection = Require(m_pRoadSelection, "The road selection");
            selection.Clear();
            selection.Add(m_pFeature->GetOID());
            m_pRoadLayer->SelectionChanged();
            host::InvalidArea& area = Require(m_pInvalidArea, "The invalid area");
            area.Add(*m_pFeature);
            area.Invalidate(host::kAllScreenCaches);

            Require(m_pFrm, "The grade form").SetGradeValue(std::to_string(grade));
            return;
        }

        if (!m_pFeature) return;
        const std::optional<double> typed = host::ParseNumber(Require(m_pFrm, "The grade form").GradeValue());
        if (!typed) return;
        // Converted before the edit operation starts, so that a value out of
        // range leaves no operation open.
        const int16_t grade = host::CInt(*typed);

        host::Workspace& ws = Require(m_pEditWorkspace, "The road workspace");
        ws.StartEditOperation();
        m_pFeature->PutValue(m_lGradeField, host::Value(static_cast<int32_t>(grade)));
        m_pFeature->Store();
        ws.StopEditOperation();

        Require(m_pRoadSelection, "The road selection").Clear();
        m_pRoadLayer->SelectionChanged();
        Require(m_pScreenDisplay, "The screen display").Invalidate(nullptr, true, host::kAllScreenCaches);
        m_pFrm->SetGradeValue("");
    } catch (...) {
        ErrorHandling::ShowPlain("error ");
    }
}

void clsSegGrade::OnMouseMove(int, int, int, int) {}
void clsSegGrade::OnMouseUp(int, int, int, int) {}
void clsSegGrade::OnDblClick() {}
void clsSegGrade::OnKeyDown(int, int) {}
void clsSegGrade::OnKeyUp(int, int) {}

// The right button writes the grade: no context menu.
bool clsSegGrade::OnContextMenu(int, int) { return true; }

void clsSegGrade::Refresh(host::OleHandle) {}

bool clsSegGrade::Deactivate() {
    m_pPoint.reset();
    m_pScreenDisplay.reset();
    m_pFeature.reset();
    m_pRoadSelection.reset();
    m_pRoadClass.reset();
    // The session may have been ended meanwhile (Stop saves it).
    if (m_pEditWorkspace && m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StopEditing(true);
    m_pEditWorkspace.reset();
    if (m_pFrm) m_pFrm->Hide();
    m_pFrm.reset();
    return true;
}

void clsSegGrade::m_pExt_IsStopping() {
    if (m_pFrm) m_pFrm->Hide();
    m_pFrm.reset();
    if (m_pEditWorkspace && m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StopEditing(true);
}

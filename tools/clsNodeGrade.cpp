#include "tools/clsNodeGrade.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "network/Util.h"
#include "tools/Require.h"

namespace {

constexpr const char* kSource = "clsNodeGrade";
constexpr double kSnapTolerance = 100.0;  // map units

template <class P>
decltype(auto) Require(const P& p, const char* what) {
    return tools::Require(p, kSource, what);
}

}  // namespace

clsNodeGrade::clsNodeGrade() = default;
clsNodeGrade::~clsNodeGrade() = default;

bool clsNodeGrade::Enabled() {
    return m_pExt && m_pExt->IsStarted() && m_pExt->IsSetUp() && !m_pExt->HasTopology();
}

void clsNodeGrade::OnCreate(host::IApplication* hook) {
    m_pApp = hook;
    m_pExt = clsExt::Find(hook);
}

void clsNodeGrade::OnClick() {
    try {
        if (!m_pApp) host::Raise(host::err::ObjectNotSet, kSource, "The application is not set");
        const host::ActiveViewPtr view = Require(m_pApp->Document(), "The document").ActiveView();
        m_pScreenDisplay = Require(view, "The active view").ScreenDisplay();

        clsExt& ext = Require(m_pExt, "The extension object");
        m_pRoadClass = Require(ext.RoadLayer(), "The road layer").FeatureClass();

        m_pSnapAgent = host::FeatureSnapAgent(
            Require(m_pRoadClass, "The road feature class").shared_from_this(), host::SnapHitType::Endpoint);
        m_pSymbol = host::Symbol::Marker(host::RgbColor{0, 0, 0}, 8.0, host::RasterOp::NotXOrPen);

        host::Workspace* ws = m_pRoadClass->GetWorkspace();
        if (!ws) host::Raise(host::err::ObjectNotSet, kSource, "The road feature class has no workspace");
        m_pEditWorkspace = ws->shared_from_this();
        if (!m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StartEditing(true);

        m_lGradeField = m_pRoadClass->FindField(ext.GradeName());
        m_pInvalidArea = std::make_shared<host::InvalidArea>(m_pScreenDisplay);
    } catch (...) {
        ErrorHandling::ShowPlain("error in create flip cmd: ");
    }
}

void clsNodeGrade::DrawSymbol(std::optional<host::Point>& pPoint) {
    try {
        if (!m_bMarkerShown || !pPoint) return;
        host::IScreenDisplay& display = Require(m_pScreenDisplay, "The screen display");
        display.StartDrawing(display.hDC(), host::kNoScreenCache);
        display.SetSymbol(Require(m_pSymbol, "The marker symbol"));
        (void)Require(m_pSnapAgent, "The snap agent").Snap(*pPoint, kSnapTolerance);
        display.DrawPoint(*pPoint);
        display.FinishDrawing();
    } catch (...) {
        ErrorHandling::ShowPlain("error in draw symbol ");
    }
}

void clsNodeGrade::OnMouseMove(int button, int, int x, int y) {
    if (button != 0) return;
    DrawSymbol(m_pPoint);  // erases the marker at its last place, when it is shown
    m_pPoint = Require(m_pScreenDisplay, "The screen display").Transformation().ToMapPoint(x, y);
    m_bMarkerShown = true;
    DrawSymbol(m_pPoint);
}

// Any button: the left one raises the grade, the others lower it. Errors pass to the host.
void clsNodeGrade::OnMouseDown(int button, int, int, int) {
    if (!m_pPoint) return;
    const double step = button == host::kLeftButton ? 1.0 : -1.0;
    m_pCandidates = Util::FindAllFeaturesAtGeometry(m_pRoadClass, *m_pPoint);

    host::Workspace& ws = Require(m_pEditWorkspace, "The road workspace");
    ws.StartEditOperation();
    if (m_lGradeField >= 0) {
        host::InvalidArea& area = Require(m_pInvalidArea, "The invalid area");
        for (const host::FeaturePtr& segment : m_pCandidates) {
            if (!segment) continue;
            // A grade without a value stays without one.
            const host::Value grade = segment->GetValue(m_lGradeField);
            if (!grade.IsNull()) segment->PutValue(m_lGradeField, host::Value(grade.ToDouble() + step));
            segment->Store();
            area.Add(*segment);
        }
        area.Invalidate(host::kAllScreenCaches);
    }
    ws.StopEditOperation();
}

void clsNodeGrade::OnMouseUp(int, int, int, int) {}
void clsNodeGrade::OnDblClick() {}
void clsNodeGrade::OnKeyDown(int, int) {}
void clsNodeGrade::OnKeyUp(int, int) {}

// The right button lowers the grade: no context menu.
bool clsNodeGrade::OnContextMenu(int, int) { return true; }

// The host's redraw has painted over the marker: the next move draws without erasing.
void clsNodeGrade::Refresh(host::OleHandle) { m_bMarkerShown = false; }

bool clsNodeGrade::Deactivate() {
    DrawSymbol(m_pPoint);  // erases the marker, when it is shown
    m_pPoint.reset();
    m_pScreenDisplay.reset();
    m_pSymbol.reset();
    // The session may have been ended meanwhile (Stop saves it).
    if (m_pEditWorkspace && m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StopEditing(true);
    m_pEditWorkspace.reset();
    return true;
}

#include "tools/clsSplit.h"

#include <array>

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"
#include "tools/Require.h"

namespace {

constexpr const char* kSource = "clsSplit";
constexpr double kSnapTolerance = 100.0;  // map units
constexpr const char* kAtAnEndMessage =
    "The point is at an end of the segment: there is nothing to split there.\n"
    "Click inside the segment to split it.";

template <class P>
decltype(auto) Require(const P& p, const char* what) {
    return tools::Require(p, kSource, what);
}

}  // namespace

clsSplit::clsSplit() = default;
clsSplit::~clsSplit() = default;

bool clsSplit::Enabled() {
    return m_pExt && m_pExt->IsStarted() && m_pExt->IsSetUp() && !m_pExt->HasTopology();
}

void clsSplit::OnCreate(host::IApplication* hook) {
    m_pApp = hook;
    m_pExt = clsExt::Find(hook);
}

void clsSplit::OnClick() {
    try {
        if (!m_pApp) host::Raise(host::err::ObjectNotSet, kSource, "The application is not set");
        const host::ActiveViewPtr view = Require(m_pApp->Document(), "The document").ActiveView();
        m_pScreenDisplay = Require(view, "The active view").ScreenDisplay();

        const host::FeatureLayerPtr roadLayer = Require(m_pExt, "The extension object").RoadLayer();
        m_pRoadClass = Require(roadLayer, "The road layer").FeatureClass();

        m_pSnapAgent = Util::CreateFeatureSnapAgent(m_pRoadClass);
        m_pSymbol = host::Symbol::Marker(host::RgbColor{0, 0, 0}, 8.0, host::RasterOp::NotXOrPen);

        host::Workspace* ws = Require(m_pRoadClass, "The road feature class").GetWorkspace();
        if (!ws) host::Raise(host::err::ObjectNotSet, kSource, "The road feature class has no workspace");
        m_pEditWorkspace = ws->shared_from_this();
        if (!m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StartEditing(true);

        m_pInvalidArea = std::make_shared<host::InvalidArea>(m_pScreenDisplay);
    } catch (...) {
        ErrorHandling::ShowPlain("error in create flip cmd: ");
    }
}

void clsSplit::DrawSymbol(std::optional<host::Point>& pPoint) {
    try {
        if (!pPoint) return;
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

void clsSplit::OnMouseMove(int, int, int x, int y) {
    DrawSymbol(m_pPoint);  // erases the marker at its last place
    m_pPoint = Require(m_pScreenDisplay, "The screen display").Transformation().ToMapPoint(x, y);
    DrawSymbol(m_pPoint);
}

// Any button. Errors pass to the host.
void clsSplit::OnMouseDown(int, int, int, int) {
    if (!m_pPoint) return;
    const host::FeaturePtr segment = Util::FindFeatureAtGeometry(m_pRoadClass, *m_pPoint);
    if (!segment) return;

    const host::Geometry shape = segment->Shape();
    const auto* line = std::get_if<host::Polyline>(&shape);
    if (!line) host::Raise(host::err::WrongGeometryType, kSource, "The road segment is not a line");
    std::array<host::Polyline, 2> parts;
    Util::SplitCurveAtPoint(*line, *m_pPoint, parts);

    // A point at an end of the segment would leave a piece of zero length:
    // such a click splits nothing, makes no edit operation and says why.
    const double tolerance = m_pRoadClass->XYTolerance();
    for (const host::Polyline& part : parts) {
        if (part.IsEmpty() || part.Length() <= tolerance) {
            host::MsgBox(kAtAnEndMessage);
            return;
        }
    }

    host::Workspace& ws = Require(m_pEditWorkspace, "The road workspace");
    host::InvalidArea& area = Require(m_pInvalidArea, "The invalid area");
    ws.StartEditOperation();
    const host::FeaturePtr downstream = m_pRoadClass->CreateFeature();
    Util::CopyAttributes(segment, downstream);
    segment->SetShape(parts[0]);
    downstream->SetShape(parts[1]);
    segment->Store();
    downstream->Store();
    area.Add(*segment);
    area.Add(*downstream);
    ws.StopEditOperation();
    area.Invalidate(host::kAllScreenCaches);
}

void clsSplit::OnMouseUp(int, int, int, int) {}
void clsSplit::OnDblClick() {}
void clsSplit::OnKeyDown(int, int) {}
void clsSplit::OnKeyUp(int, int) {}
bool clsSplit::OnContextMenu(int, int) { return false; }

// The host's redraw has painted over the marker.
void clsSplit::Refresh(host::OleHandle) { m_pPoint.reset(); }

bool clsSplit::Deactivate() {
    DrawSymbol(m_pPoint);  // erases the marker
    m_pPoint.reset();
    m_pScreenDisplay.reset();
    m_pSymbol.reset();
    // The session may have been ended meanwhile (Stop saves it).
    if (m_pEditWorkspace && m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StopEditing(true);
    m_pEditWorkspace.reset();
    m_pInvalidArea.reset();
    return true;
}

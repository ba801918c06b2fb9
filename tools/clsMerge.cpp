#include "tools/clsMerge.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"
#include "tools/Require.h"

namespace {

constexpr const char* kSource = "clsMerge";
constexpr double kSnapTolerance = 100.0;  // map units

template <class P>
decltype(auto) Require(const P& p, const char* what) {
    return tools::Require(p, kSource, what);
}

}  // namespace

clsMerge::clsMerge() = default;
clsMerge::~clsMerge() = default;

bool clsMerge::Enabled() {
    return m_pExt && m_pExt->IsStarted() && m_pExt->IsSetUp() && !m_pExt->HasTopology();
}

void clsMerge::OnCreate(host::IApplication* hook) {
    m_pApp = hook;
    m_pExt = clsExt::Find(hook);
}

void clsMerge::OnClick() {
    try {
        if (!m_pApp) host::Raise(host::err::ObjectNotSet, kSource, "The application is not set");
        const host::ActiveViewPtr view = Require(m_pApp->Document(), "The document").ActiveView();
        m_pScreenDisplay = Require(view, "The active view").ScreenDisplay();

        m_pRoadLayer = Require(m_pExt, "The extension object").RoadLayer();
        m_pRoadClass = Require(m_pRoadLayer, "The road layer").FeatureClass();

        m_pSnapAgent = host::FeatureSnapAgent(
            Require(m_pRoadClass, "The road feature class").shared_from_this(), host::SnapHitType::Endpoint);
        m_pSymbol = host::Symbol::Marker(host::RgbColor{0, 0, 0}, 8.0, host::RasterOp::NotXOrPen);

        host::Workspace* ws = m_pRoadClass->GetWorkspace();
        if (!ws) host::Raise(host::err::ObjectNotSet, kSource, "The road feature class has no workspace");
        m_pEditWorkspace = ws->shared_from_this();
        if (!m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StartEditing(true);

        m_pRoadSelection = m_pRoadLayer->FeatureSelection();
        m_pInvalidArea = std::make_shared<host::InvalidArea>(m_pScreenDisplay);
    } catch (...) {
        ErrorHandling::ShowPlain("error in create flip cmd: ");
    }
}

void clsMerge::DrawSymbol(std::optional<host::Point>& pPoint) {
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

void clsMerge::OnMouseMove(int button, int, int x, int y) {
    if (button != 0) return;
    DrawSymbol(m_pPoint);  // erases the marker at its last place
    m_pPoint = Require(m_pScreenDisplay, "The screen display").Transformation().ToMapPoint(x, y);
    DrawSymbol(m_pPoint);
}

const host::FeaturePtr& clsMerge::Candidate(int16_t index) const {
    if (!m_pCandidates || index < 0 || static_cast<size_t>(index) >= m_pCandidates->size())
        host::Raise(host::err::SubscriptOutOfRange, kSource, "Subscript out of range");
    return (*m_pCandidates)[static_cast<size_t>(index)];
}

void clsMerge::AdvancePair() {
    const auto ub = static_cast<int16_t>(Require(m_pCandidates, "The candidates").size() - 1);
    constexpr int16_t lb = 0;
    ++m_iSecond;
    if (m_iSecond > ub) {
        ++m_iFirst;
        if (m_iFirst == ub) m_iFirst = lb;
        m_iSecond = static_cast<int16_t>(m_iFirst + 1);
    }
    const host::FeaturePtr& first = Candidate(m_iFirst);
    const host::FeaturePtr& second = Candidate(m_iSecond);
    host::SelectionSet& selection = Require(m_pRoadSelection, "The road selection");
    selection.Clear();
    selection.Add(Require(first, "The candidate").GetOID());
    selection.Add(Require(second, "The candidate").GetOID());
    if (m_pRoadLayer) m_pRoadLayer->SelectionChanged();
    host::InvalidArea& area = Require(m_pInvalidArea, "The invalid area");
    area.Add(*first);
    area.Add(*second);
    area.Invalidate(host::kAllScreenCaches);
}

void clsMerge::OnMouseDown(int button, int, int, int) {
    if (button == host::kLeftButton) {
        // Errors of the left button pass to the host.
        if (!m_pPoint) return;
        m_pCandidates = Util::FindAllFeaturesAtGeometry(m_pRoadClass, *m_pPoint);
        Require(m_pRoadSelection, "The road selection").Clear();
        if (m_pRoadLayer) m_pRoadLayer->SelectionChanged();
        if (!m_pCandidates->empty() && m_pCandidates->front() && m_pCandidates->size() >= 2) AdvancePair();
        return;
    }
    try {
        // Before any left press there is no candidate list to step through.
        if (!m_pCandidates) host::Raise(host::err::SubscriptOutOfRange, kSource, "Subscript out of range");
        if (m_pCandidates->size() >= 3) AdvancePair();
    } catch (const host::HostError& e) {
        host::MsgBox(e.Description);
    } catch (const std::exception& e) {
        host::MsgBox(e.what());
    }
}

// Errors pass to the host.
void clsMerge::OnMouseUp(int button, int, int, int) {
    if (button != host::kLeftButton) return;
    if (m_pCandidates) {
        const auto count = static_cast<int16_t>(m_pCandidates->size());
        const bool valid = m_iFirst >= 0 && m_iFirst < count && m_iSecond >= 0 && m_iSecond < count &&
                           m_iFirst != m_iSecond && Candidate(m_iFirst) && Candidate(m_iSecond);
        if (valid) {
            host::Workspace& ws = Require(m_pEditWorkspace, "The road workspace");
            ws.StartEditOperation();
            const host::FeaturePtr a = Candidate(m_iFirst);
            const host::FeaturePtr b = Candidate(m_iSecond);
            a->SetShape(Util::UnionAsPolyline(a->Shape(), b->Shape(), m_pRoadClass->XYTolerance()));
            a->Store();
            b->Delete();
            host::InvalidArea& area = Require(m_pInvalidArea, "The invalid area");
            area.Add(*a);
            ws.StopEditOperation();
            area.Invalidate(host::kAllScreenCaches);
        }
    }
    m_iFirst = 0;
    m_iSecond = 0;
}

void clsMerge::OnDblClick() {}
void clsMerge::OnKeyDown(int, int) {}
void clsMerge::OnKeyUp(int, int) {}

// The right button steps through the pairs: no context menu.
bool clsMerge::OnContextMenu(int, int) { return true; }

// The host's redraw has painted over the marker.
void clsMerge::Refresh(host::OleHandle) { m_pPoint.reset(); }

bool clsMerge::Deactivate() {
    DrawSymbol(m_pPoint);  // erases the marker
    m_pPoint.reset();
    m_pScreenDisplay.reset();
    m_pSymbol.reset();
    if (m_pRoadSelection) m_pRoadSelection->Clear();
    if (m_pRoadLayer) m_pRoadLayer->SelectionChanged();
    // The session may have been ended meanwhile (Stop saves it).
    if (m_pEditWorkspace && m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StopEditing(true);
    m_pEditWorkspace.reset();
    if (m_pInvalidArea) m_pInvalidArea->Invalidate(host::kAllScreenCaches);
    m_pRoadSelection.reset();
    m_pInvalidArea.reset();
    return true;
}

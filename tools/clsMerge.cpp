#include "tools/clsMerge.h"

#include "core/ErrorHandling.h"
#include "host/Errors.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"
#include "tools/ToolConstants.h"

namespace {
constexpr const char* kSource = "clsMerge";
}  // namespace

clsMerge::clsMerge()
    : RoadTool({"Merge", "Merge", "Merge Two Road Segments", "Merge Two Road Segments", "MERGE", tools::kCategory},
               host::MouseCursor::Named("EDITLINE"), kSource, tools::ToolFamily::Editing) {}

void clsMerge::OnClick() {
    try {
        m_session.Open(m_pApp, m_pExt.get());
        m_session.StartEditing({host::FeatureSnapAgent(m_session.RoadClass(), host::SnapHitType::Endpoint)});
        m_pRoadSelection = m_session.RoadLayer()->FeatureSelection();
    } catch (...) {
        ErrorHandling::ShowPlain("error in create flip cmd: ");
    }
}

void clsMerge::DrawSymbol(std::optional<host::Point>& pPoint) {
    try {
        if (pPoint) m_session.DrawMarker(*pPoint);
    } catch (...) {
        ErrorHandling::ShowPlain("error in draw symbol ");
    }
}

void clsMerge::OnMouseMove(int button, int, int x, int y) {
    if (button != 0) return;
    DrawSymbol(m_pPoint);  // erases the marker at its last place
    m_pPoint = m_session.ToMapPoint(x, y);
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
    m_session.RoadLayer()->SelectionChanged();
    host::InvalidArea& area = m_session.InvalidArea();
    area.Add(*first);
    area.Add(*second);
    m_session.Redraw();
}

void clsMerge::OnMouseDown(int button, int, int, int) {
    if (button == host::kLeftButton) {
        // Errors of the left button pass to the host.
        if (!m_pPoint) return;
        m_pCandidates = Util::FindAllFeaturesAtGeometry(m_session.RoadClass(), *m_pPoint);
        Require(m_pRoadSelection, "The road selection").Clear();
        m_session.RoadLayer()->SelectionChanged();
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
            host::Workspace& ws = m_session.EditWorkspace();
            ws.StartEditOperation();
            const host::FeaturePtr a = Candidate(m_iFirst);
            const host::FeaturePtr b = Candidate(m_iSecond);
            a->SetShape(Util::UnionAsPolyline(a->Shape(), b->Shape(), m_session.RoadClass()->XYTolerance()));
            a->Store();
            b->Delete();
            m_session.InvalidArea().Add(*a);
            ws.StopEditOperation();
            m_session.Redraw();
        }
    }
    m_iFirst = 0;
    m_iSecond = 0;
}

// The host's redraw has painted over the marker.
void clsMerge::Refresh(host::OleHandle) { m_pPoint.reset(); }

bool clsMerge::Deactivate() {
    DrawSymbol(m_pPoint);  // erases the marker
    m_pPoint.reset();
    if (m_pRoadSelection) {
        m_pRoadSelection->Clear();
        m_session.RoadLayer()->SelectionChanged();
    }
    if (m_session.IsActive()) m_session.Redraw();
    m_session.Release();
    m_pRoadSelection.reset();
    return true;
}

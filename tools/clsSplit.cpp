#include "tools/clsSplit.h"

#include <array>

#include "core/ErrorHandling.h"
#include "host/Errors.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"
#include "tools/ToolConstants.h"

namespace {

constexpr const char* kSource = "clsSplit";
constexpr const char* kAtAnEndMessage =
    "The point is at an end of the segment: there is nothing to split there.\n"
    "Click inside the segment to split it.";

}  // namespace

clsSplit::clsSplit()
    : RoadTool({"Split", "Split", "Split Segment At Point", "Split Segment At Point", "SPLIT", tools::kCategory},
               host::MouseCursor::Named("EDITLINE"), kSource, tools::ToolFamily::Editing) {}

void clsSplit::OnClick() {
    try {
        m_session.Open(m_pApp, m_pExt.get());
        m_session.StartEditing({Util::CreateFeatureSnapAgent(m_session.RoadClass())});
    } catch (...) {
        ErrorHandling::ShowPlain("error in create flip cmd: ");
    }
}

void clsSplit::DrawSymbol(std::optional<host::Point>& pPoint) {
    try {
        if (pPoint) m_session.DrawMarker(*pPoint);
    } catch (...) {
        ErrorHandling::ShowPlain("error in draw symbol ");
    }
}

void clsSplit::OnMouseMove(int, int, int x, int y) {
    DrawSymbol(m_pPoint);  // erases the marker at its last place
    m_pPoint = m_session.ToMapPoint(x, y);
    DrawSymbol(m_pPoint);
}

// Any button. Errors pass to the host.
void clsSplit::OnMouseDown(int, int, int, int) {
    if (!m_pPoint) return;
    const host::FeatureClassPtr& roads = m_session.RoadClass();
    const host::FeaturePtr segment = Util::FindFeatureAtGeometry(roads, *m_pPoint);
    if (!segment) return;

    const host::Geometry shape = segment->Shape();
    const auto* line = std::get_if<host::Polyline>(&shape);
    if (!line) host::Raise(host::err::WrongGeometryType, kSource, "The road segment is not a line");
    std::array<host::Polyline, 2> parts;
    Util::SplitCurveAtPoint(*line, *m_pPoint, parts);

    // A point at an end of the segment would leave a piece of zero length:
    // such a click splits nothing, makes no edit operation and says why.
    const double tolerance = roads->XYTolerance();
    for (const host::Polyline& part : parts) {
        if (part.IsEmpty() || part.Length() <= tolerance) {
            host::MsgBox(kAtAnEndMessage);
            return;
        }
    }

    host::Workspace& ws = m_session.EditWorkspace();
    host::InvalidArea& area = m_session.InvalidArea();
    ws.StartEditOperation();
    const host::FeaturePtr downstream = roads->CreateFeature();
    Util::CopyAttributes(segment, downstream);
    segment->SetShape(parts[0]);
    downstream->SetShape(parts[1]);
    segment->Store();
    downstream->Store();
    area.Add(*segment);
    area.Add(*downstream);
    ws.StopEditOperation();
    m_session.Redraw();
}

// The host's redraw has painted over the marker.
void clsSplit::Refresh(host::OleHandle) { m_pPoint.reset(); }

bool clsSplit::Deactivate() {
    DrawSymbol(m_pPoint);  // erases the marker
    m_pPoint.reset();
    m_session.Release();
    return true;
}

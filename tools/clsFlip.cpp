#include "tools/clsFlip.h"

#include "core/ErrorHandling.h"
#include "host/Errors.h"
#include "network/Util.h"
#include "tools/ToolConstants.h"

namespace {
constexpr const char* kSource = "clsFlip";
}  // namespace

clsFlip::clsFlip()
    : RoadTool({"Flip", "Flip", "Flip Flow Direction Along Road Ditch", "Flip Flow Direction Along Road Ditch", "FLIP",
                tools::kCategory},
               host::MouseCursor::Default(), kSource, tools::ToolFamily::Editing) {}

void clsFlip::OnClick() {
    try {
        m_session.Open(m_pApp, m_pExt.get());
        m_session.StartEditing();
    } catch (...) {
        ErrorHandling::ShowPlain("error in create flip cmd: ");
    }
}

// Errors pass to the host.
void clsFlip::OnMouseDown(int button, int, int x, int y) {
    if (button != host::kLeftButton) return;
    m_pPoint = m_session.ToMapPoint(x, y);

    const host::FeaturePtr segment =
        Util::FindFeatureNearPoint(m_session.RoadClass(), *m_pPoint, tools::kSearchDistance);
    if (!segment) return;

    host::Workspace& ws = m_session.EditWorkspace();
    ws.StartEditOperation();
    const host::Geometry shape = segment->Shape();
    const auto* line = std::get_if<host::Polyline>(&shape);
    if (!line) host::Raise(host::err::WrongGeometryType, kSource, "The road segment is not a line");
    host::Polyline reversed = *line;
    reversed.ReverseOrientation();
    segment->SetShape(reversed);
    segment->Store();
    ws.StopEditOperation();

    m_session.InvalidArea().Add(*segment);
    m_session.Redraw();
}

bool clsFlip::Deactivate() {
    m_pPoint.reset();
    m_session.Release();
    return true;
}

#include "tools/clsFlip.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "network/Util.h"

namespace {

constexpr const char* kSource = "clsFlip";
// Half-width of the square searched around the click, in map units.
constexpr double kSearchDistance = 10.0;

template <class T>
T& Require(const std::shared_ptr<T>& p, const char* what) {
    if (!p) host::Raise(host::err::ObjectNotSet, kSource, std::string(what) + " is not set");
    return *p;
}

}  // namespace

clsFlip::clsFlip() = default;
clsFlip::~clsFlip() = default;

bool clsFlip::Enabled() {
    return m_pExt && m_pExt->IsStarted() && m_pExt->IsSetUp() && !m_pExt->HasTopology();
}

void clsFlip::OnCreate(host::IApplication* hook) {
    m_pApp = hook;
    m_pExt = clsExt::Find(hook);
}

void clsFlip::OnClick() {
    try {
        if (!m_pApp) host::Raise(host::err::ObjectNotSet, kSource, "The application is not set");
        const host::ActiveViewPtr view = Require(m_pApp->Document(), "The document").ActiveView();
        m_pScreenDisplay = Require(view, "The active view").ScreenDisplay();

        const host::FeatureLayerPtr roadLayer = Require(m_pExt, "The extension object").RoadLayer();
        m_pRoadClass = Require(roadLayer, "The road layer").FeatureClass();

        host::Workspace* ws = Require(m_pRoadClass, "The road feature class").GetWorkspace();
        if (!ws) host::Raise(host::err::ObjectNotSet, kSource, "The road feature class has no workspace");
        m_pEditWorkspace = ws->shared_from_this();
        if (!m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StartEditing(true);

        m_pInvalidArea = std::make_shared<host::InvalidArea>(m_pScreenDisplay);
    } catch (...) {
        ErrorHandling::ShowPlain("error in create flip cmd: ");
    }
}

// Errors pass to the host.
void clsFlip::OnMouseDown(int button, int, int x, int y) {
    if (button != host::kLeftButton) return;
    m_pPoint = Require(m_pScreenDisplay, "The screen display").Transformation().ToMapPoint(x, y);

    const host::FeaturePtr segment = Util::FindFeatureNearPoint(m_pRoadClass, *m_pPoint, kSearchDistance);
    if (!segment) return;

    host::Workspace& ws = Require(m_pEditWorkspace, "The road workspace");
    ws.StartEditOperation();
    const host::Geometry shape = segment->Shape();
    const auto* line = std::get_if<host::Polyline>(&shape);
    if (!line) host::Raise(host::err::WrongGeometryType, kSource, "The road segment is not a line");
    host::Polyline reversed = *line;
    reversed.ReverseOrientation();
    segment->SetShape(reversed);
    segment->Store();
    ws.StopEditOperation();

    host::InvalidArea& area = Require(m_pInvalidArea, "The invalid area");
    area.Add(*segment);
    area.Invalidate(host::kAllScreenCaches);
}

void clsFlip::OnMouseMove(int, int, int, int) {}
void clsFlip::OnMouseUp(int, int, int, int) {}
void clsFlip::OnDblClick() {}
void clsFlip::OnKeyDown(int, int) {}
void clsFlip::OnKeyUp(int, int) {}
bool clsFlip::OnContextMenu(int, int) { return false; }
void clsFlip::Refresh(host::OleHandle) {}

bool clsFlip::Deactivate() {
    m_pScreenDisplay.reset();
    m_pRoadClass.reset();
    m_pPoint.reset();
    // The session may have been ended meanwhile (Stop saves it).
    if (m_pEditWorkspace && m_pEditWorkspace->IsBeingEdited()) m_pEditWorkspace->StopEditing(true);
    m_pEditWorkspace.reset();
    m_pInvalidArea.reset();
    return true;
}

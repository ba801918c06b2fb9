#pragma once
// What a map tool of the road network holds while it is the active tool: the
// screen display of the document's active view, the road layer and its
// feature class, the marker with its snap agents, the road workspace's edit
// session and the invalid area that collects what to redraw. The tool
// acquires them when it is chosen (Open, then StartEditing) and lets go of
// them when it gives way (Release), all here.
//
// Nothing here traps errors: a missing object raises ObjectNotSet under the
// tool's name, and the tool reports it in its own way.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/data/FeatureClass.h"
#include "host/data/Workspace.h"
#include "host/map/FeatureLayer.h"
#include "host/map/FeatureSnapAgent.h"
#include "host/map/IScreenDisplay.h"
#include "host/map/InvalidArea.h"
#include "host/map/MxDocument.h"
#include "host/map/Symbol.h"

class clsExt;

namespace host {
class IApplication;
}

namespace tools {

// Which edit session a tool ends, with saving, when it gives way.
enum class EndsEditSession {
    // Whichever is open, also one the user started before choosing the tool
    // (the editing tools).
    Always,
    // Only one the tool started itself; one it joined stays open for the user
    // to save or discard (the culvert tools).
    OwnOnly,
};

class RoadToolSession {
public:
    // sSource names the tool in the errors raised here.
    RoadToolSession(std::string sSource, EndsEditSession ends);

    // The screen display of the document's active view, the extension
    // object's road layer and its feature class. Lets go of whatever an
    // earlier activation that failed half-way left behind (without ending an
    // edit session).
    void Open(const host::MxDocumentPtr& pDoc, const clsExt* pExt);
    // The same with the application's document.
    void Open(const host::IApplication* pApp, const clsExt* pExt);
    // After Open: the marker with its snap agents (none: no marker), the edit
    // session of the road workspace (the one open is joined, or one is
    // started with undo and redo), and the invalid area bound to the display.
    void StartEditing(std::vector<host::FeatureSnapAgent> snapAgents = {});
    // Ends the edit session, saving it, when it is the tool's to end (see
    // EndsEditSession) and still open; keeps the rest.
    void StopEditing();
    // StopEditing, then lets go of everything.
    void Release();

    // Open and StartEditing both done: display, roads, marker and snap
    // agents, edit workspace and invalid area are all there.
    [[nodiscard]] bool IsActive() const;

    // What the session holds; ObjectNotSet when it does not hold it.
    [[nodiscard]] host::IScreenDisplay& Display() const;
    [[nodiscard]] const host::FeatureLayerPtr& RoadLayer() const;
    [[nodiscard]] const host::FeatureClassPtr& RoadClass() const;
    [[nodiscard]] host::Workspace& EditWorkspace() const;
    [[nodiscard]] host::InvalidArea& InvalidArea() const;
    [[nodiscard]] bool HasMarker() const { return m_pMarkerSymbol.has_value() && !m_snapAgents.empty(); }

    // The map point of a device point, with the display's transformation.
    [[nodiscard]] host::Point ToMapPoint(int x, int y) const;
    // Snaps the point in place with the snap agent of that index (within
    // kSnapTolerance; it stays where it is when nothing lies that near) and
    // draws the marker there, on no screen cache. The drawing is finished
    // also when snapping fails.
    void DrawMarker(host::Point& pPoint, size_t iSnapAgent = 0) const;
    // Redraws the invalid area in all screen caches.
    void Redraw() const;
    // Takes back the edit operation a click opened, when it opened one (see
    // the function below). Never throws.
    void TakeBackOperation(bool bOperationOpen) const noexcept;

private:
    std::string m_sSource;
    EndsEditSession m_ends;

    host::ScreenDisplayPtr m_pScreenDisplay;
    host::FeatureLayerPtr m_pRoadLayer;
    host::FeatureClassPtr m_pRoadClass;
    std::optional<host::Symbol> m_pMarkerSymbol;
    std::vector<host::FeatureSnapAgent> m_snapAgents;
    host::WorkspacePtr m_pWorkspaceEdit;
    bool m_bStartedEditing = false;  // this session started the edit session
    std::unique_ptr<host::InvalidArea> m_pInvalidArea;
};

// Takes back the edit operation a click opened, when it opened one, as if
// the click had never happened: its changes are rolled back and it leaves
// nothing to undo or redo. An operation of an earlier click is never touched.
// Never throws: it runs while the click's own error is being reported.
void TakeBackOperation(host::Workspace* pWorkspaceEdit, bool bOperationOpen) noexcept;

}  // namespace tools

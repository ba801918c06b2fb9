#include "tools/RoadToolSession.h"

#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "tools/Require.h"
#include "tools/ToolConstants.h"

namespace tools {

RoadToolSession::RoadToolSession(std::string sSource, EndsEditSession ends)
    : m_sSource(std::move(sSource)), m_ends(ends) {}

void RoadToolSession::Open(const host::IApplication* pApp, const clsExt* pExt) {
    Open(Require(pApp, m_sSource.c_str(), "The application").Document(), pExt);
}

void RoadToolSession::Open(const host::MxDocumentPtr& pDoc, const clsExt* pExt) {
    const char* source = m_sSource.c_str();
    m_pMarkerSymbol.reset();
    m_snapAgents.clear();
    m_pWorkspaceEdit.reset();
    m_bStartedEditing = false;
    m_pInvalidArea.reset();
    m_pRoadClass.reset();
    m_pRoadLayer.reset();

    const host::ActiveViewPtr view = Require(pDoc, source, "The document").ActiveView();
    m_pScreenDisplay = Require(view, source, "The active view").ScreenDisplay();
    Require(m_pScreenDisplay, source, "The screen display");

    m_pRoadLayer = Require(pExt, source, "The extension object").RoadLayer();
    m_pRoadClass = Require(m_pRoadLayer, source, "The road layer").FeatureClass();
    Require(m_pRoadClass, source, "The road feature class");
}

void RoadToolSession::StartEditing(std::vector<host::FeatureSnapAgent> snapAgents) {
    const char* source = m_sSource.c_str();
    m_snapAgents = std::move(snapAgents);
    if (!m_snapAgents.empty()) m_pMarkerSymbol = MarkerSymbol();

    host::Workspace* ws = Require(m_pRoadClass, source, "The road feature class").GetWorkspace();
    if (!ws) host::Raise(host::err::ObjectNotSet, source, "The road feature class has no workspace");
    m_pWorkspaceEdit = ws->shared_from_this();
    if (!m_pWorkspaceEdit->IsBeingEdited()) {
        m_pWorkspaceEdit->StartEditing(true);
        m_bStartedEditing = true;
    }

    m_pInvalidArea = std::make_unique<host::InvalidArea>(m_pScreenDisplay);
}

void RoadToolSession::StopEditing() {
    // The edit session may have been ended meanwhile (Stop saves it).
    const bool ours = m_ends == EndsEditSession::Always || m_bStartedEditing;
    if (m_pWorkspaceEdit && ours && m_pWorkspaceEdit->IsBeingEdited()) m_pWorkspaceEdit->StopEditing(true);
    m_bStartedEditing = false;
}

void RoadToolSession::Release() {
    StopEditing();
    m_pScreenDisplay.reset();
    m_pRoadLayer.reset();
    m_pRoadClass.reset();
    m_pMarkerSymbol.reset();
    m_snapAgents.clear();
    m_pWorkspaceEdit.reset();
    m_pInvalidArea.reset();
}

bool RoadToolSession::IsActive() const {
    return m_pScreenDisplay && m_pRoadClass && HasMarker() && m_pWorkspaceEdit && m_pInvalidArea;
}

host::IScreenDisplay& RoadToolSession::Display() const {
    return Require(m_pScreenDisplay, m_sSource.c_str(), "The screen display");
}

const host::FeatureLayerPtr& RoadToolSession::RoadLayer() const {
    Require(m_pRoadLayer, m_sSource.c_str(), "The road layer");
    return m_pRoadLayer;
}

const host::FeatureClassPtr& RoadToolSession::RoadClass() const {
    Require(m_pRoadClass, m_sSource.c_str(), "The road feature class");
    return m_pRoadClass;
}

host::Workspace& RoadToolSession::EditWorkspace() const {
    return Require(m_pWorkspaceEdit, m_sSource.c_str(), "The road workspace");
}

host::InvalidArea& RoadToolSession::InvalidArea() const {
    return Require(m_pInvalidArea, m_sSource.c_str(), "The invalid area");
}

host::Point RoadToolSession::ToMapPoint(int x, int y) const { return Display().Transformation().ToMapPoint(x, y); }

void RoadToolSession::DrawMarker(host::Point& pPoint, size_t iSnapAgent) const {
    const char* source = m_sSource.c_str();
    host::IScreenDisplay& display = Display();
    const host::Symbol& symbol = Require(m_pMarkerSymbol, source, "The marker symbol");
    if (iSnapAgent >= m_snapAgents.size()) host::Raise(host::err::ObjectNotSet, source, "The snap agent is not set");
    const host::FeatureSnapAgent& agent = m_snapAgents[iSnapAgent];

    display.StartDrawing(display.hDC(), host::kNoScreenCache);
    try {
        display.SetSymbol(symbol);
        (void)agent.Snap(pPoint, kSnapTolerance);
        display.DrawPoint(pPoint);
    } catch (...) {
        try {
            display.FinishDrawing();
        } catch (...) {
        }
        throw;
    }
    display.FinishDrawing();
}

void RoadToolSession::Redraw() const { InvalidArea().Invalidate(host::kAllScreenCaches); }

void RoadToolSession::TakeBackOperation(bool bOperationOpen) const noexcept {
    tools::TakeBackOperation(m_pWorkspaceEdit.get(), bOperationOpen);
}

void TakeBackOperation(host::Workspace* pWorkspaceEdit, bool bOperationOpen) noexcept {
    if (!bOperationOpen || pWorkspaceEdit == nullptr) return;
    try {
        pWorkspaceEdit->AbortEditOperation();
    } catch (...) {
    }
}

}  // namespace tools

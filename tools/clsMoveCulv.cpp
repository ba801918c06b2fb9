#include "tools/clsMoveCulv.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"
#include "tools/CulvertPlacement.h"

namespace {
constexpr const char* kModule = "clsMoveCulv";
std::string Where(const char* procedure) { return ErrorHandling::Location(procedure, kModule); }
}  // namespace

clsMoveCulv::clsMoveCulv() = default;
clsMoveCulv::~clsMoveCulv() = default;

bool clsMoveCulv::Enabled() {
    try {
        return m_pExt && m_pExt->IsStarted() && m_pExt->IsAnalyzed();
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_Enabled "));
        return false;
    }
}

void clsMoveCulv::OnCreate(host::IApplication* hook) {
    try {
        m_pApp = hook;
        m_pExt = clsExt::Find(hook);
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnCreate "));
    }
}

void clsMoveCulv::OnClick() {
    try {
        // A lookup that failed before leaves nothing behind to work with.
        m_pSedModel.reset();
        m_pRoadSnapAgent.reset();
        m_pCulvSnapAgent.reset();
        m_pMarkerSymbol.reset();
        m_pInvalidArea.reset();
        m_bDragging = false;
        if (!m_pExt) host::Raise(host::err::ObjectNotSet, kModule, "The extension object is not set");
        m_pScreenDisplay = CulvertPlacement::ActiveScreenDisplay(m_pApp);

        m_pRoadLayer = m_pExt->RoadLayer();
        m_pCulvLayer = m_pExt->CulvLayer();
        const CulvertPlacement::Network net = CulvertPlacement::MakeNetwork(m_pRoadLayer, m_pCulvLayer, nullptr);
        m_lRoadFields = Util::GetFieldIndexTable(net.Roads, "road");
        m_lCulvFields = Util::GetFieldIndexTable(net.Culverts, "culvert");

        m_pSedModel = CulvertPlacement::FindSedimentModel(m_pApp, m_pExt->SedModelName());
        if (!m_pSedModel) {
            host::MsgBox("Could not find the specified sediment modeler!\nPlease check extensions.");
            return;
        }
        m_pSedModel->SetDistToStreamsLayer(m_pExt->DistToStreamsLayer());
        m_pSedModel->SetMaxDeliveryDistance(m_pExt->MaxDeliveryDistance());

        m_pRoadSnapAgent = host::FeatureSnapAgent(net.Roads, host::SnapHitType::Boundary);
        m_pCulvSnapAgent = host::FeatureSnapAgent(net.Culverts, host::SnapHitType::Boundary);
        m_pMarkerSymbol = CulvertPlacement::MarkerSymbol();

        host::Workspace& workspace = CulvertPlacement::WorkspaceOf(m_pRoadLayer);
        m_bStartedEditing = CulvertPlacement::JoinOrStartEditing(workspace);
        m_pWorkspaceEdit = &workspace;

        m_pInvalidArea = std::make_unique<host::InvalidArea>(m_pScreenDisplay);
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnClick "));
    }
}

bool clsMoveCulv::IsSetUp() const {
    return m_pScreenDisplay && m_pSedModel && m_pMarkerSymbol && m_pRoadSnapAgent && m_pCulvSnapAgent &&
           m_pWorkspaceEdit && m_pInvalidArea;
}

void clsMoveCulv::DrawSymbol(std::optional<host::Point>& pPoint) {
    try {
        const std::optional<host::FeatureSnapAgent>& agent = m_bDragging ? m_pRoadSnapAgent : m_pCulvSnapAgent;
        if (!pPoint || !m_pScreenDisplay || !m_pMarkerSymbol || !agent) return;
        CulvertPlacement::DrawMarker(*m_pScreenDisplay, *m_pMarkerSymbol, *agent, *pPoint);
    } catch (...) {
        ErrorHandling::Report(Where("DrawSymbol "));
    }
}

void clsMoveCulv::OnMouseMove(int button, int, int x, int y) {
    try {
        const bool hovering = button == 0;
        const bool dragging = button == host::kLeftButton && m_bDragging;
        if (!(hovering || dragging) || !IsSetUp()) return;
        DrawSymbol(m_pNewPoint);  // erases the marker drawn last
        m_pNewPoint = m_pScreenDisplay->Transformation().ToMapPoint(x, y);
        DrawSymbol(m_pNewPoint);
    } catch (...) {
        ErrorHandling::Report(Where("ITool_OnMouseMove "));
    }
}

void clsMoveCulv::OnMouseDown(int, int, int, int) {
    try {
        if (!IsSetUp()) return;
        if (!m_pNewPoint) {
            host::MsgBox("debug: m_pNewPoint is nothing");
            return;
        }
        m_pPressPoint = m_pNewPoint;
        m_bDragging = true;
    } catch (...) {
        ErrorHandling::Report(Where("ITool_OnMouseDown "));
    }
}

void clsMoveCulv::RecalcSed(int32_t lCulvID, int32_t lSed, int32_t lSedProd, int32_t lDelPot,
                            host::IInvalidArea& pInvalidArea) {
    try {
        CulvertPlacement::Network net = CulvertPlacement::MakeNetwork(m_pRoadLayer, m_pCulvLayer, &pInvalidArea);
        net.Road.SedProd = lSedProd;
        net.Culv.Sed = lSed;
        net.Culv.DelPot = lDelPot;
        CulvertPlacement::RecalcCulvertSed(net, lCulvID);
    } catch (...) {
        ErrorHandling::PassUp(Where("RecalcSed "));
    }
}

void clsMoveCulv::OnMouseUp(int, int, int, int) {
    bool operationOpen = false;
    try {
        MoveCulvert(operationOpen);
        m_bDragging = false;
    } catch (...) {
        const ErrorHandling::ErrorInfo error = ErrorHandling::CurrentError();
        m_bDragging = false;
        CulvertPlacement::TakeBackOperation(m_pWorkspaceEdit, operationOpen);
        ErrorHandling::HandleError(true, Where("ITool_OnMouseUp "), error.Number, error.Source, error.Description);
    }
}

void clsMoveCulv::MoveCulvert(bool& operationOpen) {
    if (!m_pPressPoint || !IsSetUp()) return;
    if (!m_pNewPoint || m_pNewPoint->Compare(*m_pPressPoint) == 0) return;  // nothing was dragged
    const host::Point P = *m_pNewPoint;

    CulvertPlacement::Network net = CulvertPlacement::MakeNetwork(m_pRoadLayer, m_pCulvLayer, m_pInvalidArea.get());
    if (Util::FindFeatureAtGeometry(net.Culverts, P)) {
        host::MsgBox("cannot add on top of another culvert");
        return;
    }
    const host::FeaturePtr M = Util::FindFeatureNearPoint(net.Culverts, *m_pPressPoint, CulvertPlacement::kCoincident);
    const host::FeaturePtr S = Util::FindFeatureAtGeometry(net.Roads, P);
    if (!S) host::MsgBox("debug: intersected target road segment is nothing");
    if (!M || !S) return;

    net.RoadTable = m_lRoadFields;
    net.Road = CulvertPlacement::RoadFieldsOf(m_lRoadFields);
    net.Culv = CulvertPlacement::CulvFieldsOf(m_lCulvFields);

    m_pWorkspaceEdit->StartEditOperation();
    operationOpen = true;
    const CulvertPlacement::Removal removal = CulvertPlacement::TakeOutCulvert(net, M, [&](int32_t lCulvID) {
        RecalcSed(lCulvID, net.Culv.Sed, net.Road.SedProd, net.Culv.DelPot, *m_pInvalidArea);
    });
    if (removal != CulvertPlacement::Removal::Removed) {
        CulvertPlacement::TakeBackOperation(m_pWorkspaceEdit, operationOpen);
        operationOpen = false;
        if (removal == CulvertPlacement::Removal::Refused) host::MsgBox("debug mesage: cannot remove this culvert");
        return;
    }

    // The removal may have merged or deleted the segment found before.
    const host::FeaturePtr target = Util::FindFeatureAtGeometry(net.Roads, P);
    if (!target) host::Raise(host::err::ObjectNotSet, kModule, "No road segment lies at the new place");
    const CulvertPlacement::PlacementResult placed = CulvertPlacement::InsertCulvert(net, *m_pSedModel, target, P);
    if (placed.Result != CulvertPlacement::Placement::Placed) {
        // The culvert stays at its old place and the network as it was: the
        // removal half is taken back with the rest, and nothing of the move is
        // left to undo or redo.
        CulvertPlacement::TakeBackOperation(m_pWorkspaceEdit, operationOpen);
        operationOpen = false;
        host::MsgBox(placed.Result == CulvertPlacement::Placement::CannotAddThere
                         ? "debug message: can't add there"
                         : "debug message: can't add on top of another culvert");
        m_pInvalidArea->Invalidate(host::kAllScreenCaches);
        return;
    }

    m_pWorkspaceEdit->StopEditOperation();
    operationOpen = false;
    m_pInvalidArea->Invalidate(host::kAllScreenCaches);
    m_pExt->ShowTotalSed(CulvertPlacement::TotalSed(net));
}

void clsMoveCulv::OnDblClick() {}
void clsMoveCulv::OnKeyDown(int, int) {}
void clsMoveCulv::OnKeyUp(int, int) {}
bool clsMoveCulv::OnContextMenu(int, int) { return false; }

void clsMoveCulv::Refresh(host::OleHandle) { m_pNewPoint.reset(); }

bool clsMoveCulv::Deactivate() {
    try {
        DrawSymbol(m_pNewPoint);  // erases the marker
        m_pNewPoint.reset();
        m_pScreenDisplay.reset();
        m_pMarkerSymbol.reset();
        // A session the user opened stays open for the user to save or discard.
        if (m_pWorkspaceEdit && m_bStartedEditing && m_pWorkspaceEdit->IsBeingEdited())
            m_pWorkspaceEdit->StopEditing(true);
        m_bStartedEditing = false;
        m_pWorkspaceEdit = nullptr;
        m_pInvalidArea.reset();
        m_pRoadLayer.reset();
        m_pCulvLayer.reset();
        m_pSedModel.reset();
        m_pRoadSnapAgent.reset();
        m_pCulvSnapAgent.reset();
        m_bDragging = false;
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("ITool_Deactivate "));
        return false;
    }
}

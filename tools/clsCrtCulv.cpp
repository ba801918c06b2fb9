#include "tools/clsCrtCulv.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"
#include "tools/CulvertPlacement.h"

namespace {
constexpr const char* kModule = "clsCreateCulvertTask";
std::string Where(const char* procedure) { return ErrorHandling::Location(procedure, kModule); }
}  // namespace

clsCrtCulv::clsCrtCulv() = default;
clsCrtCulv::~clsCrtCulv() = default;

bool clsCrtCulv::Enabled() {
    try {
        return m_pExt && m_pExt->IsStarted() && m_pExt->IsAnalyzed();
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_Enabled "));
        return false;
    }
}

void clsCrtCulv::OnCreate(host::IApplication* hook) {
    try {
        m_pApp = hook;
        m_pExt = clsExt::Find(hook);
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnCreate "));
    }
}

void clsCrtCulv::OnClick() {
    try {
        // A lookup that failed before leaves nothing behind to work with.
        m_pSedModel.reset();
        m_pSnapAgent.reset();
        m_pMarkerSymbol.reset();
        m_pInvalidArea.reset();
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

        m_pSnapAgent = host::FeatureSnapAgent(net.Roads, host::SnapHitType::Boundary);
        m_pMarkerSymbol = CulvertPlacement::MarkerSymbol();

        host::Workspace& workspace = CulvertPlacement::WorkspaceOf(m_pRoadLayer);
        m_bStartedEditing = CulvertPlacement::JoinOrStartEditing(workspace);
        m_pWorkspaceEdit = &workspace;

        m_pInvalidArea = std::make_unique<host::InvalidArea>(m_pScreenDisplay);
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnClick "));
    }
}

bool clsCrtCulv::IsSetUp() const {
    return m_pScreenDisplay && m_pSedModel && m_pMarkerSymbol && m_pSnapAgent && m_pWorkspaceEdit && m_pInvalidArea;
}

void clsCrtCulv::DrawSymbol(std::optional<host::Point>& pPoint) {
    try {
        if (!pPoint || !m_pScreenDisplay || !m_pMarkerSymbol || !m_pSnapAgent) return;
        CulvertPlacement::DrawMarker(*m_pScreenDisplay, *m_pMarkerSymbol, *m_pSnapAgent, *pPoint);
    } catch (...) {
        ErrorHandling::Report(Where("DrawSymbol "));
    }
}

void clsCrtCulv::OnMouseMove(int button, int, int x, int y) {
    try {
        if (button != 0 || !IsSetUp()) return;
        DrawSymbol(m_pPoint);  // erases the marker drawn last
        m_pPoint = m_pScreenDisplay->Transformation().ToMapPoint(x, y);
        DrawSymbol(m_pPoint);
    } catch (...) {
        ErrorHandling::Report(Where("ITool_OnMouseMove "));
    }
}

void clsCrtCulv::OnMouseDown(int, int, int, int) {
    bool operationOpen = false;
    try {
        if (!m_pPoint || !IsSetUp()) return;
        const host::Point P = *m_pPoint;

        CulvertPlacement::Network net =
            CulvertPlacement::MakeNetwork(m_pRoadLayer, m_pCulvLayer, m_pInvalidArea.get());
        net.RoadTable = m_lRoadFields;
        net.Road = CulvertPlacement::RoadFieldsOf(m_lRoadFields);
        net.Culv = CulvertPlacement::CulvFieldsOf(m_lCulvFields);

        const host::FeaturePtr S = Util::FindFeatureAtGeometry(net.Roads, P);
        if (!S) return;

        m_pWorkspaceEdit->StartEditOperation();
        operationOpen = true;
        const CulvertPlacement::PlacementResult placed = CulvertPlacement::InsertCulvert(net, *m_pSedModel, S, P);
        if (placed.Result != CulvertPlacement::Placement::Placed) {
            // A refusal changes nothing; the click leaves no undo step.
            CulvertPlacement::TakeBackOperation(m_pWorkspaceEdit, operationOpen);
            operationOpen = false;
            host::MsgBox(placed.Result == CulvertPlacement::Placement::CannotAddThere
                             ? "debug message: can't add there"
                             : "debug message: can't add on top of another culvert");
            return;
        }
        m_pWorkspaceEdit->StopEditOperation();
        operationOpen = false;
        m_pInvalidArea->Invalidate(host::kAllScreenCaches);

        m_pExt->ShowTotalSed(CulvertPlacement::TotalSed(net));
    } catch (...) {
        const ErrorHandling::ErrorInfo error = ErrorHandling::CurrentError();
        CulvertPlacement::TakeBackOperation(m_pWorkspaceEdit, operationOpen);
        ErrorHandling::HandleError(true, Where("ITool_OnMouseDown "), error.Number, error.Source, error.Description);
    }
}

void clsCrtCulv::OnMouseUp(int, int, int, int) {}
void clsCrtCulv::OnDblClick() {}
void clsCrtCulv::OnKeyDown(int, int) {}
void clsCrtCulv::OnKeyUp(int, int) {}
bool clsCrtCulv::OnContextMenu(int, int) { return false; }

void clsCrtCulv::Refresh(host::OleHandle) { m_pPoint.reset(); }

bool clsCrtCulv::Deactivate() {
    try {
        DrawSymbol(m_pPoint);  // erases the marker
        m_pPoint.reset();
        m_pScreenDisplay.reset();
        m_pMarkerSymbol.reset();
        // A session the user opened stays open for the user to save or discard.
        if (m_pWorkspaceEdit && m_bStartedEditing && m_pWorkspaceEdit->IsBeingEdited())
            m_pWorkspaceEdit->StopEditing(true);
        m_bStartedEditing = false;
        ReleaseAll();
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("ITool_Deactivate "));
        return false;
    }
}

void clsCrtCulv::ReleaseAll() {
    m_pWorkspaceEdit = nullptr;
    m_pInvalidArea.reset();
    m_pRoadLayer.reset();
    m_pCulvLayer.reset();
    m_pSedModel.reset();
    m_pSnapAgent.reset();
}

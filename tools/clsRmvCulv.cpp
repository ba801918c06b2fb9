#include "tools/clsRmvCulv.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/Application.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"
#include "tools/CulvertPlacement.h"

namespace {
constexpr const char* kModule = "clsRemoveCulvert";
std::string Where(const char* procedure) { return ErrorHandling::Location(procedure, kModule); }
}  // namespace

clsRmvCulv::clsRmvCulv() = default;
clsRmvCulv::~clsRmvCulv() = default;

bool clsRmvCulv::Enabled() {
    try {
        return m_pExt && m_pExt->IsStarted() && m_pExt->IsAnalyzed();
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_Enabled "));
        return false;
    }
}

void clsRmvCulv::OnCreate(host::IApplication* hook) {
    try {
        m_pApp = hook;
        m_pExt = clsExt::Find(hook);
        m_pDoc = hook ? hook->Document() : nullptr;
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnCreate "));
    }
}

void clsRmvCulv::OnClick() {
    try {
        m_pSnapAgent.reset();
        m_pMarkerSymbol.reset();
        m_pInvalidArea.reset();
        if (!m_pExt) host::Raise(host::err::ObjectNotSet, kModule, "The extension object is not set");
        if (!m_pDoc) host::Raise(host::err::ObjectNotSet, kModule, "The document is not set");
        const host::ActiveViewPtr view = m_pDoc->ActiveView();
        if (!view) host::Raise(host::err::ObjectNotSet, kModule, "The document has no active view");
        m_pScreenDisplay = view->ScreenDisplay();
        if (!m_pScreenDisplay) host::Raise(host::err::ObjectNotSet, kModule, "The active view has no screen display");

        m_pRoadLayer = m_pExt->RoadLayer();
        m_pCulvLayer = m_pExt->CulvLayer();
        const CulvertPlacement::Network net = CulvertPlacement::MakeNetwork(m_pRoadLayer, m_pCulvLayer, nullptr);

        m_pSnapAgent = host::FeatureSnapAgent(net.Culverts, host::SnapHitType::Boundary);
        m_pMarkerSymbol = CulvertPlacement::MarkerSymbol();

        host::Workspace& workspace = CulvertPlacement::WorkspaceOf(m_pRoadLayer);
        m_bStartedEditing = CulvertPlacement::JoinOrStartEditing(workspace);
        m_pWorkspaceEdit = &workspace;

        m_pInvalidArea = std::make_unique<host::InvalidArea>(m_pScreenDisplay);
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnClick "));
    }
}

bool clsRmvCulv::IsSetUp() const {
    return m_pScreenDisplay && m_pMarkerSymbol && m_pSnapAgent && m_pWorkspaceEdit && m_pInvalidArea;
}

void clsRmvCulv::DrawSymbol(std::optional<host::Point>& pPoint) {
    try {
        if (!pPoint || !m_pScreenDisplay || !m_pMarkerSymbol || !m_pSnapAgent) return;
        CulvertPlacement::DrawMarker(*m_pScreenDisplay, *m_pMarkerSymbol, *m_pSnapAgent, *pPoint);
    } catch (...) {
        ErrorHandling::Report(Where("DrawSymbol "));
    }
}

void clsRmvCulv::OnMouseMove(int button, int, int x, int y) {
    try {
        if (button != 0 || !IsSetUp()) return;
        DrawSymbol(m_pPoint);  // erases the marker drawn last
        m_pPoint = m_pScreenDisplay->Transformation().ToMapPoint(x, y);
        DrawSymbol(m_pPoint);
    } catch (...) {
        ErrorHandling::Report(Where("ITool_OnMouseMove "));
    }
}

void clsRmvCulv::RecalcSed(int32_t lCulvID, int32_t lSed, int32_t lSedProd, int32_t lDelPot,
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

void clsRmvCulv::OnMouseDown(int, int, int, int) {
    bool operationOpen = false;
    try {
        if (!m_pPoint || !IsSetUp()) return;
        const host::Point P = *m_pPoint;

        CulvertPlacement::Network net =
            CulvertPlacement::MakeNetwork(m_pRoadLayer, m_pCulvLayer, m_pInvalidArea.get());
        const host::FeaturePtr C = Util::FindFeatureAtGeometry(net.Culverts, P);
        if (!C) {
            host::MsgBox("Error: Could Not Find a Culvert at Mouse Location");
            return;
        }
        net.Road = CulvertPlacement::RoadFieldsByName(*net.Roads);
        net.Culv = CulvertPlacement::CulvFieldsByName(*net.Culverts);

        m_pWorkspaceEdit->StartEditOperation();
        operationOpen = true;
        const CulvertPlacement::Removal removal = CulvertPlacement::TakeOutCulvert(net, C, [&](int32_t lCulvID) {
            RecalcSed(lCulvID, net.Culv.Sed, net.Road.SedProd, net.Culv.DelPot, *m_pInvalidArea);
        });
        if (removal == CulvertPlacement::Removal::Refused) {
            CulvertPlacement::TakeBackOperation(m_pWorkspaceEdit, operationOpen);
            operationOpen = false;
            host::MsgBox("debug mesage: cannot remove this culvert");
            return;
        }
        if (removal == CulvertPlacement::Removal::Removed) m_pInvalidArea->Invalidate(host::kAllScreenCaches);
        m_pWorkspaceEdit->StopEditOperation();
        operationOpen = false;

        m_pExt->ShowTotalSed(CulvertPlacement::TotalSed(net));
    } catch (...) {
        const ErrorHandling::ErrorInfo error = ErrorHandling::CurrentError();
        CulvertPlacement::TakeBackOperation(m_pWorkspaceEdit, operationOpen);
        ErrorHandling::HandleError(true, Where("ITool_OnMouseDown "), error.Number, error.Source, error.Description);
    }
}

void clsRmvCulv::OnMouseUp(int, int, int, int) {}
void clsRmvCulv::OnDblClick() {}
void clsRmvCulv::OnKeyDown(int, int) {}
void clsRmvCulv::OnKeyUp(int, int) {}
bool clsRmvCulv::OnContextMenu(int, int) { return false; }

void clsRmvCulv::Refresh(host::OleHandle) { m_pPoint.reset(); }

bool clsRmvCulv::Deactivate() {
    try {
        DrawSymbol(m_pPoint);  // erases the marker
        m_pPoint.reset();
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
        m_pSnapAgent.reset();
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("ITool_Deactivate "));
        return false;
    }
}

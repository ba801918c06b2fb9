#include "tools/clsCrtCulv.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"
#include "tools/CulvertPlacement.h"
#include "tools/ToolConstants.h"

namespace {
constexpr const char* kModule = "clsCreateCulvertTask";
}  // namespace

clsCrtCulv::clsCrtCulv()
    : RoadTool({"AddCulv", "AddCulv", "Add A Culvert And Compute It's Sediment",
                "Add A Culvert And Calculate It's Sediment", "ADD", tools::kCategory},
               host::MouseCursor::Named("DIGITIZE"), kModule, tools::ToolFamily::Culvert) {}

void clsCrtCulv::OnClick() {
    try {
        // A lookup that failed before leaves nothing behind to work with.
        m_pSedModel.reset();
        m_session.Open(m_pApp, m_pExt.get());
        m_pCulvLayer = m_pExt->CulvLayer();
        const auto net = CulvertPlacement::MakeNetwork(m_session.RoadLayer(), m_pCulvLayer, nullptr);
        m_lRoadFields = Util::GetFieldIndexTable(net.Roads, "road");
        m_lCulvFields = Util::GetFieldIndexTable(net.Culverts, "culvert");

        m_pSedModel = CulvertPlacement::ConnectSedimentModel(m_pApp, *m_pExt);
        if (!m_pSedModel) {
            host::MsgBox(CulvertPlacement::kNoSedimentModel);
            return;
        }
        m_session.StartEditing({host::FeatureSnapAgent(net.Roads, host::SnapHitType::Boundary)});
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnClick "));
    }
}

void clsCrtCulv::DrawSymbol(std::optional<host::Point>& pPoint) {
    try {
        if (pPoint && m_session.HasMarker()) m_session.DrawMarker(*pPoint);
    } catch (...) {
        ErrorHandling::Report(Where("DrawSymbol "));
    }
}

void clsCrtCulv::OnMouseMove(int button, int, int x, int y) {
    try {
        if (button != 0 || !IsSetUp()) return;
        DrawSymbol(m_pPoint);  // erases the marker drawn last
        m_pPoint = m_session.ToMapPoint(x, y);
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

        const CulvertPlacement::Network net = CulvertPlacement::MakeNetwork(
            m_session.RoadLayer(), m_pCulvLayer, &m_session.InvalidArea(), m_lRoadFields, m_lCulvFields);
        const host::FeaturePtr S = Util::FindFeatureAtGeometry(net.Roads, P);
        if (!S) return;

        host::Workspace& ws = m_session.EditWorkspace();
        ws.StartEditOperation();
        operationOpen = true;
        const CulvertPlacement::PlacementResult placed = CulvertPlacement::InsertCulvert(net, *m_pSedModel, S, P);
        if (placed.Result != CulvertPlacement::Placement::Placed) {
            // A refusal changes nothing; the click leaves no undo step.
            m_session.TakeBackOperation(operationOpen);
            operationOpen = false;
            host::MsgBox(CulvertPlacement::RefusalMessage(placed.Result));
            return;
        }
        ws.StopEditOperation();
        operationOpen = false;
        m_session.Redraw();

        m_pExt->ShowTotalSed(CulvertPlacement::TotalSed(net));
    } catch (...) {
        TakeBackAndReport("ITool_OnMouseDown ", operationOpen);
    }
}

void clsCrtCulv::Refresh(host::OleHandle) { m_pPoint.reset(); }

bool clsCrtCulv::Deactivate() {
    try {
        DrawSymbol(m_pPoint);  // erases the marker
        m_pPoint.reset();
        // A session the user opened stays open for the user to save or discard.
        m_session.Release();
        m_pCulvLayer.reset();
        m_pSedModel.reset();
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("ITool_Deactivate "));
        return false;
    }
}

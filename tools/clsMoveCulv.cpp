#include "tools/clsMoveCulv.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/Errors.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"
#include "tools/CulvertPlacement.h"
#include "tools/ToolConstants.h"

namespace {
constexpr const char* kModule = "clsMoveCulv";
}  // namespace

clsMoveCulv::clsMoveCulv()
    : RoadTool({"MoveCulv", "MoveCulv", "Move a Culvert Along the Road",
                "Move a Culvert to a New Location Along the Road", "MOVE", tools::kCategory},
               host::MouseCursor::Default(), kModule, tools::ToolFamily::Culvert) {}

void clsMoveCulv::OnClick() {
    try {
        // A lookup that failed before leaves nothing behind to work with.
        m_pSedModel.reset();
        m_bDragging = false;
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
        m_session.StartEditing({host::FeatureSnapAgent(net.Culverts, host::SnapHitType::Boundary),
                                host::FeatureSnapAgent(net.Roads, host::SnapHitType::Boundary)});
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnClick "));
    }
}

void clsMoveCulv::DrawSymbol(std::optional<host::Point>& pPoint) {
    try {
        if (!pPoint || !m_session.HasMarker()) return;
        m_session.DrawMarker(*pPoint, m_bDragging ? kRoadSnapAgent : kCulvSnapAgent);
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
        m_pNewPoint = m_session.ToMapPoint(x, y);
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
        CulvertPlacement::RecalcCulvertSed(m_session.RoadLayer(), m_pCulvLayer, pInvalidArea, lCulvID, lSed,
                                           lSedProd, lDelPot);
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
        m_bDragging = false;
        TakeBackAndReport("ITool_OnMouseUp ", operationOpen);
    }
}

void clsMoveCulv::MoveCulvert(bool& operationOpen) {
    if (!m_pPressPoint || !IsSetUp()) return;
    if (!m_pNewPoint || m_pNewPoint->Compare(*m_pPressPoint) == 0) return;  // nothing was dragged
    const host::Point P = *m_pNewPoint;

    const CulvertPlacement::Network net = CulvertPlacement::MakeNetwork(
        m_session.RoadLayer(), m_pCulvLayer, &m_session.InvalidArea(), m_lRoadFields, m_lCulvFields);
    if (Util::FindFeatureAtGeometry(net.Culverts, P)) {
        host::MsgBox("cannot add on top of another culvert");
        return;
    }
    const host::FeaturePtr M = Util::FindFeatureNearPoint(net.Culverts, *m_pPressPoint, tools::kCoincident);
    const host::FeaturePtr S = Util::FindFeatureAtGeometry(net.Roads, P);
    if (!S) host::MsgBox("debug: intersected target road segment is nothing");
    if (!M || !S) return;

    host::Workspace& ws = m_session.EditWorkspace();
    ws.StartEditOperation();
    operationOpen = true;
    const CulvertPlacement::Removal removal = CulvertPlacement::TakeOutCulvert(net, M, [&](int32_t lCulvID) {
        RecalcSed(lCulvID, net.Culv.Sed, net.Road.SedProd, net.Culv.DelPot, m_session.InvalidArea());
    });
    if (removal != CulvertPlacement::Removal::Removed) {
        m_session.TakeBackOperation(operationOpen);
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
        m_session.TakeBackOperation(operationOpen);
        operationOpen = false;
        host::MsgBox(CulvertPlacement::RefusalMessage(placed.Result));
        m_session.Redraw();
        return;
    }

    ws.StopEditOperation();
    operationOpen = false;
    m_session.Redraw();
    m_pExt->ShowTotalSed(CulvertPlacement::TotalSed(net));
}

void clsMoveCulv::Refresh(host::OleHandle) { m_pNewPoint.reset(); }

bool clsMoveCulv::Deactivate() {
    try {
        DrawSymbol(m_pNewPoint);  // erases the marker
        m_pNewPoint.reset();
        // A session the user opened stays open for the user to save or discard.
        m_session.Release();
        m_pCulvLayer.reset();
        m_pSedModel.reset();
        m_bDragging = false;
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("ITool_Deactivate "));
        return false;
    }
}

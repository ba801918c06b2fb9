#include "tools/clsRmvCulv.h"

#include "core/ErrorHandling.h"
#include "core/clsExt.h"
#include "host/framework/Application.h"
#include "host/framework/WindowSystem.h"
#include "network/Util.h"
#include "tools/CulvertPlacement.h"
#include "tools/ToolConstants.h"

namespace {
constexpr const char* kModule = "clsRemoveCulvert";
}  // namespace

clsRmvCulv::clsRmvCulv()
    : RoadTool({"Remove Culvert", "Remove Culvert", "Removes Culverts placed with Create Culvert Tool",
                "Remove Culvert", "REMOVE", tools::kCategory},
               host::MouseCursor::Default(), kModule, tools::ToolFamily::Culvert) {}

void clsRmvCulv::OnCreate(host::IApplication* hook) {
    RoadTool::OnCreate(hook);
    m_pDoc = hook ? hook->Document() : nullptr;
}

void clsRmvCulv::OnClick() {
    try {
        m_session.Open(m_pDoc, m_pExt.get());
        m_pCulvLayer = m_pExt->CulvLayer();
        const auto net = CulvertPlacement::MakeNetwork(m_session.RoadLayer(), m_pCulvLayer, nullptr);
        m_session.StartEditing({host::FeatureSnapAgent(net.Culverts, host::SnapHitType::Boundary)});
    } catch (...) {
        ErrorHandling::Report(Where("ICommand_OnClick "));
    }
}

void clsRmvCulv::DrawSymbol(std::optional<host::Point>& pPoint) {
    try {
        if (pPoint && m_session.HasMarker()) m_session.DrawMarker(*pPoint);
    } catch (...) {
        ErrorHandling::Report(Where("DrawSymbol "));
    }
}

void clsRmvCulv::OnMouseMove(int button, int, int x, int y) {
    try {
        if (button != 0 || !m_session.IsActive()) return;
        DrawSymbol(m_pPoint);  // erases the marker drawn last
        m_pPoint = m_session.ToMapPoint(x, y);
        DrawSymbol(m_pPoint);
    } catch (...) {
        ErrorHandling::Report(Where("ITool_OnMouseMove "));
    }
}

void clsRmvCulv::RecalcSed(int32_t lCulvID, int32_t lSed, int32_t lSedProd, int32_t lDelPot,
                           host::IInvalidArea& pInvalidArea) {
    try {
        CulvertPlacement::RecalcCulvertSed(m_session.RoadLayer(), m_pCulvLayer, pInvalidArea, lCulvID, lSed,
                                           lSedProd, lDelPot);
    } catch (...) {
        ErrorHandling::PassUp(Where("RecalcSed "));
    }
}

void clsRmvCulv::OnMouseDown(int, int, int, int) {
    bool operationOpen = false;
    try {
        if (!m_pPoint || !m_session.IsActive()) return;
        const host::Point P = *m_pPoint;

        CulvertPlacement::Network net =
            CulvertPlacement::MakeNetwork(m_session.RoadLayer(), m_pCulvLayer, &m_session.InvalidArea());
        const host::FeaturePtr C = Util::FindFeatureAtGeometry(net.Culverts, P);
        if (!C) {
            host::MsgBox("Error: Could Not Find a Culvert at Mouse Location");
            return;
        }
        // The tool keeps no field tables: it looks its fields up by name at every click.
        net.Road = CulvertPlacement::RoadFieldsOf(Util::GetFieldIndexTable(net.Roads, "road"));
        net.Culv = CulvertPlacement::CulvFieldsOf(Util::GetFieldIndexTable(net.Culverts, "culvert"));

        host::Workspace& ws = m_session.EditWorkspace();
        ws.StartEditOperation();
        operationOpen = true;
        const CulvertPlacement::Removal removal = CulvertPlacement::TakeOutCulvert(net, C, [&](int32_t lCulvID) {
            RecalcSed(lCulvID, net.Culv.Sed, net.Road.SedProd, net.Culv.DelPot, m_session.InvalidArea());
        });
        if (removal == CulvertPlacement::Removal::Refused) {
            m_session.TakeBackOperation(operationOpen);
            operationOpen = false;
            host::MsgBox("debug mesage: cannot remove this culvert");
            return;
        }
        if (removal == CulvertPlacement::Removal::Removed) m_session.Redraw();
        ws.StopEditOperation();
        operationOpen = false;

        m_pExt->ShowTotalSed(CulvertPlacement::TotalSed(net));
    } catch (...) {
        TakeBackAndReport("ITool_OnMouseDown ", operationOpen);
    }
}

void clsRmvCulv::Refresh(host::OleHandle) { m_pPoint.reset(); }

bool clsRmvCulv::Deactivate() {
    try {
        DrawSymbol(m_pPoint);  // erases the marker
        m_pPoint.reset();
        // A session the user opened stays open for the user to save or discard.
        m_session.Release();
        m_pCulvLayer.reset();
        return true;
    } catch (...) {
        ErrorHandling::Report(Where("ITool_Deactivate "));
        return false;
    }
}

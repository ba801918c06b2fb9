#include "plan/PlanApply.h"

#include <fmt/format.h>

#include "core/clsExt.h"
#include "network/Util.h"
#include "tools/CulvertPlacement.h"
#include "tools/RoadToolSession.h"

namespace plan {

std::shared_ptr<ISedimentModel> PlacementModel(const host::IApplication* app, clsExt& ext) {
    std::shared_ptr<ISedimentModel> model = CulvertPlacement::ConnectSedimentModel(app, ext);
    if (!model) throw std::runtime_error("the sediment model \"" + ext.SedModelName() + "\" is not loaded");
    return model;
}

Applied ApplyPlacements(const host::FeatureLayerPtr& roadLayer, const host::FeatureLayerPtr& culvLayer,
                        ISedimentModel& model, const std::vector<host::Point>& points,
                        host::IInvalidArea* invalidArea) {
    CulvertPlacement::Network net = CulvertPlacement::MakeNetwork(roadLayer, culvLayer, invalidArea);
    net.RoadTable = Util::GetFieldIndexTable(net.Roads, "road");
    net.Road = CulvertPlacement::RoadFieldsOf(net.RoadTable);
    net.Culv = CulvertPlacement::CulvFieldsOf(Util::GetFieldIndexTable(net.Culverts, "culvert"));
    host::Workspace& ws = CulvertPlacement::WorkspaceOf(roadLayer);
    if (!ws.IsBeingEdited()) ws.StartEditing(true);

    Applied out;
    for (size_t i = 0; i < points.size(); ++i) {
        const host::Point& p = points[i];
        bool open = false;
        try {
            const host::FeaturePtr S = Util::FindFeatureAtGeometry(net.Roads, p);
            if (!S) throw std::runtime_error("no road lies there");
            ws.StartEditOperation();
            open = true;
            const CulvertPlacement::PlacementResult r = CulvertPlacement::InsertCulvert(net, model, S, p);
            if (r.Result != CulvertPlacement::Placement::Placed)
                throw std::runtime_error(r.Result == CulvertPlacement::Placement::CannotAddThere
                                             ? "the tool cannot add a culvert there"
                                             : "a culvert stands there already");
            ws.StopEditOperation();
            open = false;
            out.Culverts.push_back(r.CulvertId);
        } catch (const std::exception& e) {
            tools::TakeBackOperation(&ws, open);
            throw std::runtime_error(fmt::format("placing culvert {} of {} at {:.3f}, {:.3f} failed: {}", i + 1,
                                                 points.size(), p.X, p.Y, e.what()));
        }
    }
    out.Total = CulvertPlacement::TotalSed(net);
    return out;
}

}  // namespace plan

#pragma once
// Placing planned culverts: each goes through the add culvert tool's own
// placement (the segment under the point, the split, the labels, the
// sediment of the new culvert and of the one below), as one edit operation of
// the road workspace's edit session, so that each can be undone on its own.

#include <memory>
#include <string>
#include <vector>

#include "analysis/ISedimentModel.h"
#include "host/data/Workspace.h"
#include "host/geometry/Geometry.h"
#include "host/map/FeatureLayer.h"
#include "host/map/InvalidArea.h"

class clsExt;
namespace host {
class IApplication;
}

namespace plan {

struct Applied {
    std::vector<int32_t> Culverts;  // KTVIDs of the placed culverts, in order
    double Total = 0.0;             // the sum of SED afterwards
};

// The sediment model of the extension, set up as the add culvert tool sets it
// up (distance raster, delivery distance); std::runtime_error when missing.
[[nodiscard]] std::shared_ptr<ISedimentModel> PlacementModel(const host::IApplication* app, clsExt& ext);

// Places a culvert at each point, in order, in the road workspace's open edit
// session (opened with undo when none is). A point the tool refuses or where no
// road lies stops the work: its edit operation is taken back and
// std::runtime_error says which one; those placed before it stay.
Applied ApplyPlacements(const host::FeatureLayerPtr& roadLayer, const host::FeatureLayerPtr& culvLayer,
                        ISedimentModel& model, const std::vector<host::Point>& points,
                        host::IInvalidArea* invalidArea = nullptr);

}  // namespace plan

#pragma once
// EnforceFnct: makes the road layer fit for the ditch network, whose segments
// are linked only where their end points meet. Multipart roads become one
// feature per part, and every road whose interior holds the end of another
// road is cut there. Pieces take every editable attribute of the feature they
// come from (Util::CopyAttributes).
//
// Each procedure traps its own errors: it shows "error in <name> " followed by
// the error's description and returns; what it changed before stays changed.
// Run them inside an edit session of the road workspace.
//
// Built as its own library (enforce), which the road set-up and the tools use.

#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "core/ErrorHandling.h"
#include "host/Errors.h"
#include "host/data/FeatureClass.h"
#include "host/data/QueryFilter.h"
#include "host/geometry/Geometry.h"
#include "network/Util.h"

namespace EnforceFnct {

// Replaces every feature of more than one part by one new feature per part, in
// part order, and deletes it. Single-part features are left untouched.
void SimplifyPaths(const host::FeatureClassPtr& pRoadClass);

// Cuts every segment at each end point of the other segments that lies on its
// interior (interior vertices included; within the workspace's XY tolerance).
// The end points are those of the segments present when the call starts, all
// taken before the first cut, so a segment cut early still cuts with its own
// ends. Segments that meet only at their ends, or cross without either ending
// at the crossing, are not changed.
void ForceEndConnectivity(const host::FeatureClassPtr& pRoadClass);

// Replaces every segment the cursor returns by its two pieces on either side
// of the point: each piece is a new feature, and the segment is deleted. The
// point is written into both pieces as their shared end, so that it is the
// very same coordinate as the end that caused the cut.
void SplitSeachAtpoint(const host::FeatureCursorPtr& pCursor, const host::Point& pPoint,
                       const host::FeatureClassPtr& pRoadClass);

// --- definitions ---------------------------------------------------------------

}  // namespace EnforceFnct

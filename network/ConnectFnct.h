#pragma once
// ConnectFnct: the network operations shared by the sediment computation, the
// topology step and the culvert tools — labelling segments with the culvert
// their ditch reaches, summing production at a culvert, finding the segments
// that meet at a point, rewiring parent/child links, and sharing or merging a
// segment's production when segments are split or joined.
//
// Positions are those of the road field table (Util::GetFieldIndexTable).
// Segment identifiers are KTVID values; -1 in a link field means none.
// Unless a comment says it traps errors, a host error passes to the caller.

#include <cstdint>
#include <string>
#include <vector>

#include "host/data/FeatureClass.h"
#include "host/geometry/Geometry.h"
#include "host/map/FeatureLayer.h"

namespace ConnectFnct {

// Upper segments (to end at the point) in collection order, then the lower
// segment (starting where the first upper one ends) or null.
using UpperLower = std::vector<host::FeaturePtr>;

// -1 when no element is above 0; the element when exactly one is; -100 otherwise.
[[nodiscard]] int32_t GetSingleChild(const std::vector<int32_t>& ids);

// Writes lower's KTVID into every upper CHILD and the first three upper KTVIDs
// into lower's PAR1..PAR3. Nothing when lower is null.
void LinkUpperToLower(const UpperLower& pUpperLower, int32_t lPar1, int32_t lPar2, int32_t lPar3, int32_t lChild,
                      int32_t lKtvid);

// Writes the culvert number into CULV of every segment upstream of pSegment,
// depth first through PAR1, PAR2, PAR3 (pSegment itself is not written).
// A segment already visited in this walk ends that branch, so a cycle of
// parent links cannot make the walk run forever.
void SetUpstreamCulvert(int32_t lCulvert, const host::FeatureLayerPtr& pRoadLayer, const host::FeaturePtr& pSegment,
                        int32_t lPar1, int32_t lPar2, int32_t lPar3, int32_t lCulv);

// In the segment lChildId, the first of PAR1..PAR3 equal to lOldId becomes lNewId.
void ReplaceParent(const host::FeatureLayerPtr& pRoadLayer, int32_t lChildId, int32_t lOldId, int32_t lNewId,
                   int32_t lPar1, int32_t lPar2, int32_t lPar3);

// True when PAR1, PAR2 or PAR3 holds something other than -1.
[[nodiscard]] bool HasParent(const host::FeaturePtr& pSegment, int32_t lPar1, int32_t lPar2, int32_t lPar3);

// Every parent gets CHILD -1; the segment gets -1 in PAR1..PAR3.
void CutParents(const host::FeaturePtr& pSegment, const host::FeatureLayerPtr& pRoadLayer, int32_t lPar1,
                int32_t lPar2, int32_t lPar3, int32_t lChild);

// The segments touching the point, upper ones then the lower one. Traps
// errors ("error in identify upper/lower "): an empty array.
[[nodiscard]] UpperLower IdentifyUpperLower(const host::FeatureLayerPtr& pRoadLayer, const host::Point& pPoint,
                                            int32_t lTopt);

// Sum of the field at lPosition over the features whose sGroupField equals
// lCulvert. Traps errors ("error in SumUpSed "): 0.
[[nodiscard]] double SumUpSed(const host::FeatureClassPtr& pClass, int32_t lPosition, const std::string& sGroupField,
                              int32_t lCulvert);

// a's value at the position += b's value (a is not stored).
void AddFieldValue(const host::FeaturePtr& a, const host::FeaturePtr& b, int32_t lPosition);

// The new part takes the source's SEDPROD in proportion to its length; the
// source keeps the rest. Neither is stored; call before the source is shortened.
void SplitSedProd(const host::FeaturePtr& pNewPart, const host::FeaturePtr& pSource, int32_t lSedProd);

}  // namespace ConnectFnct

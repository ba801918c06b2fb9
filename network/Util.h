#pragma once
// Util: the small operations on feature classes, features, fields, layers and
// geometries that the commands and tools share, the network fields of the
// road and culvert layers and their field index tables.
//
// Every procedure is stateless. Unless its comment says it traps errors (shows
// a message and returns its default result), a host error passes to the
// caller. An empty object reference where an object is needed raises
// host::err::ObjectNotSet.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/data/FeatureClass.h"
#include "host/framework/Controls.h"
#include "host/geometry/Geometry.h"
#include "host/geometry/Relations.h"
#include "host/map/FeatureSnapAgent.h"
#include "host/map/ILayer.h"
#include "host/map/MxDocument.h"
#include "host/map/RasterLayer.h"

namespace Util {

// The smallest 32-bit integer: the maximum of a field over no features.
inline constexpr int32_t kNoFeatures = INT32_MIN;

// Features found by a collecting search, in search order.
using FeatureArray = std::vector<host::FeaturePtr>;

// Positions in the road field table (GetFieldIndexTable(cls, "road")).
enum RoadField : int {
    RoadKTVID = 0, RoadZFROM, RoadZTO, RoadFROMPT, RoadTOPT, RoadPAR1, RoadPAR2, RoadPAR3,
    RoadCHILD, RoadCULV, RoadSEDPROD
};
// Positions in the culvert field table (GetFieldIndexTable(cls, "culvert")).
enum CulvField : int { CulvKTVID = 0, CulvREMCD, CulvDELPOT, CulvSED };

// --- network fields --------------------------------------------------------

// Creates (replacing any of the same name) KTVID, FROMPT, TOPT, PAR1, PAR2,
// PAR3, CHILD, CULV (integer) and SEDPROD (double) on the road class and
// KTVID, REMCD (integer), DELPOT and SED (double) on the culvert class. Traps
// errors: shows "if editor is on please turn off first" and returns false;
// the fields created before the failure remain.
[[nodiscard]] bool CreateNetworkFields(const host::FeatureClassPtr& pRoadClass,
                                       const host::FeatureClassPtr& pCulvClass);
// Adds the field definition to the class, deleting a field of the same name
// (and its values) first.
void ReplaceField(const host::Field& pField, const host::FeatureClassPtr& pClass);
// Which set-up's fields FieldsTheSetUpReplaces looks for.
enum class SetUpFields { Road, Flow };
// The fields of the class that a set-up would delete and create again,
// losing their values: "ZFROM", "ZTO" (road set-up) or the network fields of
// the road or culvert class (flow set-up; kind "road" or "culvert"). Fields
// of an earlier run are not listed: a class that holds every field of that
// set-up, each of the set-up's type. Each entry reads "CHILD (text)".
[[nodiscard]] std::vector<std::string> FieldsTheSetUpReplaces(const host::FeatureClass& pClass, SetUpFields set,
                                                              const std::string& sKind);
// Asks the user (Yes/No) before a set-up replaces such fields; each entry is
// a layer's name and its fields from FieldsTheSetUpReplaces. True when there
// are none or the user answers Yes.
[[nodiscard]] bool ConfirmReplacingFields(const std::vector<std::pair<std::string, std::vector<std::string>>>& byLayer);
// Field positions (-1 when absent): kind "road" (any case) gives 11, in the
// order of RoadField; "culvert" gives 4, in the order of CulvField; any other
// kind gives none.
[[nodiscard]] std::vector<int32_t> GetFieldIndexTable(const host::FeatureClassPtr& pClass, const std::string& sKind);

// --- searches --------------------------------------------------------------

// The first feature whose field equals the value (where clause "NAME = n").
[[nodiscard]] host::FeaturePtr FindFeatureByFieldValue(const host::FeatureClassPtr& pClass,
                                                       const std::string& sFieldName, int32_t lValue);
// The first feature whose shape intersects the geometry; null when none.
[[nodiscard]] host::FeaturePtr FindFeatureAtGeometry(const host::FeatureClassPtr& pClass,
                                                     const host::Geometry& pGeometry);
// Every feature intersecting the geometry. Element 0 is null when none does.
// Traps errors ("error in find all features x point "): empty array.
[[nodiscard]] FeatureArray FindAllFeaturesAtGeometry(const host::FeatureClassPtr& pClass,
                                                     const host::Geometry& pGeometry);
// The search box of the near-point searches: the square centred on the point
// with half-width d (the point's envelope grown by 1, then scaled by d).
[[nodiscard]] host::Envelope NearPointBox(const host::Point& pPoint, double dDistance);
// The first feature meeting the search box (not the nearest); null when none.
[[nodiscard]] host::FeaturePtr FindFeatureNearPoint(const host::FeatureClassPtr& pClass, const host::Point& pPoint,
                                                    double dDistance);
// Every feature meeting the search box. Element 0 is null when none does.
// Traps errors ("error in find all features near point "): empty array.
[[nodiscard]] FeatureArray FindAllFeaturesNearPoint(const host::FeatureClassPtr& pClass, const host::Point& pPoint,
                                                    double dDistance);

// --- field values ----------------------------------------------------------

// The largest value of the field over all features, each converted to a
// 32-bit integer; kNoFeatures when the class has none.
[[nodiscard]] int32_t GetMaxFieldValue(const host::FeatureClassPtr& pClass, int32_t lPosition);
// The larger of the two fields' maxima, a class without features counting 0.
[[nodiscard]] int32_t GetMaxOfTwoFields(const host::FeatureClassPtr& pClass, int32_t lPositionA, int32_t lPositionB);
// The sum of the field's values over all features; 0 when there are none.
[[nodiscard]] double SumField(const host::FeatureClassPtr& pClass, int32_t lPosition);
// Copies every editable field (the shape included) from source to target at
// the same position, storing the target after each field.
void CopyAttributes(const host::FeaturePtr& pSource, const host::FeaturePtr& pTarget);
// As CopyAttributes, leaving out the positions in the skip list and the field
// named sSkipName.
void CopyAttributesExcept(const host::FeaturePtr& pSource, const host::FeaturePtr& pTarget,
                          const std::vector<int32_t>& pSkip, const std::string& sSkipName);
// Whether the list holds the value.
[[nodiscard]] bool IsInList(int16_t iValue, const std::vector<int32_t>& pList);
// False when the class has a field of exactly that name; true otherwise and
// without a class.
[[nodiscard]] bool IsFieldNameFree(const host::FeatureClassPtr& pClass, const std::string& sName);
// Adds a field of that name and host type code (1 integer, 3 double) and
// returns true. Traps errors ("error in Util.AddField "): false.
[[nodiscard]] bool AddField(const host::FeatureClassPtr& pClass, const std::string& sName, int32_t lType);

// --- geometry --------------------------------------------------------------

// pParts[0] := the curve from its start to the curve point nearest pPoint,
// pParts[1] := from there to its end (one may have length 0).
void SplitCurveAtPoint(const host::Polyline& pCurve, const host::Point& pPoint,
                       std::array<host::Polyline, 2>& pParts);
// Within 1e-9 in x and in y.
[[nodiscard]] bool IsSamePoint(const host::Point& p, const host::Point& q);
// The topological union of two polylines (WrongGeometryType for others).
[[nodiscard]] host::Polyline UnionAsPolyline(const host::Geometry& g, const host::Geometry& h,
                                             double dTolerance = host::kDefaultXYTolerance);
// Appends one polyline per part of pPolyline, in part order. Traps errors
// ("error in BreakPolyIntoPolySegments: "): the polylines appended stay.
void BreakPolyIntoPolySegments(const host::Polyline& pPolyline, std::vector<host::Polyline>& pCollection);
// Snaps the point feature's point with the agent, sets it as the shape and
// stores the feature (also when the agent did not move it).
void SnapPointFeature(const host::FeaturePtr& pFeature, const host::FeatureSnapAgent& pAgent, double dTolerance);
// A snap agent on the class that snaps onto any point of its lines.
[[nodiscard]] host::FeatureSnapAgent CreateFeatureSnapAgent(const host::FeatureClassPtr& pClass);

// --- layers and rasters ------------------------------------------------------

// The identify text of the raster layer at the point; "NoData" when the
// identify yields nothing.
[[nodiscard]] std::string GetRasterValueAtPoint(const host::RasterLayerPtr& pLayer, const host::Point& pPoint);
// The layer's name; "" without a layer.
[[nodiscard]] std::string GetLayerName(const host::LayerPtr& pLayer);
// The first top-level layer of the focus map named exactly sName (groups are
// not entered); pLayer is set to it, or to null when there is none.
[[nodiscard]] bool FindLayerByName(const std::string& sName, host::LayerPtr& pLayer, const host::MxDocumentPtr& pDoc);

// --- dialogs -----------------------------------------------------------------

// Index of the first item equal to the text (case-sensitive); -1 when none.
[[nodiscard]] int16_t ListBoxIndexOf(const host::ListBox& pList, const std::string& sText);
[[nodiscard]] int16_t ComboBoxIndexOf(const host::ComboBox& pCombo, const std::string& sText);

}  // namespace Util

#include "network/Util.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "core/ErrorHandling.h"
#include "host/Errors.h"
#include "host/Strings.h"
#include "host/data/QueryFilter.h"
#include "host/framework/WindowSystem.h"

namespace Util {

namespace {

constexpr const char* kSource = "Util";

template <class T>
const T& Require(const std::shared_ptr<T>& p) {
    if (!p) host::Raise(host::err::ObjectNotSet, kSource, "Object variable or With block variable not set");
    return *p;
}

const host::Polyline& AsPolyline(const host::Geometry& g) {
    const auto* line = std::get_if<host::Polyline>(&g);
    if (!line) host::Raise(host::err::WrongGeometryType, kSource, "The geometry is not a polyline");
    return *line;
}

// Collects a search into a feature array: element 0 is the first feature or
// null, every further feature one more element.
FeatureArray Collect(const host::FeatureCursorPtr& cursor) {
    FeatureArray result(1);
    result[0] = cursor->NextFeature();
    if (!result[0]) return result;
    while (host::FeaturePtr f = cursor->NextFeature()) result.push_back(std::move(f));
    return result;
}

host::SpatialFilter IntersectsFilter(host::Geometry g) {
    host::SpatialFilter filter;
    filter.FilterGeometry = std::move(g);
    filter.Relation = host::SpatialRel::Intersects;
    return filter;
}

std::vector<int32_t> Positions(const host::FeatureClass& cls, std::initializer_list<const char*> names) {
    std::vector<int32_t> table;
    table.reserve(names.size());
    for (const char* name : names) table.push_back(cls.FindField(name));
    return table;
}

void CopyFields(const host::FeaturePtr& pSource, const host::FeaturePtr& pTarget, const std::vector<int32_t>* skip,
                const std::string* skipName) {
    const host::Feature& source = Require(pSource);
    Require(pTarget);
    const host::Fields& fields = source.GetFields();
    // The target is stored once, when every value is in: a store per field
    // leaves the same row behind and costs a write of the row for each.
    bool copied = false;
    for (int i = 0; i < fields.FieldCount(); ++i) {
        const host::Field& field = fields.GetField(i);
        if (!field.Editable()) continue;
        if (skipName && field.Name == *skipName) continue;
        if (skip && IsInList(host::CInt(i), *skip)) continue;
        const int position = fields.FindField(field.Name);
        pTarget->PutValue(position, source.GetValue(position));
        copied = true;
    }
    if (copied) pTarget->Store();
}

template <class Control>
int16_t IndexOf(const Control& control, const std::string& text) {
    const auto it = std::find(control.Items.begin(), control.Items.end(), text);
    if (it == control.Items.end()) return -1;
    return host::CInt(static_cast<double>(it - control.Items.begin()));
}

}  // namespace

// --- network fields --------------------------------------------------------

bool CreateNetworkFields(const host::FeatureClassPtr& pRoadClass, const host::FeatureClassPtr& pCulvClass) {
    try {
        // Each field with the title and description GIS software shows for it.
        struct Described {
            const char* name;
            host::FieldType type;
            const char* title;
            const char* description;
        };
        using host::FieldType;
        static const Described kRoads[] = {
            {"KTVID", FieldType::Integer, "Segment id", "Identifier of the road segment in the ditch network"},
            {"FROMPT", FieldType::Integer, "Upstream end id",
             "Identifier of the segment's upstream end; a segment drains into the one whose FROMPT is its TOPT"},
            {"TOPT", FieldType::Integer, "Downstream end id", "Identifier of the segment's downstream end"},
            {"PAR1", FieldType::Integer, "Parent segment 1", "KTVID of a segment draining into this one; -1: none"},
            {"PAR2", FieldType::Integer, "Parent segment 2", "KTVID of a segment draining into this one; -1: none"},
            {"PAR3", FieldType::Integer, "Parent segment 3", "KTVID of a segment draining into this one; -1: none"},
            {"CHILD", FieldType::Integer, "Child segment",
             "KTVID of the segment this ditch drains into; -1 where it ends at a culvert"},
            {"CULV", FieldType::Integer, "Culvert reached", "KTVID of the culvert that this segment's ditch water reaches"},
            {"SEDPROD", FieldType::Double, "Sediment production (t/yr)",
             "Sediment the segment's road surface and cutslope produce, in tonnes per year (from the sediment model)"},
        };
        static const Described kCulverts[] = {
            {"KTVID", FieldType::Integer, "Culvert number", "Number of the culvert in the ditch network"},
            {"REMCD", FieldType::Integer, "Removal code",
             "0: may not be removed or moved; 1: placed inside a segment; 2: placed at a segment end"},
            {"DELPOT", FieldType::Double, "Delivery potential (0-1)",
             "Share of the sediment reaching the culvert that is delivered to a stream; 1 for a culvert on a stream"},
            {"SED", FieldType::Double, "Delivered sediment (t/yr)",
             "Sediment the culvert delivers to the streams, in tonnes per year: DELPOT times the SEDPROD of the "
             "segments that drain to it"},
        };
        const auto replace = [](const Described& d, const host::FeatureClassPtr& cls) {
            host::Field pField;
            pField.Name = d.name;
            pField.Type = d.type;
            pField.AliasName = d.title;
            pField.Description = d.description;
            ReplaceField(pField, cls);
        };
        // In the order the fields have always been added: road and culvert KTVID first.
        replace(kRoads[0], pRoadClass);
        replace(kCulverts[0], pCulvClass);
        for (size_t i = 1; i < 8; ++i) replace(kRoads[i], pRoadClass);
        replace(kCulverts[1], pCulvClass);
        replace(kRoads[8], pRoadClass);
        replace(kCulverts[2], pCulvClass);
        replace(kCulverts[3], pCulvClass);
        return true;
    } catch (...) {
        host::MsgBox("if editor is on please turn off first");
        return false;
    }
}

namespace {
const char* TypeWord(host::FieldType type) {
    switch (type) {
        case host::FieldType::SmallInteger:
        case host::FieldType::Integer:
            return "integer";
        case host::FieldType::Single:
        case host::FieldType::Double:
            return "double";
        case host::FieldType::String:
            return "text";
        case host::FieldType::Date:
            return "date";
        default:
            return "other";
    }
}
}  // namespace

std::vector<std::string> FieldsTheSetUpReplaces(const host::FeatureClass& pClass, SetUpFields set,
                                                const std::string& sKind) {
    using host::FieldType;
    struct Made {
        const char* name;
        FieldType type;
    };
    static const std::vector<Made> kRoadSetUp{{"ZFROM", FieldType::Double}, {"ZTO", FieldType::Double}};
    static const std::vector<Made> kFlowRoads{
        {"KTVID", FieldType::Integer}, {"FROMPT", FieldType::Integer}, {"TOPT", FieldType::Integer},
        {"PAR1", FieldType::Integer},  {"PAR2", FieldType::Integer},   {"PAR3", FieldType::Integer},
        {"CHILD", FieldType::Integer}, {"CULV", FieldType::Integer},   {"SEDPROD", FieldType::Double}};
    static const std::vector<Made> kFlowCulverts{{"KTVID", FieldType::Integer},
                                                 {"REMCD", FieldType::Integer},
                                                 {"DELPOT", FieldType::Double},
                                                 {"SED", FieldType::Double}};
    const bool road = host::EqualsNoCase(sKind, "road");
    const std::vector<Made>& made = set == SetUpFields::Road ? kRoadSetUp : road ? kFlowRoads : kFlowCulverts;
    const auto sameKind = [](FieldType a, FieldType b) {
        const auto kind = [](FieldType t) {
            if (t == FieldType::SmallInteger || t == FieldType::Integer) return 1;
            if (t == FieldType::Single || t == FieldType::Double) return 2;
            return 3 + static_cast<int>(t);
        };
        return kind(a) == kind(b);
    };
    std::vector<std::string> found;
    bool earlierRun = true;
    for (const Made& m : made) {
        const int position = pClass.FindField(m.name);
        if (position < 0) {
            earlierRun = false;
            continue;
        }
        const host::Field& field = pClass.GetFields().GetField(position);
        if (!sameKind(field.Type, m.type)) earlierRun = false;
        found.push_back(std::string(m.name) + " (" + TypeWord(field.Type) + ")");
    }
    if (earlierRun) found.clear();
    return found;
}

bool ConfirmReplacingFields(const std::vector<std::pair<std::string, std::vector<std::string>>>& byLayer) {
    std::string list;
    for (const auto& [layer, fields] : byLayer)
        for (const std::string& field : fields) list += "\n" + layer + ": " + field;
    if (list.empty()) return true;
    return host::MsgBox("The set-up replaces these fields, and their values will be lost:" + list +
                            "\nReplace them?",
                        host::MsgButtons::YesNo) == host::MsgResult::Yes;
}

void ReplaceField(const host::Field& pField, const host::FeatureClassPtr& pClass) {
    Require(pClass);
    const int position = pClass->FindField(pField.Name);
    if (position >= 0) pClass->DeleteField(position);
    pClass->AddField(pField);
}

std::vector<int32_t> GetFieldIndexTable(const host::FeatureClassPtr& pClass, const std::string& sKind) {
    const host::FeatureClass& cls = Require(pClass);
    if (host::EqualsNoCase(sKind, "road")) {
        return Positions(cls, {"KTVID", "ZFROM", "ZTO", "FROMPT", "TOPT", "PAR1", "PAR2", "PAR3", "CHILD", "CULV",
                               "SEDPROD"});
    }
    if (host::EqualsNoCase(sKind, "culvert")) return Positions(cls, {"KTVID", "REMCD", "DELPOT", "SED"});
    return {};
}

// --- searches --------------------------------------------------------------

host::FeaturePtr FindFeatureByFieldValue(const host::FeatureClassPtr& pClass, const std::string& sFieldName,
                                         int32_t lValue) {
    Require(pClass);
    host::QueryFilter filter;
    filter.WhereClause = sFieldName + " = " + std::to_string(lValue);
    return pClass->Search(&filter)->NextFeature();
}

host::FeaturePtr FindFeatureAtGeometry(const host::FeatureClassPtr& pClass, const host::Geometry& pGeometry) {
    Require(pClass);
    const host::SpatialFilter filter = IntersectsFilter(pGeometry);
    return pClass->Search(&filter)->NextFeature();
}

FeatureArray FindAllFeaturesAtGeometry(const host::FeatureClassPtr& pClass, const host::Geometry& pGeometry) {
    try {
        Require(pClass);
        const host::SpatialFilter filter = IntersectsFilter(pGeometry);
        return Collect(pClass->Search(&filter));
    } catch (...) {
        ErrorHandling::ShowPlain("error in find all features x point ");
        return {};
    }
}

host::Envelope NearPointBox(const host::Point& pPoint, double dDistance) {
    host::Envelope box = host::Envelope::OfPoint(pPoint);
    box.Expand(1.0, 1.0, false);
    box.Expand(dDistance, dDistance, true);
    return box;
}

host::FeaturePtr FindFeatureNearPoint(const host::FeatureClassPtr& pClass, const host::Point& pPoint,
                                      double dDistance) {
    Require(pClass);
    const host::SpatialFilter filter = IntersectsFilter(NearPointBox(pPoint, dDistance));
    return pClass->Search(&filter)->NextFeature();
}

FeatureArray FindAllFeaturesNearPoint(const host::FeatureClassPtr& pClass, const host::Point& pPoint,
                                      double dDistance) {
    try {
        Require(pClass);
        const host::SpatialFilter filter = IntersectsFilter(NearPointBox(pPoint, dDistance));
        return Collect(pClass->Search(&filter));
    } catch (...) {
        ErrorHandling::ShowPlain("error in find all features near point ");
        return {};
    }
}

// --- field values ----------------------------------------------------------

// The sums read every feature on every call, in search order (ascending id),
// from the stored rows rather than copying each feature out through a cursor:
// the culvert tools call them on every click.
namespace {
void CheckPosition(const host::FeatureClass& cls, int32_t lPosition) {
    if (lPosition < 0 || lPosition >= cls.GetFields().FieldCount()) {
        host::Raise(host::err::SubscriptOutOfRange, kSource,
                    "Field position " + std::to_string(lPosition) + " is not in " + cls.Name());
    }
}

template <class F>
void ForEachValue(const host::FeatureClassPtr& pClass, int32_t lPosition, F&& f) {
    CheckPosition(Require(pClass), lPosition);
    for (const auto& [id, row] : pClass->Rows()) f(row.Values[static_cast<size_t>(lPosition)]);
}

template <class F>
void ForEachRow(const host::FeatureClassPtr& pClass, int32_t lPositionA, int32_t lPositionB, F&& f) {
    CheckPosition(Require(pClass), lPositionA);
    CheckPosition(*pClass, lPositionB);
    for (const auto& [id, row] : pClass->Rows()) {
        f(row.Values[static_cast<size_t>(lPositionA)], row.Values[static_cast<size_t>(lPositionB)]);
    }
}
}  // namespace

// The maxima come from the class's own index (the same result as converting
// every value, without reading them: a click stays as fast on a large network
// as on a small one); when some value does not convert, the scan raises what
// converting every value raises.
int32_t GetMaxFieldValue(const host::FeatureClassPtr& pClass, int32_t lPosition) {
    CheckPosition(Require(pClass), lPosition);
    const host::FeatureClass::FieldMax indexed = pClass->MaxOfField(lPosition);
    if (indexed.Known) return indexed.Max.value_or(kNoFeatures);
    int32_t max = kNoFeatures;
    ForEachValue(pClass, lPosition, [&max](const host::Value& v) { max = std::max(max, v.ToInt32()); });
    return max;
}

int32_t GetMaxOfTwoFields(const host::FeatureClassPtr& pClass, int32_t lPositionA, int32_t lPositionB) {
    // No features counts as 0.
    int32_t a = kNoFeatures;
    int32_t b = kNoFeatures;
    CheckPosition(Require(pClass), lPositionA);
    CheckPosition(*pClass, lPositionB);
    const host::FeatureClass::FieldMax ia = pClass->MaxOfField(lPositionA), ib = pClass->MaxOfField(lPositionB);
    if (ia.Known && ib.Known) {
        a = ia.Max.value_or(kNoFeatures);
        b = ib.Max.value_or(kNoFeatures);
    } else {
        // Both in one pass, as the first value that does not convert raises.
        ForEachRow(pClass, lPositionA, lPositionB, [&a, &b](const host::Value& va, const host::Value& vb) {
            a = std::max(a, va.ToInt32());
            b = std::max(b, vb.ToInt32());
        });
    }
    if (a == kNoFeatures) a = 0;
    if (b == kNoFeatures) b = 0;
    return std::max(a, b);
}

double SumField(const host::FeatureClassPtr& pClass, int32_t lPosition) {
    double sum = 0.0;
    ForEachValue(pClass, lPosition, [&sum](const host::Value& v) { sum += v.ToDouble(); });
    return sum;
}

void CopyAttributes(const host::FeaturePtr& pSource, const host::FeaturePtr& pTarget) {
    CopyFields(pSource, pTarget, nullptr, nullptr);
}

void CopyAttributesExcept(const host::FeaturePtr& pSource, const host::FeaturePtr& pTarget,
                          const std::vector<int32_t>& pSkip, const std::string& sSkipName) {
    CopyFields(pSource, pTarget, &pSkip, &sSkipName);
}

bool IsInList(int16_t iValue, const std::vector<int32_t>& pList) {
    return std::find(pList.begin(), pList.end(), static_cast<int32_t>(iValue)) != pList.end();
}

bool IsFieldNameFree(const host::FeatureClassPtr& pClass, const std::string& sName) {
    if (!pClass) return true;
    return pClass->FindField(sName) < 0;
}

bool AddField(const host::FeatureClassPtr& pClass, const std::string& sName, int32_t lType) {
    try {
        Require(pClass);
        if (lType < static_cast<int32_t>(host::FieldType::SmallInteger) ||
            lType > static_cast<int32_t>(host::FieldType::Date)) {
            host::Raise(host::err::InvalidArg, kSource, "Field type " + std::to_string(lType) + " cannot be added");
        }
        host::Field field;
        field.Name = sName;
        field.Type = static_cast<host::FieldType>(lType);
        pClass->AddField(field);
        return true;
    } catch (...) {
        ErrorHandling::ShowPlain("error in Util.AddField ");
        return false;
    }
}

// --- geometry --------------------------------------------------------------

void SplitCurveAtPoint(const host::Polyline& pCurve, const host::Point& pPoint, std::array<host::Polyline, 2>& pParts) {
    const double along = pCurve.QueryPointAndDistance(pPoint).distanceAlong;
    pParts[0] = pCurve.GetSubcurve(0.0, along);
    pParts[1] = pCurve.GetSubcurve(along, pCurve.Length());
}

bool IsSamePoint(const host::Point& p, const host::Point& q) {
    return std::abs(p.X - q.X) <= 1e-9 && std::abs(p.Y - q.Y) <= 1e-9;
}

host::Polyline UnionAsPolyline(const host::Geometry& g, const host::Geometry& h, double dTolerance) {
    return host::Union(AsPolyline(g), AsPolyline(h), dTolerance);
}

void BreakPolyIntoPolySegments(const host::Polyline& pPolyline, std::vector<host::Polyline>& pCollection) {
    try {
        // Part i alone (a one-part line shares its vertices with the line).
        for (int i = 0; i < pPolyline.PartCount(); ++i) pCollection.push_back(pPolyline.Part(i));
    } catch (...) {
        ErrorHandling::ShowPlain("error in BreakPolyIntoPolySegments: ");
    }
}

void SnapPointFeature(const host::FeaturePtr& pFeature, const host::FeatureSnapAgent& pAgent, double dTolerance) {
    Require(pFeature);
    const host::Geometry shape = pFeature->Shape();
    const auto* point = std::get_if<host::Point>(&shape);
    if (!point) host::Raise(host::err::WrongGeometryType, kSource, "The feature's shape is not a point");
    host::Point snapped = *point;
    (void)pAgent.Snap(snapped, dTolerance);
    pFeature->SetShape(snapped);
    pFeature->Store();
}

host::FeatureSnapAgent CreateFeatureSnapAgent(const host::FeatureClassPtr& pClass) {
    return host::FeatureSnapAgent(pClass, host::SnapHitType::Boundary);
}

// --- layers and rasters ------------------------------------------------------

std::string GetRasterValueAtPoint(const host::RasterLayerPtr& pLayer, const host::Point& pPoint) {
    const host::Point copy{pPoint.X, pPoint.Y};
    const std::vector<host::IdentifyResult> results = Require(pLayer).Identify(copy);
    if (results.empty()) return "NoData";
    return results.front().Text;
}

std::string GetLayerName(const host::LayerPtr& pLayer) { return pLayer ? pLayer->Name() : std::string(); }

bool FindLayerByName(const std::string& sName, host::LayerPtr& pLayer, const host::MxDocumentPtr& pDoc) {
    const host::MapPtr map = Require(pDoc).FocusMap();
    Require(map);
    for (int i = 0; i < map->LayerCount(); ++i) {
        host::LayerPtr layer = map->Layer(i);
        if (layer && layer->Name() == sName) {
            pLayer = std::move(layer);
            return true;
        }
    }
    pLayer = nullptr;
    return false;
}

// --- dialogs -----------------------------------------------------------------

int16_t ListBoxIndexOf(const host::ListBox& pList, const std::string& sText) { return IndexOf(pList, sText); }

int16_t ComboBoxIndexOf(const host::ComboBox& pCombo, const std::string& sText) {
    return IndexOf(pCombo, sText);
}

}  // namespace Util

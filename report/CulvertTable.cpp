#include "report/CulvertTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace report {

const char* CulvertKindName(CulvertKind k) {
    switch (k) {
        case CulvertKind::Existing: return "existing";
        case CulvertKind::Created: return "created";
        case CulvertKind::Relief: return "relief";
    }
    return "created";
}

namespace {

double Number(const host::Feature& f, int position, double fallback = 0.0) {
    if (position < 0) return fallback;
    return f.GetValue(position).TryToDouble().value_or(fallback);
}

// A value the set-up would not have written into a new feature.
bool HasOwnValue(const host::Value& v) {
    if (v.IsNull() || v.IsGeometry()) return false;
    if (v.IsString()) return !v.ToString().empty();
    const auto d = v.TryToDouble();
    return d && *d != 0.0;
}

bool IsSystemField(const std::string& name) {
    return name == "KTVID" || name == "REMCD" || name == "DELPOT" || name == "SED";
}

}  // namespace

std::vector<CulvertRow> ReadCulverts(host::FeatureClass& roads, host::FeatureClass& culverts,
                                     std::optional<host::OID> lastInputOid) {
    // What drains to each culvert.
    struct Draining {
        int Segments = 0;
        double Length = 0.0, SedProd = 0.0;
    };
    std::unordered_map<int32_t, Draining> draining;
    const int culv = roads.FindField("CULV"), sedprod = roads.FindField("SEDPROD");
    if (culv >= 0) {
        const host::FeatureCursorPtr cursor = roads.Search(nullptr, false);
        while (const host::FeaturePtr f = cursor->NextFeature()) {
            Draining& d = draining[static_cast<int32_t>(std::llround(Number(*f, culv)))];
            ++d.Segments;
            const host::Geometry shape = f->Shape();
            if (const auto* line = std::get_if<host::Polyline>(&shape)) d.Length += line->Length();
            d.SedProd += Number(*f, sedprod);
        }
    }

    const int ktvid = culverts.FindField("KTVID"), remcd = culverts.FindField("REMCD");
    const int delpot = culverts.FindField("DELPOT"), sed = culverts.FindField("SED");
    std::vector<int> userFields;
    const host::Fields& fields = culverts.GetFields();
    for (int i = 0; i < fields.FieldCount(); ++i) {
        const host::Field& f = fields.GetField(i);
        if (f.Type != host::FieldType::OID && f.Type != host::FieldType::Geometry && !IsSystemField(f.Name))
            userFields.push_back(i);
    }

    std::vector<CulvertRow> rows;
    std::vector<bool> ownValue;
    const host::FeatureCursorPtr cursor = culverts.Search(nullptr, false);
    while (const host::FeaturePtr f = cursor->NextFeature()) {
        CulvertRow row;
        row.Oid = f->GetOID();
        row.Ktvid = static_cast<int32_t>(std::llround(Number(*f, ktvid)));
        const host::Geometry shape = f->Shape();
        if (const auto* p = std::get_if<host::Point>(&shape)) row.At = *p;
        row.DelPot = Number(*f, delpot);
        row.Sed = Number(*f, sed);
        row.RemCd = static_cast<int32_t>(std::llround(Number(*f, remcd)));
        if (row.Ktvid > 0) {
            if (const auto it = draining.find(row.Ktvid); it != draining.end()) {
                row.Segments = it->second.Segments;
                row.SegmentLength = it->second.Length;
                row.SedProd = it->second.SedProd;
            }
        }
        bool own = false;
        for (int i : userFields) own = own || HasOwnValue(f->GetValue(i));
        ownValue.push_back(own);
        rows.push_back(row);
    }
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rows[a].Oid < rows[b].Oid; });

    // The last culvert known to be the user's, and the last one the set-up made.
    host::OID lastUser = lastInputOid.value_or(std::numeric_limits<host::OID>::min());
    host::OID lastRemCd0 = std::numeric_limits<host::OID>::min();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!lastInputOid && (ownValue[i] || rows[i].Ktvid < 1)) lastUser = std::max(lastUser, rows[i].Oid);
        if (rows[i].RemCd == 0) lastRemCd0 = std::max(lastRemCd0, rows[i].Oid);
    }
    const auto placedOnRoad = [](const CulvertRow& r) { return r.RemCd == 1 || r.RemCd == 2; };
    for (CulvertRow& r : rows) {
        if (placedOnRoad(r) && r.Oid > lastRemCd0 && r.Oid > lastUser) r.Kind = CulvertKind::Relief;
    }
    if (!lastInputOid) {
        for (const CulvertRow& r : rows)
            if (placedOnRoad(r) && r.Kind != CulvertKind::Relief) lastUser = std::max(lastUser, r.Oid);
    }
    for (CulvertRow& r : rows) {
        if (r.Kind == CulvertKind::Relief) continue;
        r.Kind = r.Oid <= lastUser ? CulvertKind::Existing : CulvertKind::Created;
    }
    std::vector<CulvertRow> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order) sorted.push_back(rows[i]);
    return sorted;
}

}  // namespace report

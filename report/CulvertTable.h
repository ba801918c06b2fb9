#pragma once
// One row per culvert of an analysed network: its number, place, delivery
// potential and sediment, the road segments whose ditch reaches it (CULV), and
// whether it was in the user's layer, added by the set-up or placed as a relief
// culvert.
//
// The kind is read from the data. The set-up creates its culverts (at stream
// crossings and ends of ditch flow) after the user's, so with larger object
// ids, and always with REMCD 0; the culvert tools write REMCD 1 or 2 and come
// later still. So:
//   relief    REMCD 1 or 2, and an object id above every culvert of REMCD 0
//             and above every culvert known to be the user's;
//   existing  an object id up to that of the last culvert known to be the
//             user's: one that holds a value of its own in a field of the
//             user's (the set-up leaves them empty), that the set-up placed on
//             a road (REMCD 1 or 2, not relief) or left unnumbered (KTVID < 1);
//             or, when the caller knows it, up to the last object id of the
//             culvert layer as the user gave it;
//   created   the others.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/data/FeatureClass.h"

namespace report {

enum class CulvertKind { Existing, Created, Relief };
[[nodiscard]] const char* CulvertKindName(CulvertKind k);

struct CulvertRow {
    host::OID Oid = 0;
    int32_t Ktvid = 0;
    host::Point At;
    double DelPot = 0.0;
    double Sed = 0.0;
    int32_t RemCd = 0;
    CulvertKind Kind = CulvertKind::Created;
    int Segments = 0;            // road segments whose CULV is this culvert
    double SegmentLength = 0.0;  // their length, map units
    double SedProd = 0.0;        // their SEDPROD
};

// lastInputOid: the largest object id of the culvert layer before the set-up,
// when the caller knows it. Rows in object id order.
[[nodiscard]] std::vector<CulvertRow> ReadCulverts(host::FeatureClass& roads, host::FeatureClass& culverts,
                                                   std::optional<host::OID> lastInputOid = std::nullopt);

}  // namespace report

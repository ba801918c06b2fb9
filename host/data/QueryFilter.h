#pragma once
// Attribute and spatial filters.

#include <string>

#include "host/geometry/Geometry.h"

namespace host {

// Spatial relation codes of the host.
enum class SpatialRel : int { Intersects = 1, Touches = 4, Within = 7 };

class QueryFilter {
public:
    virtual ~QueryFilter() = default;
    // Grammar: empty, or  NAME = NUMBER  [AND NAME = NUMBER]...  (NAME a field
    // name, NUMBER a decimal number with optional sign and exponent). Anything
    // else is refused by the search with BadWhereClause naming the clause.
    std::string WhereClause;
};

// Features whose shape relates to FilterGeometry, within the workspace's XY
// tolerance (0.001 for a class without a workspace):
//   Intersects  they share at least one place (symmetric);
//   Touches     they meet only at boundaries, e.g. a point at an end of a road
//               line (symmetric);
//   Within      the FILTER's geometry lies within the feature's shape: a filter
//               point on a line's interior (interior vertices included) finds
//               the line; a line that only ends at the point is not found.
// A where clause, if any, must hold as well.
class SpatialFilter : public QueryFilter {
public:
    Geometry FilterGeometry;
    SpatialRel Relation = SpatialRel::Intersects;
    std::string GeometryField = "Shape";  // every class names its shape field "Shape"
};

}  // namespace host

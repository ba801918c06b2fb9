#include "host/map/FeatureSnapAgent.h"

#include <cmath>

#include "host/Errors.h"

namespace host {

namespace {

double Dist(const Point& a, const Point& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

struct Best {
    Point point;
    double distance = 0.0;
    bool found = false;
    void Offer(const Point& p, double d) {
        if (!found || d < distance) {
            point = p;
            distance = d;
            found = true;
        }
    }
};

bool Has(SnapHitType set, SnapHitType bit) { return (static_cast<int>(set) & static_cast<int>(bit)) != 0; }

void OfferLine(const Polyline& line, const Point& q, SnapHitType hit, Best& best) {
    if (line.IsEmpty()) return;
    if (Has(hit, SnapHitType::Boundary)) {
        const auto nearest = line.QueryPointAndDistance(q);
        best.Offer(nearest.point, nearest.distanceFrom);
    }
    for (const auto& path : line.Parts()) {
        if (path.empty()) continue;
        if (Has(hit, SnapHitType::Vertex)) {
            for (const auto& v : path) best.Offer(v, Dist(v, q));
        } else if (Has(hit, SnapHitType::Endpoint)) {
            best.Offer(path.front(), Dist(path.front(), q));
            best.Offer(path.back(), Dist(path.back(), q));
        }
    }
}

}  // namespace

bool FeatureSnapAgent::Snap(Point& point, double tolerance) const {
    if (!m_class) Raise(err::ObjectNotSet, "FeatureSnapAgent", "The snap agent has no feature class");
    Envelope search = Envelope::OfPoint(point);
    search.Expand(tolerance, tolerance, false);
    SpatialFilter filter;
    filter.FilterGeometry = search;
    filter.Relation = SpatialRel::Intersects;
    filter.GeometryField = m_class->ShapeFieldName();
    const int shapePos = m_class->FindField(m_class->ShapeFieldName());

    // Ids come ascending and only a strictly nearer hit replaces the best, so
    // ties go to the lowest id (and to the first hit within a feature).
    Best best;
    for (OID id : m_class->Query(&filter)) {
        const Row* row = m_class->FindRow(id);
        if (!row) continue;
        const Value& v = row->Values.at(static_cast<size_t>(shapePos));
        if (!v.IsGeometry()) continue;
        const Geometry& g = v.AsGeometry();
        if (const auto* line = std::get_if<Polyline>(&g)) {
            OfferLine(*line, point, m_hitType, best);
        } else if (const auto* p = std::get_if<Point>(&g)) {
            best.Offer(*p, Dist(*p, point));
        } else if (const auto* mp = std::get_if<Multipoint>(&g)) {
            for (const auto& m : mp->Points()) best.Offer(m, Dist(m, point));
        }
    }
    if (!best.found || best.distance > tolerance) return false;
    point = best.point;
    return true;
}

}  // namespace host

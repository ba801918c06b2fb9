#pragma once
// Tolerance-aware relations and topological operations. Every test takes the
// workspace's XY tolerance; two positions closer than tol are the same place.

#include "host/geometry/Geometry.h"

namespace host {

inline constexpr double kDefaultXYTolerance = 0.001;

// Two positions are the same place when they are at most tol apart; every
// relation below decides through that one rule. An empty geometry meets
// nothing. Intersects and Touches are symmetric; Within is not.

// Any pair of point, multipoint, polyline, envelope: they come within tol.
[[nodiscard]] bool Intersects(const Geometry& a, const Geometry& b, double tol);
// a touches b: they meet only at boundaries. Point/line: the point is at one of
// the line's ends (the ends of every part). Line/line: they meet, and only at
// ends of one or the other (no interior meets an interior, crossing or running
// along). Point/envelope and line/envelope: meet the envelope's border only.
// Points have no boundary: point/point and point/multipoint never touch.
[[nodiscard]] bool Touches(const Geometry& a, const Geometry& b, double tol);
// a within b. Point in a line: on the line's interior (interior vertices
// included, ends excluded). Line in a line: every point of a lies on b.
// Points in points: at one of them. Anything in an envelope: inside it and not
// only on its border. Nothing lies within points, and no envelope within a line.
[[nodiscard]] bool Within(const Geometry& a, const Geometry& b, double tol);
// The point lies within tol of the line (its ends included).
[[nodiscard]] bool PointOnLine(const Point& p, const Polyline& line, double tol);
// Distance from the point to the nearest point of the line (infinity when empty).
[[nodiscard]] double Distance(const Point& p, const Polyline& line);

// Topological union: one path when the lines meet end to end (either
// orientation, the first line's direction kept), otherwise the parts of both.
// Paths are joined only where exactly two path ends meet (not at a junction of
// three), and the joint keeps the first line's coordinates. Overlaps are not
// dissolved.
[[nodiscard]] Polyline Union(const Polyline& a, const Polyline& b, double tol);

struct CutResult {
    Polyline left;   // pieces lying left of the cutter's direction
    Polyline right;  // pieces lying right of it
};
// Cut a line by a cutting line into the pieces left and right of the cutter;
// nothing when the cutter does not cross the line. The line is cut only where
// it passes from one side of the cutter to the other: a touch (at an end of
// either line, or where a vertex meets the other without crossing) does not
// cut. Each piece is classified by the side the line lies on as it leaves the
// crossing before the piece (the first piece: as it arrives at the first
// crossing); several pieces on one side form one multipart result, in order
// along the line. A stretch where the line runs along the cutter stays with the
// piece before it. Parts of a multipart line that are not crossed go with the
// right pieces. Crossing points are shared exactly by the adjacent pieces: a
// vertex of the line when one lies within tol, else a vertex of the cutter when
// one lies within tol, else the intersection point.
[[nodiscard]] std::optional<CutResult> Cut(const Polyline& line, const Polyline& cutter, double tol);

}  // namespace host

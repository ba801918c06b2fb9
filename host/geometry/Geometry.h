#pragma once
// Geometry value types of the host: Point, Envelope, Polyline (one or more
// paths), Multipoint, and the Geometry variant that fields and filters carry.

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace host {

struct Point {
    double X = 0.0;
    double Y = 0.0;

    // 0 when equal (exactly), -1/1 ordering by X then Y otherwise.
    [[nodiscard]] int Compare(const Point& other) const;
    friend bool operator==(const Point&, const Point&) = default;
};

class Envelope {
public:
    Envelope() = default;                                          // empty
    Envelope(double xmin, double ymin, double xmax, double ymax);  // swaps reversed bounds
    static Envelope OfPoint(const Point& p);

    [[nodiscard]] bool IsEmpty() const { return m_empty; }
    [[nodiscard]] double XMin() const { return m_xmin; }
    [[nodiscard]] double YMin() const { return m_ymin; }
    [[nodiscard]] double XMax() const { return m_xmax; }
    [[nodiscard]] double YMax() const { return m_ymax; }
    [[nodiscard]] double Width() const { return m_empty ? 0.0 : m_xmax - m_xmin; }
    [[nodiscard]] double Height() const { return m_empty ? 0.0 : m_ymax - m_ymin; }
    [[nodiscard]] Point Centre() const { return {(m_xmin + m_xmax) / 2, (m_ymin + m_ymax) / 2}; }

    // asRatio false: grow by dx/dy on every side. asRatio true: scale the width
    // by dx and the height by dy about the centre.
    void Expand(double dx, double dy, bool asRatio);
    void Include(const Point& p);
    void Include(const Envelope& e);
    // Closed rectangles; tol widens them (a gap of at most tol still meets).
    // An empty envelope meets and contains nothing.
    [[nodiscard]] bool Intersects(const Envelope& e, double tol = 0.0) const;
    [[nodiscard]] bool Contains(const Point& p, double tol = 0.0) const;

    friend bool operator==(const Envelope&, const Envelope&) = default;

private:
    double m_xmin = 0, m_ymin = 0, m_xmax = 0, m_ymax = 0;
    bool m_empty = true;
};

using Path = std::vector<Point>;

// Parts without vertices are dropped on construction and by AddPart. Copies
// share their vertices until one of them is changed (copy on write): a shape
// read from a feature, or a piece that is the whole line, costs no copy of its
// points.
class Polyline {
public:
    Polyline() = default;
    explicit Polyline(Path path);
    explicit Polyline(std::vector<Path> parts);

    [[nodiscard]] bool IsEmpty() const;
    [[nodiscard]] int PartCount() const { return static_cast<int>(Parts().size()); }
    [[nodiscard]] const Path& PartPath(int i) const { return Parts().at(static_cast<size_t>(i)); }
    [[nodiscard]] Polyline Part(int i) const;
    [[nodiscard]] const std::vector<Path>& Parts() const { return m_parts ? *m_parts : NoParts(); }
    void AddPart(Path path);
    void AddParts(const Polyline& other);  // appends every part of other

    [[nodiscard]] double Length() const;
    // First vertex of the first part / last vertex of the last part; an empty
    // polyline raises a HostError (Fail).
    [[nodiscard]] Point FromPoint() const;
    [[nodiscard]] Point ToPoint() const;
    [[nodiscard]] Envelope GetEnvelope() const;

    struct Nearest {
        Point point;           // nearest point on the curve
        double distanceAlong;  // from the start, over all parts, in map units
        double distanceFrom;   // from the query point to the curve
        bool rightSide;        // query point lies right of the curve
    };
    // Nearest point on the curve (no extension beyond its ends); the first such
    // point along the curve on a tie. A point on the curve is not right of it.
    // An empty polyline raises a HostError (Fail).
    [[nodiscard]] Nearest QueryPointAndDistance(const Point& p) const;
    // The piece between two distances along the curve (clamped to [0, Length],
    // swapped when from > to), over all parts in order: vertices between are
    // kept, the ends are interpolated, and parts it does not reach are left out.
    // Equal distances give one path of two equal points (length 0).
    [[nodiscard]] Polyline GetSubcurve(double from, double to) const;
    // Reverses the order of the parts and the vertices of each part.
    void ReverseOrientation();

    friend bool operator==(const Polyline& a, const Polyline& b) {
        return a.m_parts == b.m_parts || a.Parts() == b.Parts();
    }

private:
    static const std::vector<Path>& NoParts();
    std::vector<Path>& Own();  // the parts, this copy's own

    std::shared_ptr<std::vector<Path>> m_parts;  // nullptr: no parts
};



class Multipoint {
public:
    Multipoint() = default;
    explicit Multipoint(std::vector<Point> points) : m_points(std::move(points)) {}
    [[nodiscard]] int PointCount() const { return static_cast<int>(m_points.size()); }
    [[nodiscard]] const Point& GetPoint(int i) const { return m_points.at(static_cast<size_t>(i)); }
    [[nodiscard]] const std::vector<Point>& Points() const { return m_points; }
    void AddPoint(const Point& p) {
        m_points.push_back(p);
        m_simple = false;
    }
    [[nodiscard]] Envelope GetEnvelope() const;
    // Merge points within tol of an earlier kept point, keeping first occurrences
    // in order; afterwards the multipoint is known to be simple.
    void Simplify(double tol);
    [[nodiscard]] bool IsKnownSimple() const { return m_simple; }

    friend bool operator==(const Multipoint& a, const Multipoint& b) { return a.m_points == b.m_points; }

private:
    std::vector<Point> m_points;
    bool m_simple = false;
};

enum class GeometryType { Null = 0, Point = 1, Multipoint = 2, Polyline = 3, Envelope = 5 };

// A geometry value: empty, or one of the types above.
using Geometry = std::variant<std::monostate, Point, Multipoint, Polyline, Envelope>;

[[nodiscard]] GeometryType TypeOf(const Geometry& g);
[[nodiscard]] Envelope EnvelopeOf(const Geometry& g);
[[nodiscard]] bool IsEmpty(const Geometry& g);

}  // namespace host

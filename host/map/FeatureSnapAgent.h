#pragma once
// Snapping onto the features of a class: a point within the tolerance of a
// feature moves onto the nearest place of the kind the hit type names.

#include "host/data/FeatureClass.h"

namespace host {

// Hit types of the host (combine with |).
enum class SnapHitType : int {
    Vertex = 1,     // any vertex of a line
    Boundary = 4,   // any point of a line
    Endpoint = 16,  // the first and last vertex of each part of a line
};
[[nodiscard]] constexpr SnapHitType operator|(SnapHitType a, SnapHitType b) {
    return static_cast<SnapHitType>(static_cast<int>(a) | static_cast<int>(b));
}

class FeatureSnapAgent {
public:
    FeatureSnapAgent() = default;
    FeatureSnapAgent(FeatureClassPtr cls, SnapHitType hitType)
        : m_class(std::move(cls)), m_hitType(hitType) {}

    [[nodiscard]] const FeatureClassPtr& FeatureClass() const { return m_class; }
    void SetFeatureClass(FeatureClassPtr cls) { m_class = std::move(cls); }
    [[nodiscard]] SnapHitType HitType() const { return m_hitType; }
    void SetHitType(SnapHitType hitType) { m_hitType = hitType; }

    // Moves the point onto the nearest hit within the tolerance (map units) and
    // returns true; leaves it as it is and returns false when there is none.
    // Point and multipoint features are hits for every hit type. A point
    // snapped onto a line is the line's own nearest point, so it intersects it.
    // Ties go to the feature with the lowest object id. ObjectNotSet without a class.
    bool Snap(Point& point, double tolerance) const;

private:
    FeatureClassPtr m_class;
    SnapHitType m_hitType = SnapHitType::Boundary;
};

}  // namespace host

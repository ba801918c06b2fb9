#pragma once
// A coordinate reference system as the host needs it: its definition, its
// name and the unit of its coordinates.

#include <string>

namespace host {

// Unit codes of the host.
enum class Units : int {
    Unknown = 0,
    Inches = 1,
    Points = 2,
    Feet = 3,
    Yards = 4,
    Miles = 5,
    NauticalMiles = 6,
    Millimeters = 7,
    Centimeters = 8,
    Meters = 9,
    Kilometers = 10,
    DecimalDegrees = 11,
    Decimeters = 12,
};

struct SpatialReference {
    std::string Wkt;        // empty: no CRS
    std::string Name;       // e.g. "WGS 84 / UTM zone 32N"
    Units MapUnits = Units::Unknown;
    double MetersPerUnit = 0.0;  // linear units only; 0 when not linear

    [[nodiscard]] bool IsEmpty() const { return Wkt.empty(); }
    // Same CRS: both empty, or equal definitions (the file layer compares
    // them semantically and sets the same Wkt for equivalent CRSs).
    [[nodiscard]] bool SameAs(const SpatialReference& o) const { return Wkt == o.Wkt; }
};

}  // namespace host

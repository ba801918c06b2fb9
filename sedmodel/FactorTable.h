#pragma once
// The constants of the sediment model and the formulas that use them.
//
// Every number the model uses lives in one factor table. The built-in table is
// sedmodel/factors.json, compiled in; a user's file in the same layout is laid
// over it (objects merge key by key, arrays and numbers replace), so a file
// needs only the entries it changes. A user's file is only read: it is JSON
// data (comments allowed), never anything that runs.
//
// Production of a road segment, tonnes per year (README.md explains each factor):
//
//   tread    = baseRate * treadArea[ha] * surface * traffic * grade
//   cutslope = cutslope.baseRate * (length * cutslope.heightMeters)[ha] * exp(-coverCoefficient * cover)
//   total    = precipitationFactor * age * (tread + cutslope)
//
//   grade    = (clamp(|g|, minPercent, maxPercent) / referencePercent) ^ exponent
//   age      = factor of the first step with years < belowYears, else older
//
// Aliases name the code a road layer's own values stand for ("asphalt" -> P,
// "grade2" -> G2): a field value is a code of the table or an alias of one.
//
// Delivery potential at a distance d (map units) from the first stream cell
// down the flow path, for a maximum delivery distance D (map units):
//   d == 0 -> onStream; else the first step with d <= withinFraction * D; else 0.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sedmodel {

// A factor table that cannot be read or holds a value the model cannot use.
// The message names the file and the entry.
class FactorTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The attributes of one segment as the formulas take them: metres, percent,
// years, and codes that the table knows.
struct SegmentInputs {
    double LengthM = 0.0;
    double WidthM = 0.0;
    double GradePercent = 0.0;  // sign ignored
    double AgeYears = 0.0;
    double CoverPercent = 0.0;  // 0..100
    std::string Surface;
    std::string Traffic;
};

struct FactorTable {
    struct AgeStep {
        double BelowYears = 0.0;
        double Factor = 1.0;
        friend bool operator==(const AgeStep&, const AgeStep&) = default;
    };
    struct DeliveryStep {
        double WithinFraction = 0.0;  // of the maximum delivery distance
        double Delivery = 0.0;
        friend bool operator==(const DeliveryStep&, const DeliveryStep&) = default;
    };

    // Tread.
    double BaseRate = 0.0;  // t/ha/yr of tread, native surface, light traffic, reference grade
    std::map<std::string, double> Surface;  // code (upper case) -> factor
    std::map<std::string, double> Traffic;  // code (upper case) -> factor
    double GradeReferencePercent = 1.0;
    double GradeExponent = 0.0;
    double GradeMinPercent = 0.0;
    double GradeMaxPercent = 0.0;
    // Cutslope.
    double CutslopeRate = 0.0;      // t/ha/yr of bare cutslope face
    double CutslopeHeightM = 0.0;   // face height (slope length) draining to the ditch
    double CoverCoefficient = 0.0;  // per percent of cover
    // Whole segment.
    std::vector<AgeStep> AgeSteps;  // ascending BelowYears
    double AgeOlder = 1.0;
    double PrecipitationFactor = 1.0;
    // Delivery.
    double MaxDeliveryDistanceM = 0.0;
    double OnStreamDelivery = 1.0;
    std::vector<DeliveryStep> DeliverySteps;  // ascending WithinFraction
    // Aliases: value (as NormalizeCode gives it) -> code of Surface / Traffic.
    std::map<std::string, std::string> SurfaceAliases;
    std::map<std::string, std::string> TrafficAliases;

    friend bool operator==(const FactorTable&, const FactorTable&) = default;

    // The built-in table (sedmodel/factors.json).
    [[nodiscard]] static const FactorTable& Default();
    // A table from JSON text laid over the built-in one; source names it in errors.
    [[nodiscard]] static FactorTable Parse(std::string_view text, const std::string& source);
    // A table from a user's file laid over the built-in one.
    [[nodiscard]] static FactorTable FromFile(const std::string& path);

    // Factors of a code, any case, surrounding blanks ignored; nothing when unknown.
    [[nodiscard]] std::optional<double> SurfaceFactor(std::string_view code) const;
    [[nodiscard]] std::optional<double> TrafficFactor(std::string_view code) const;
    // The code a road layer's value stands for: the value itself when it is a
    // code, else the code it is an alias of; nothing for other values.
    [[nodiscard]] std::optional<std::string> SurfaceCodeOf(std::string_view value) const;
    [[nodiscard]] std::optional<std::string> TrafficCodeOf(std::string_view value) const;
    [[nodiscard]] double GradeFactor(double gradePercent) const;
    [[nodiscard]] double AgeFactor(double ageYears) const;
    [[nodiscard]] double CoverFactor(double coverPercent) const;

    // Tonnes per year. std::invalid_argument for a surface or traffic code the
    // table does not know.
    [[nodiscard]] double Production(const SegmentInputs& s) const;
    // Delivery potential at a flow-path distance, both in map units.
    [[nodiscard]] double Delivery(double distance, double maxDistance) const;
};

// The code as the table keys it: blanks trimmed, upper case.
[[nodiscard]] std::string NormalizeCode(std::string_view code);

}  // namespace sedmodel

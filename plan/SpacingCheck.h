#pragma once
// The spacing check: every ditch run (the path from a segment without parents,
// a drainage divide, down to its culvert) is compared with the published
// maximum spacing of cross drains for its grades, and the runs that are too
// long are listed with the fewest extra culverts that would bring them within
// the guideline.
//
// A stretch of ditch between two culverts is within the guideline when its
// length is at most the spacing for the steepest grade on it. Shorter
// stretches of a stretch that is within it are within it too, so walking
// from the top and putting each extra culvert as far down as the guideline
// allows gives the fewest.

#include <string>
#include <vector>

#include "plan/PlanNetwork.h"

namespace plan {

enum class Soil { LowErosion, Erosive };

// Maximum spacing by grade class, metres.
class SpacingTable {
public:
    struct Row {
        double MaxGrade = 0.0;  // percent, absolute; infinity for the last class
        double LowErosionM = 0.0;
        double ErosiveM = 0.0;
    };
    // The shipped table (plan/cross_drain_spacing.csv).
    [[nodiscard]] static SpacingTable Default();
    // A table in the shipped file's format; std::invalid_argument saying
    // what is wrong (with the line) otherwise.
    [[nodiscard]] static SpacingTable Parse(const std::string& text, const std::string& name = "the spacing table");
    [[nodiscard]] static SpacingTable FromFile(const std::string& path);

    // Metres for the grade (percent, either sign) and the soil.
    [[nodiscard]] double SpacingM(double gradePercent, Soil soil) const;
    [[nodiscard]] const std::vector<Row>& Rows() const { return m_rows; }

private:
    std::vector<Row> m_rows;
};

struct SpacingRun {
    int Run = 0;              // 1, 2, ... in the order of the segments at the top
    int32_t Source = 0;       // KTVID of the segment at the divide
    int32_t Culvert = 0;      // KTVID of the culvert the run reaches
    double LengthM = 0.0;
    double MaxGrade = 0.0;    // the steepest grade on it, percent (absolute)
    double SpacingM = 0.0;    // the guideline's spacing for that grade
    int Extra = 0;            // the fewest extra culverts that bring it within the guideline
    std::vector<host::Point> ExtraAt;  // where they go (as far down as the guideline allows)
    host::Polyline Line;      // the run, from the divide down
};

struct SpacingReport {
    int Runs = 0;                   // ditch runs checked
    int UnknownGrades = 0;          // segments without a grade (taken as 0 %)
    std::vector<SpacingRun> TooLong;
};

[[nodiscard]] SpacingReport CheckSpacing(const NetworkSnapshot& net, const SpacingTable& table, Soil soil);

}  // namespace plan

#include "plan/SpacingCheck.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>

#include "plan/SpacingTableDefault.h"

namespace plan {

// --- the table -------------------------------------------------------------------------

SpacingTable SpacingTable::Default() { return Parse(kDefaultSpacingTable, "the shipped spacing table"); }

SpacingTable SpacingTable::Parse(const std::string& text, const std::string& name) {
    SpacingTable t;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool header = false;
    const auto fail = [&](const std::string& why) {
        throw std::invalid_argument(name + " line " + std::to_string(number) + ": " + why);
    };
    const auto number_of = [&](std::string s, bool allowInf) {
        s.erase(0, s.find_first_not_of(" \t\r"));
        s.erase(s.find_last_not_of(" \t\r") + 1);
        if (allowInf && (s == "inf" || s == "Inf" || s == "INF")) return std::numeric_limits<double>::infinity();
        size_t used = 0;
        double v = 0.0;
        try {
            v = std::stod(s, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != s.size() || !std::isfinite(v) || v < 0.0) fail("\"" + s + "\" is not a number of 0 or more");
        return v;
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::vector<std::string> cells;
        std::stringstream cellStream(line);
        std::string cell;
        while (std::getline(cellStream, cell, ',')) cells.push_back(cell);
        if (!header) {
            header = true;
            if (cells.size() != 3 || cells[0].find("max_grade") == std::string::npos)
                fail("expected the header max_grade_percent,low_erosion_m,erosive_m");
            continue;
        }
        if (cells.size() != 3) fail("expected 3 values");
        Row r{number_of(cells[0], true), number_of(cells[1], false), number_of(cells[2], false)};
        if (r.LowErosionM <= 0.0 || r.ErosiveM <= 0.0) fail("a spacing must be above 0");
        if (!t.m_rows.empty() && r.MaxGrade <= t.m_rows.back().MaxGrade) fail("grade classes must increase");
        t.m_rows.push_back(r);
    }
    if (t.m_rows.empty()) throw std::invalid_argument(name + " has no grade classes");
    if (!std::isinf(t.m_rows.back().MaxGrade)) throw std::invalid_argument(name + ": the last grade class must be inf");
    return t;
}

SpacingTable SpacingTable::FromFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::invalid_argument("the spacing table " + path + " cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    return Parse(text.str(), path);
}

double SpacingTable::SpacingM(double grade, Soil soil) const {
    const double g = std::isfinite(grade) ? std::abs(grade) : 0.0;
    for (const Row& r : m_rows) {
        if (g <= r.MaxGrade) return soil == Soil::LowErosion ? r.LowErosionM : r.ErosiveM;
    }
    return soil == Soil::LowErosion ? m_rows.back().LowErosionM : m_rows.back().ErosiveM;
}

// --- the check -------------------------------------------------------------------------

SpacingReport CheckSpacing(const NetworkSnapshot& net, const SpacingTable& table, Soil soil) {
    SpacingReport report;
    const size_t n = net.Segments.size();
    std::unordered_map<int32_t, int> byId;
    for (size_t i = 0; i < n; ++i) byId.emplace(net.Segments[i].Ktvid, static_cast<int>(i));
    // The segment below each one: the one listing it as a parent.
    std::vector<int> below(n, -1);
    std::vector<bool> hasParent(n, false);
    for (size_t i = 0; i < n; ++i) {
        for (const int32_t p : net.Segments[i].Parents) {
            if (p <= 0) continue;
            const auto it = byId.find(p);
            if (it == byId.end()) continue;
            below[static_cast<size_t>(it->second)] = static_cast<int>(i);
            hasParent[i] = true;
        }
    }
    for (const PlanSegment& s : net.Segments) {
        if (!std::isfinite(s.Grade)) ++report.UnknownGrades;
    }
    const double mpu = net.MetersPerUnit;
    for (size_t top = 0; top < n; ++top) {
        if (hasParent[top] || net.Segments[top].Line.IsEmpty()) continue;
        ++report.Runs;
        SpacingRun run;
        run.Run = report.Runs;
        run.Source = net.Segments[top].Ktvid;
        std::vector<host::Path> parts;
        double start = 0.0, pos = 0.0, steepest = 0.0, runSteepest = 0.0;
        size_t guard = 0;
        int s = static_cast<int>(top);
        std::vector<std::pair<int, double>> extraAt;  // segment, distance along it
        while (s >= 0 && guard++ <= n) {
            const PlanSegment& seg = net.Segments[static_cast<size_t>(s)];
            const double L = seg.Length * mpu;
            const double g = std::isfinite(seg.Grade) ? std::abs(seg.Grade) : 0.0;
            runSteepest = std::max(runSteepest, g);
            if (g > steepest) {
                // A steeper stretch begins: when the ditch above is already too
                // long for it, the culvert goes where the steeper part begins.
                if (pos - start > table.SpacingM(g, soil)) {
                    extraAt.emplace_back(s, 0.0);
                    start = pos;
                }
                steepest = g;
            }
            for (double allowed = table.SpacingM(steepest, soil); start + allowed < pos + L;
                 allowed = table.SpacingM(steepest, soil)) {
                start += allowed;
                extraAt.emplace_back(s, start - pos);
                steepest = g;
            }
            pos += L;
            for (const host::Path& p : seg.Line.Parts()) parts.push_back(p);
            run.Culvert = seg.Culv;
            s = below[static_cast<size_t>(s)];
        }
        run.LengthM = pos;
        run.MaxGrade = runSteepest;
        run.SpacingM = table.SpacingM(runSteepest, soil);
        run.Extra = static_cast<int>(extraAt.size());
        if (run.Extra == 0) continue;
        for (const auto& [segment, along] : extraAt) {
            const host::Polyline& line = net.Segments[static_cast<size_t>(segment)].Line;
            run.ExtraAt.push_back(along <= 0.0 ? line.FromPoint() : line.GetSubcurve(0.0, along / mpu).ToPoint());
        }
        run.Line = host::Polyline(std::move(parts));
        report.TooLong.push_back(std::move(run));
    }
    return report;
}

}  // namespace plan

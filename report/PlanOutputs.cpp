#include "report/PlanOutputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/Strings.h"

namespace report {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSuggested = "suggested_culverts.csv";
constexpr const char* kCurve = "budget_curve.csv";
constexpr const char* kSpacing = "spacing_check.csv";

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

}  // namespace

int CsvTable::Column(const std::string& name) const {
    const std::string wanted = host::ToLower(name);
    for (size_t i = 0; i < Header.size(); ++i)
        if (host::ToLower(Header[i]) == wanted) return static_cast<int>(i);
    return -1;
}

CsvTable ParseCsv(const std::string& text, const std::string& name) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false, any = false;
    int line = 1, recordLine = 1;
    const auto endField = [&] {
        record.push_back(quoted ? field : Trim(field));
        field.clear();
    };
    const auto endRecord = [&] {
        endField();
        const bool blank = record.size() == 1 && record[0].empty();
        if (!blank) records.push_back(std::move(record));
        record.clear();
        any = false;
    };
    bool inQuotes = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                if (c == '\n') ++line;
                field += c;
            }
            continue;
        }
        if (c == '"' && Trim(field).empty()) {
            field.clear();
            inQuotes = quoted = any = true;
        } else if (c == ',') {
            endField();
            quoted = false;
        } else if (c == '\n') {
            endRecord();
            quoted = false;
            recordLine = ++line;
        } else if (c != '\r') {
            field += c;
            any = true;
        }
    }
    if (inQuotes) throw std::runtime_error(fmt::format("{} line {}: a quote is not closed", name, recordLine));
    if (any || !field.empty() || !record.empty()) endRecord();
    CsvTable table;
    if (records.empty()) return table;
    table.Header = std::move(records.front());
    table.Rows.assign(std::make_move_iterator(records.begin() + 1), std::make_move_iterator(records.end()));
    return table;
}

CsvTable ReadCsv(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("{} cannot be read", file.string()));
    std::ostringstream s;
    s << in.rdbuf();
    return ParseCsv(s.str(), file.string());
}

PlanOutputs ReadPlanOutputs(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw std::runtime_error(fmt::format("plan: {} is not a folder", dir.string()));
    PlanOutputs plan;
    plan.Dir = dir;
    bool found = false;
    if (fs::exists(dir / kSuggested, ec)) {
        plan.Suggested = ReadCsv(dir / kSuggested);
        found = true;
    }
    if (fs::exists(dir / kCurve, ec)) {
        const CsvTable curve = ReadCsv(dir / kCurve);
        const int k = curve.Column("k"), total = curve.Column("total");
        if (k < 0 || total < 0)
            throw std::runtime_error(fmt::format("plan: {} has no columns k and total", (dir / kCurve).string()));
        for (size_t i = 0; i < curve.Rows.size(); ++i) {
            const auto& row = curve.Rows[i];
            try {
                if (static_cast<size_t>(std::max(k, total)) >= row.size()) throw std::invalid_argument("short");
                plan.Curve.push_back({std::stoi(row[static_cast<size_t>(k)]), std::stod(row[static_cast<size_t>(total)])});
            } catch (const std::exception&) {
                throw std::runtime_error(
                    fmt::format("plan: {} row {}: k and total must be numbers", (dir / kCurve).string(), i + 2));
            }
        }
        found = true;
    }
    if (fs::exists(dir / kSpacing, ec)) {
        plan.Spacing = ReadCsv(dir / kSpacing);
        found = true;
    }
    if (!found)
        throw std::runtime_error(fmt::format("plan: {} holds no plan ({}, {} or {})", dir.string(), kSuggested,
                                             kCurve, kSpacing));
    return plan;
}

std::optional<fs::path> FindPlanOutputs(const fs::path& dir) {
    std::error_code ec;
    for (const fs::path& d : {dir, dir / "plan"}) {
        for (const char* f : {kSuggested, kCurve, kSpacing})
            if (fs::exists(d / f, ec)) return d;
    }
    return std::nullopt;
}

}  // namespace report

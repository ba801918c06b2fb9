#include "app/FieldFormat.h"

#include <fmt/format.h>

#include "app/SedRenderer.h"

namespace app {

namespace {

bool IsSediment(const std::string& field) { return field == "SED" || field == "SEDPROD"; }

// Fixed decimals, trailing zeros taken off (but not the last one before the point).
std::string Trimmed(double v, int decimals) {
    std::string s = fmt::format("{:.{}f}", v, decimals);
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

}  // namespace

std::string FieldHeader(const std::string& field) {
    return IsSediment(field) ? field + " (" + kSedimentUnit + ")" : field;
}

std::string FieldText(const std::string& field, const host::Value& value) {
    if (value.IsNull()) return "<null>";
    if (value.IsGeometry()) {
        const host::Geometry& g = value.AsGeometry();
        if (std::holds_alternative<host::Polyline>(g)) return "Polyline";
        if (std::holds_alternative<host::Point>(g)) return "Point";
        if (std::holds_alternative<host::Multipoint>(g)) return "Multipoint";
        return "";
    }
    if (IsSediment(field) && value.IsNumeric()) {
        const std::string s = fmt::format("{:.{}f}", value.ToDouble(), kSedimentDecimals);
        return s.find_first_not_of("-0.") == std::string::npos ? s.substr(s.front() == '-' ? 1 : 0) : s;
    }
    if (value.IsDouble()) return Trimmed(value.ToDouble(), 6);
    return value.ToString();
}

}  // namespace app

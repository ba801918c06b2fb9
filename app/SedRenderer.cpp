#include "app/SedRenderer.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace app {

namespace {

std::string Number(double v) {
    std::string s = fmt::format("{:.3f}", v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

host::RgbColor Ramp(double t) {
    // Yellow to dark red.
    const double r = 255 - 75 * t, g = 230 - 210 * t, b = 60 - 40 * t;
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

}  // namespace

SedRenderer::SedRenderer(std::string field, const std::vector<double>& values)
    : m_field(std::move(field)), m_noValue(host::Symbol::Marker({150, 150, 150}, 5.0)) {
    if (values.empty()) return;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    std::vector<double> distinct(values);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const int n = static_cast<int>(std::min<size_t>(5, distinct.size()));
    const double width = (*hi - *lo) / n;
    double lower = *lo;
    for (int i = 0; i < n; ++i) {
        const double upper = i == n - 1 ? *hi : *lo + width * (i + 1);
        const double t = n == 1 ? 1.0 : static_cast<double>(i) / (n - 1);
        Class c;
        c.Upper = upper;
        c.Symbol = host::Symbol::Marker(Ramp(t), 6.0 + 8.0 * t);
        c.Label = n == 1 || lower == upper ? Number(upper) : Number(lower) + " \u2013 " + Number(upper);
        m_classes.push_back(std::move(c));
        lower = upper;
    }
}

const host::Symbol& SedRenderer::SymbolFor(const host::Feature& feature) const {
    const int pos = feature.GetFields().FindField(m_field);
    if (pos < 0 || m_classes.empty()) return m_noValue;
    const std::optional<double> v = feature.GetValue(pos).TryToDouble();
    if (!v) return m_noValue;
    for (const Class& c : m_classes) {
        if (*v <= c.Upper) return c.Symbol;
    }
    return m_classes.back().Symbol;
}

std::vector<double> NumericValues(host::FeatureClass& cls, const std::string& field) {
    std::vector<double> values;
    const int pos = cls.FindField(field);
    if (pos < 0) return values;
    for (const auto& [id, row] : cls.Rows()) {
        const host::Value& v = row.Values.at(static_cast<size_t>(pos));
        if (v.IsNumeric()) values.push_back(v.ToDouble());
    }
    return values;
}

}  // namespace app

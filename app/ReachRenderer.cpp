#include "app/ReachRenderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/SedRenderer.h"
#include "report/Report.h"

namespace app {

namespace {

std::string Number(double v) {
    std::string s = fmt::format("{:.3g}", v);
    return s == "-0" ? "0" : s;
}

}  // namespace

ReachRenderer::ReachRenderer(const std::vector<double>& values) : m_none(host::Symbol::Line({150, 190, 225}, 1.0)) {
    std::vector<double> positive;
    for (double v : values)
        if (v > 0.0 && std::isfinite(v)) positive.push_back(v);
    if (positive.empty()) return;
    const auto [lo, hi] = std::minmax_element(positive.begin(), positive.end());
    const int n = *hi > *lo ? 5 : 1;
    double lower = *lo;
    for (int i = 0; i < n; ++i) {
        const double upper = i == n - 1 ? *hi : *lo * std::pow(*hi / *lo, static_cast<double>(i + 1) / n);
        const double t = n == 1 ? 1.0 : static_cast<double>(i) / (n - 1);
        const host::RgbColor colour{static_cast<uint8_t>(90 - 80 * t), static_cast<uint8_t>(160 - 130 * t),
                                    static_cast<uint8_t>(235 - 115 * t)};
        m_classes.push_back({upper, host::Symbol::Line(colour, 2.0 + 4.0 * t),
                             n == 1 ? Number(upper) : Number(lower) + " \u2013 " + Number(upper)});
        lower = upper;
    }
}

const host::Symbol& ReachRenderer::SymbolFor(const host::Feature& feature) const {
    const int pos = feature.GetFields().FindField(report::kReachAccField);
    if (pos < 0 || m_classes.empty()) return m_none;
    const std::optional<double> v = feature.GetValue(pos).TryToDouble();
    if (!v || *v <= 0.0) return m_none;
    for (const Class& c : m_classes)
        if (*v <= c.Upper) return c.Symbol;
    return m_classes.back().Symbol;
}

bool ApplyReachStyle(host::IFeatureLayer& layer) {
    const host::FeatureClassPtr cls = layer.FeatureClass();
    if (!cls || cls->GetShapeType() != host::ShapeType::Polyline || cls->FindField(report::kReachAccField) < 0 ||
        cls->FindField(report::kReachDownField) < 0)
        return false;
    const auto current = layer.Renderer();
    const auto simple = std::dynamic_pointer_cast<host::SimpleRenderer>(current);
    const bool ours = std::dynamic_pointer_cast<ReachRenderer>(current) != nullptr;
    if (ours || !current ||
        (simple && simple->GetSymbol() == host::FeatureLayer::DefaultSymbol(host::ShapeType::Polyline)))
        layer.SetRenderer(std::make_shared<ReachRenderer>(NumericValues(*cls, report::kReachAccField)));
    return true;
}

}  // namespace app

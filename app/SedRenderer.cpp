#include "app/SedRenderer.h"

#include <algorithm>

namespace app {

namespace {

constexpr const char* kKtvid = "KTVID";

host::RgbColor Ramp(double t) {
    // Yellow to dark red.
    const double r = 255 - 75 * t, g = 230 - 210 * t, b = 60 - 40 * t;
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

// The culvert's KTVID; 1 (on the network) when it has none to read.
int32_t KtvidOf(const host::Feature& feature) {
    const int pos = feature.GetFields().FindField(kKtvid);
    if (pos < 0) return 1;
    const std::optional<double> v = feature.GetValue(pos).TryToDouble();
    return v ? static_cast<int32_t>(*v) : 1;
}

}  // namespace

CulvertSediment ReadCulvertSediment(host::FeatureClass& culverts, const std::string& field) {
    CulvertSediment sediment;
    const int pos = culverts.FindField(field);
    const int ktvid = culverts.FindField(kKtvid);
    if (pos < 0) return sediment;
    for (const auto& [id, row] : culverts.Rows()) {
        if (ktvid >= 0) {
            const host::Value& k = row.Values.at(static_cast<size_t>(ktvid));
            if (k.IsNumeric() && k.ToDouble() == 0.0) {
                ++sediment.OffNetwork;
                continue;
            }
        }
        const host::Value& v = row.Values.at(static_cast<size_t>(pos));
        if (v.IsNumeric()) sediment.Values.push_back(v.ToDouble());
    }
    return sediment;
}

SedRenderer::SedRenderer(std::string field, CulvertSediment sediment, host::ClassMethod method, int classes)
    : m_field(std::move(field)),
      m_sediment(std::move(sediment)),
      m_method(method),
      m_noValue(host::Symbol::Marker({150, 150, 150}, 4.0)),
      m_offNetwork(host::Symbol::Marker({70, 70, 70}, 9.0)) {
    m_offNetwork.Style = host::MarkerStyle::Cross;
    m_noValue.Style = host::MarkerStyle::Square;  // SED null: unlike 0
    m_bins = host::ComputeClasses(m_sediment.Values, method, classes, kSedimentDecimals, kSedimentUnit);
    const std::vector<host::ClassBin>& bins = m_bins;
    const int graded =
        static_cast<int>(std::count_if(bins.begin(), bins.end(), [](const auto& b) { return !b.zero; }));
    int i = 0;
    for (const host::ClassBin& bin : bins) {
        Class c;
        c.Bin = bin;
        if (bin.zero) {
            // Nothing delivered: small and grey, unlike the pale yellow of a little.
            c.Symbol = host::Symbol::Marker({160, 160, 160}, 5.0);
        } else {
            const double t = graded == 1 ? 1.0 : static_cast<double>(i) / (graded - 1);
            c.Symbol = host::Symbol::Marker(Ramp(t), 6.0 + 8.0 * t);
            ++i;
        }
        m_classes.push_back(std::move(c));
    }
    for (double v : m_sediment.Values) {
        const int k = host::ClassOf(bins, v);
        if (k >= 0) ++m_classes[static_cast<size_t>(k)].Count;
    }
}

const host::Symbol& SedRenderer::SymbolFor(const host::Feature& feature) const {
    if (KtvidOf(feature) == 0) return m_offNetwork;
    const int pos = feature.GetFields().FindField(m_field);
    if (pos < 0 || m_classes.empty()) return m_noValue;
    const std::optional<double> v = feature.GetValue(pos).TryToDouble();
    if (!v) return m_noValue;
    const int k = host::ClassOf(m_bins, *v);
    return k < 0 ? m_noValue : m_classes[static_cast<size_t>(k)].Symbol;
}

std::string SedRenderer::MethodName(host::ClassMethod method) {
    return method == host::ClassMethod::Quantiles ? "quantiles" : "natural breaks";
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

#include "host/map/FeatureRenderer.h"

namespace host {

void UniqueValueRenderer::AddValue(std::string value, std::string label, Symbol symbol) {
    for (auto& e : m_entries) {
        if (e.Value == value) {
            e.Label = std::move(label);
            e.Symbol = std::move(symbol);
            return;
        }
    }
    m_entries.push_back({std::move(value), std::move(label), std::move(symbol)});
}

const Symbol& UniqueValueRenderer::SymbolFor(const Feature& feature) const {
    const int pos = feature.GetFields().FindField(m_field);
    if (pos < 0) return m_default;
    const std::string text = feature.GetValue(pos).ToString();
    for (const auto& e : m_entries) {
        if (e.Value == text) return e.Symbol;
    }
    return m_default;
}

}  // namespace host

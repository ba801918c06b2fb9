#pragma once
// How the desktop draws the culverts once the network is analysed: by the
// sediment delivered at each one (the SED field), in up to five classes of
// equal width, larger and redder with more sediment. The legend lists the
// classes. A renderer of the desktop's own: the project file does not keep
// it, and the desktop sets it again whenever the analysis is current.

#include <string>
#include <vector>

#include "host/map/FeatureRenderer.h"

namespace app {

class SedRenderer final : public host::IFeatureRenderer {
public:
    struct Class {
        double Upper;  // values up to this one (the last class takes the rest)
        host::Symbol Symbol;
        std::string Label;
    };

    // The field and the values it holds now (nulls left out).
    SedRenderer(std::string field, const std::vector<double>& values);

    [[nodiscard]] const std::string& Field() const { return m_field; }
    [[nodiscard]] const std::vector<Class>& Classes() const { return m_classes; }
    [[nodiscard]] const host::Symbol& NoValueSymbol() const { return m_noValue; }
    [[nodiscard]] const host::Symbol& SymbolFor(const host::Feature& feature) const override;

private:
    std::string m_field;
    std::vector<Class> m_classes;
    host::Symbol m_noValue;
};

// The values of a numeric field over a class (nulls and text left out).
[[nodiscard]] std::vector<double> NumericValues(host::FeatureClass& cls, const std::string& field);

}  // namespace app

#pragma once
// Feature renderers: one symbol for every feature, or a symbol per value of a
// field. The system tells them apart by their class
// (std::dynamic_pointer_cast<SimpleRenderer>).

#include <memory>
#include <string>
#include <vector>

#include "host/data/FeatureClass.h"
#include "host/map/Symbol.h"

namespace host {

class IFeatureRenderer {
public:
    virtual ~IFeatureRenderer() = default;
    [[nodiscard]] virtual const Symbol& SymbolFor(const Feature& feature) const = 0;
};
using FeatureRendererPtr = std::shared_ptr<IFeatureRenderer>;

class SimpleRenderer final : public IFeatureRenderer {
public:
    explicit SimpleRenderer(Symbol symbol = {}) : m_symbol(std::move(symbol)) {}
    [[nodiscard]] const Symbol& GetSymbol() const { return m_symbol; }
    void SetSymbol(Symbol symbol) { m_symbol = std::move(symbol); }
    [[nodiscard]] const Symbol& SymbolFor(const Feature&) const override { return m_symbol; }

private:
    Symbol m_symbol;
};

class UniqueValueRenderer final : public IFeatureRenderer {
public:
    struct Entry {
        std::string Value;  // the field value as text
        std::string Label;
        host::Symbol Symbol;
    };

    // field: the field whose value chooses the symbol.
    explicit UniqueValueRenderer(std::string field = "", Symbol defaultSymbol = {})
        : m_field(std::move(field)), m_default(std::move(defaultSymbol)) {}
    [[nodiscard]] const std::string& Field() const { return m_field; }
    void SetField(std::string field) { m_field = std::move(field); }
    [[nodiscard]] const Symbol& DefaultSymbol() const { return m_default; }
    void SetDefaultSymbol(Symbol s) { m_default = std::move(s); }
    [[nodiscard]] const std::vector<Entry>& Entries() const { return m_entries; }
    void AddValue(std::string value, std::string label, Symbol symbol);  // replaces an entry of that value
    // The entry's symbol whose value equals the feature's field value as text;
    // the default symbol when none does or the field is missing.
    [[nodiscard]] const Symbol& SymbolFor(const Feature& feature) const override;

private:
    std::string m_field;
    Symbol m_default;
    std::vector<Entry> m_entries;
};

}  // namespace host

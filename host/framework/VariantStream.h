#pragma once
// Typed values written and read in order. A project file keeps one stream per
// persisting extension.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "host/data/Value.h"

namespace host {

enum class VariantType : int { Int16 = 2, Int32 = 3, Double = 5, String = 8, Boolean = 11 };

// A self-describing value: its type travels with it.
class Variant {
public:
    Variant() : m_v(std::string()) {}
    Variant(std::string v) : m_v(std::move(v)) {}
    Variant(const char* v) : m_v(std::string(v)) {}
    Variant(int16_t v) : m_v(std::in_place_type<int16_t>, v) {}
    Variant(int32_t v) : m_v(std::in_place_type<int32_t>, v) {}
    Variant(double v) : m_v(std::in_place_type<double>, v) {}
    Variant(bool v) : m_v(std::in_place_type<bool>, v) {}

    [[nodiscard]] VariantType Type() const;
    [[nodiscard]] static const char* TypeName(VariantType t);  // "string", "int16", ...

    // Conversions to a property's type follow the field-value rules (text that
    // is not a number: TypeMismatch; out of range: Overflow; halves to even).
    // A boolean counts as -1 (true) or 0; its text is "True" or "False".
    [[nodiscard]] std::string ToString() const;
    [[nodiscard]] int16_t ToInt16() const;
    [[nodiscard]] int32_t ToInt32() const;
    [[nodiscard]] double ToDouble() const;
    [[nodiscard]] bool ToBool() const;
    [[nodiscard]] host::Value ToValue() const;

    // The stored alternative (std::get on it throws on a wrong type).
    [[nodiscard]] const std::variant<std::string, int16_t, int32_t, double, bool>& Get() const { return m_v; }

    friend bool operator==(const Variant&, const Variant&) = default;

private:
    std::variant<std::string, int16_t, int32_t, double, bool> m_v;
};

class IVariantStream {
public:
    virtual ~IVariantStream() = default;
    virtual void Write(const Variant& value) = 0;
    // The next value; a host error past the end.
    [[nodiscard]] virtual Variant Read() = 0;
    // Whether every value has been read (a reader may take entries that older
    // writers did not write only when there are more).
    [[nodiscard]] virtual bool AtEnd() const = 0;
};

class VariantStream final : public IVariantStream {
public:
    VariantStream() = default;
    explicit VariantStream(std::vector<Variant> values) : m_values(std::move(values)) {}

    void Write(const Variant& value) override { m_values.push_back(value); }
    // An entry that holds no value of the type it names (one too large for
    // it, a boolean other than -1 and 0, a type unknown): reading it raises the
    // host error given here, so that the reader reports it as any bad value.
    void WriteUnreadable(int32_t number, std::string description);
    [[nodiscard]] Variant Read() override;
    [[nodiscard]] bool AtEnd() const override { return m_next >= m_values.size(); }

    // The values in order; an unreadable entry shows as an empty string.
    [[nodiscard]] const std::vector<Variant>& Values() const { return m_values; }
    [[nodiscard]] int Count() const { return static_cast<int>(m_values.size()); }
    [[nodiscard]] int Position() const { return static_cast<int>(m_next); }
    void Rewind() { m_next = 0; }

private:
    struct Unreadable {
        int32_t Number;
        std::string Description;
    };
    std::vector<Variant> m_values;
    std::map<size_t, Unreadable> m_unreadable;  // by position
    size_t m_next = 0;
};

}  // namespace host

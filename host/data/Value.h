#pragma once
// A field value: null, 32-bit integer, double, text, or geometry.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/geometry/Geometry.h"

namespace host {

class Value {
public:
    Value() = default;  // null
    Value(int32_t v) : m_v(v) {}
    Value(double v) : m_v(v) {}
    Value(std::string v) : m_v(std::move(v)) {}
    Value(const char* v) : m_v(std::string(v)) {}
    Value(Geometry g) : m_v(std::make_shared<const Geometry>(std::move(g))) {}
    Value(std::shared_ptr<const Geometry> g) : m_v(std::move(g)) {}

    [[nodiscard]] bool IsNull() const { return std::holds_alternative<std::monostate>(m_v); }
    [[nodiscard]] bool IsInteger() const { return std::holds_alternative<int32_t>(m_v); }
    [[nodiscard]] bool IsDouble() const { return std::holds_alternative<double>(m_v); }
    [[nodiscard]] bool IsString() const { return std::holds_alternative<std::string>(m_v); }
    [[nodiscard]] bool IsGeometry() const {
        return std::holds_alternative<std::shared_ptr<const Geometry>>(m_v);
    }
    [[nodiscard]] bool IsNumeric() const { return IsInteger() || IsDouble(); }

    // Conversions. Null or text that is not a number -> TypeMismatch (13);
    // out of range -> Overflow (6); halves round to even.
    [[nodiscard]] double ToDouble() const;
    // The number a value holds or its text spells; nothing for null, geometry,
    // text that is not a number and NaN. Never raises.
    [[nodiscard]] std::optional<double> TryToDouble() const;
    [[nodiscard]] int32_t ToInt32() const;
    [[nodiscard]] int16_t ToInt16() const;
    [[nodiscard]] bool ToBool() const;  // nonzero number -> true
    // Text form: numbers in shortest round-trip form, null -> "".
    [[nodiscard]] std::string ToString() const;
    // The geometry; TypeMismatch when the value is not one.
    [[nodiscard]] const Geometry& AsGeometry() const;
    [[nodiscard]] const std::shared_ptr<const Geometry>& GeometryPtr() const;

    // Same kind and same content (geometries compare by value).
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, int32_t, double, std::string, std::shared_ptr<const Geometry>> m_v;
};

// Text that is a decimal number: optional surrounding white space, optional
// sign, digits with an optional fraction, optional exponent ("12", " 3.5 ",
// "-1e3", ".5"). Nothing otherwise; +-infinity when the number is out of range.
[[nodiscard]] std::optional<double> ParseNumber(std::string_view text);

// Rounding of a classic BASIC runtime: halves to even, raising Overflow out of range.
[[nodiscard]] int32_t CLng(double v);
[[nodiscard]] int16_t CInt(double v);

}  // namespace host

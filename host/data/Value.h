#pragma once
// A field value: null, 32-bit integer, double, text, or geometry.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/geometry/Geometry.h"

namespace host {

class Value {
public:
    Value() = default;  // null
    Value(int32_t v) : m_kind(Kind::Integer) { m_int = v; }
    Value(double v) : m_kind(Kind::Double) { m_double = v; }
    Value(std::string v);
    Value(const char* v) : Value(std::string(v)) {}
    Value(Geometry g);

    Value(const Value& o) : m_kind(o.m_kind) {
        m_bits = o.m_bits;
        if (Shares()) Retain();
    }
    Value(Value&& o) noexcept : m_kind(o.m_kind) {
        m_bits = o.m_bits;
        o.m_kind = Kind::Null;
    }
    Value& operator=(const Value& o) {
        if (this != &o) {
            if (o.Shares()) o.Retain();
            Release();
            m_kind = o.m_kind;
            m_bits = o.m_bits;
        }
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            Release();
            m_kind = o.m_kind;
            m_bits = o.m_bits;
            o.m_kind = Kind::Null;
        }
        return *this;
    }
    ~Value() { Release(); }

    [[nodiscard]] bool IsNull() const { return m_kind == Kind::Null; }
    [[nodiscard]] bool IsInteger() const { return m_kind == Kind::Integer; }
    [[nodiscard]] bool IsDouble() const { return m_kind == Kind::Double; }
    [[nodiscard]] bool IsString() const { return m_kind == Kind::String; }
    [[nodiscard]] bool IsGeometry() const { return m_kind == Kind::Geometry; }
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
    // Copies of a value share its text or geometry: true when both are the
    // same one (they are then equal).
    [[nodiscard]] bool SharesWith(const Value& o) const {
        return m_kind == o.m_kind && Shares() && m_shared == o.m_shared;
    }
    // The very same value: the same number, or a copy of the same text or
    // geometry (then equal; equal values need not be identical).
    [[nodiscard]] bool Identical(const Value& o) const { return m_kind == o.m_kind && m_bits == o.m_bits; }

    // Same kind and same content (geometries compare by value).
    friend bool operator==(const Value& a, const Value& b);

private:
    // 16 bytes: a number inline, text and geometries shared by the copies of
    // a value (immutable, reference counted), so that a row of values stays
    // small and copying it costs no allocation.
    enum class Kind : uint8_t { Null, Integer, Double, String, Geometry };
    struct Shared;
    struct Text;
    struct Shape;

    [[nodiscard]] bool Shares() const { return m_kind == Kind::String || m_kind == Kind::Geometry; }
    void Retain() const;
    void Release();
    [[nodiscard]] const std::string* IfText() const;
    [[nodiscard]] const Geometry* IfGeometry() const;

    union {
        int32_t m_int;
        double m_double;
        const Shared* m_shared;
        uint64_t m_bits = 0;
    };
    Kind m_kind = Kind::Null;
};
static_assert(sizeof(Value) == 16, "a row holds many values");

// Text that is a decimal number: optional surrounding white space, optional
// sign, digits with an optional fraction, optional exponent ("12", " 3.5 ",
// "-1e3", ".5"). Nothing otherwise; +-infinity when the number is out of range.
[[nodiscard]] std::optional<double> ParseNumber(std::string_view text);

// Rounding of a classic BASIC runtime: halves to even, raising Overflow out of range.
[[nodiscard]] int32_t CLng(double v);
[[nodiscard]] int16_t CInt(double v);

}  // namespace host

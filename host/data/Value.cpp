#include "host/data/Value.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/Errors.h"
#include "host/Strings.h"

namespace host {

namespace {

constexpr const char* kSource = "Value";

[[noreturn]] void Mismatch(const std::string& what) {
    Raise(err::TypeMismatch, kSource, "Type mismatch: " + what);
}

[[noreturn]] void OverflowError(double v) {
    Raise(err::Overflow, kSource, fmt::format("Overflow: {} is out of range", v));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Halves to the even neighbour, everything else to the nearest integer.
double RoundHalfEven(double v) {
    const double r = std::round(v);  // halves away from zero
    if (std::fabs(v - std::trunc(v)) == 0.5) return 2.0 * std::round(v / 2.0);
    return r;
}

}  // namespace

// --- the shared part of text and geometry values -----------------------------

// Values live on the host's one thread (DESIGN: no worker threads touch the
// data), so the count is a plain one.
struct Value::Shared {
    mutable uint32_t refs = 1;
};
struct Value::Text : Shared {
    explicit Text(std::string t) : text(std::move(t)) {}
    std::string text;
};
struct Value::Shape : Shared {
    explicit Shape(Geometry g) : geometry(std::move(g)) {}
    Geometry geometry;
};

Value::Value(std::string v) : m_kind(Kind::String) {
    // Empty text is common (blank attributes of a whole layer): all share one.
    static const Text* const empty = new Text(std::string());
    if (v.empty()) {
        m_shared = empty;
        Retain();
        return;
    }
    m_shared = new Text(std::move(v));
}

Value::Value(Geometry g) : m_kind(Kind::Geometry) { m_shared = new Shape(std::move(g)); }

void Value::Retain() const { ++m_shared->refs; }

void Value::Release() {
    if (!Shares()) return;
    if (--m_shared->refs == 0) {
        if (m_kind == Kind::String)
            delete static_cast<const Text*>(m_shared);
        else
            delete static_cast<const Shape*>(m_shared);
    }
    m_kind = Kind::Null;
}

const std::string* Value::IfText() const {
    return m_kind == Kind::String ? &static_cast<const Text*>(m_shared)->text : nullptr;
}

const Geometry* Value::IfGeometry() const {
    return m_kind == Kind::Geometry ? &static_cast<const Shape*>(m_shared)->geometry : nullptr;
}

std::optional<double> ParseNumber(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsSpace(text[b])) ++b;
    while (e > b && IsSpace(text[e - 1])) --e;
    std::string_view s = text.substr(b, e - b);

    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t start = i;
    size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
        if (expDigits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;

    double v = 0.0;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero: tell them by the decimal
        // magnitude (digits before the point, or minus the zeros after it,
        // plus the exponent).
        long magnitude = 0;
        size_t k = start;
        while (k < s.size() && s[k] == '0') ++k;
        while (k < s.size() && IsDigit(s[k])) ++k, ++magnitude;
        if (magnitude == 0 && k < s.size() && s[k] == '.') {
            ++k;
            while (k < s.size() && s[k] == '0') ++k, --magnitude;
        }
        const size_t ePos = s.find_first_of("eE");
        if (ePos != std::string_view::npos) {
            const long exp = std::strtol(std::string(s.substr(ePos + 1)).c_str(), nullptr, 10);
            magnitude += std::clamp(exp, -100000L, 100000L);
        }
        if (magnitude <= 0) return negative ? -0.0 : 0.0;
        v = std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || ptr != last) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

int32_t CLng(double v) {
    if (std::isnan(v)) OverflowError(v);
    const double r = RoundHalfEven(v);
    if (r < -2147483648.0 || r > 2147483647.0) OverflowError(v);
    return static_cast<int32_t>(r);
}

int16_t CInt(double v) {
    if (std::isnan(v)) OverflowError(v);
    const double r = RoundHalfEven(v);
    if (r < -32768.0 || r > 32767.0) OverflowError(v);
    return static_cast<int16_t>(r);
}

std::optional<double> Value::TryToDouble() const {
    if (const auto* i = (m_kind == Kind::Integer ? &m_int : nullptr)) return static_cast<double>(*i);
    if (const auto* d = (m_kind == Kind::Double ? &m_double : nullptr)) {
        if (std::isnan(*d)) return std::nullopt;
        return *d;
    }
    if (const auto* s = IfText()) return ParseNumber(*s);
    return std::nullopt;
}

double Value::ToDouble() const {
    if (const auto* i = (m_kind == Kind::Integer ? &m_int : nullptr)) return static_cast<double>(*i);
    if (const auto* d = (m_kind == Kind::Double ? &m_double : nullptr)) return *d;
    if (const auto* s = IfText()) {
        const auto v = ParseNumber(*s);
        if (!v) Mismatch(fmt::format("\"{}\" is not a number", *s));
        if (std::isinf(*v))
            Raise(err::Overflow, kSource, fmt::format("Overflow: \"{}\" is out of range", *s));
        return *v;
    }
    if (IsNull()) Mismatch("Null cannot be converted to a number");
    Mismatch("a geometry cannot be converted to a number");
}

int32_t Value::ToInt32() const {
    if (const auto* i = (m_kind == Kind::Integer ? &m_int : nullptr)) return *i;
    return CLng(ToDouble());
}

int16_t Value::ToInt16() const {
    if (const auto* i = (m_kind == Kind::Integer ? &m_int : nullptr)) {
        if (*i < -32768 || *i > 32767) OverflowError(*i);
        return static_cast<int16_t>(*i);
    }
    return CInt(ToDouble());
}

bool Value::ToBool() const {
    if (const auto* s = IfText()) {
        if (EqualsNoCase(*s, "true")) return true;
        if (EqualsNoCase(*s, "false")) return false;
    }
    return ToDouble() != 0.0;
}

std::string Value::ToString() const {
    if (IsNull()) return {};
    if (const auto* i = (m_kind == Kind::Integer ? &m_int : nullptr)) return fmt::format("{}", *i);
    if (const auto* d = (m_kind == Kind::Double ? &m_double : nullptr)) return fmt::format("{}", *d);
    if (const auto* s = IfText()) return *s;
    Mismatch("a geometry cannot be converted to text");
}

const Geometry& Value::AsGeometry() const {
    const Geometry* g = IfGeometry();
    if (g == nullptr) Mismatch("the value is not a geometry");
    return *g;
}

bool operator==(const Value& a, const Value& b) {
    if (a.m_kind != b.m_kind) return false;
    switch (a.m_kind) {
        case Value::Kind::Null:
            return true;
        case Value::Kind::Integer:
            return a.m_int == b.m_int;
        case Value::Kind::Double:
            return a.m_double == b.m_double;
        case Value::Kind::String:
            return a.m_shared == b.m_shared || *a.IfText() == *b.IfText();
        case Value::Kind::Geometry:
            return a.m_shared == b.m_shared || *a.IfGeometry() == *b.IfGeometry();
    }
    return false;
}

}  // namespace host

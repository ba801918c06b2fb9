#include "host/framework/VariantStream.h"

#include "host/Errors.h"

namespace host {

VariantType Variant::Type() const {
    switch (m_v.index()) {
        case 0:
            return VariantType::String;
        case 1:
            return VariantType::Int16;
        case 2:
            return VariantType::Int32;
        case 3:
            return VariantType::Double;
        default:
            return VariantType::Boolean;
    }
}

const char* Variant::TypeName(VariantType t) {
    switch (t) {
        case VariantType::String:
            return "string";
        case VariantType::Int16:
            return "int16";
        case VariantType::Int32:
            return "int32";
        case VariantType::Double:
            return "double";
        case VariantType::Boolean:
            return "boolean";
    }
    return "?";
}

host::Value Variant::ToValue() const {
    return std::visit(
        [](const auto& v) -> host::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return host::Value(v);
            else if constexpr (std::is_same_v<T, bool>)
                return host::Value(int32_t{v ? -1 : 0});
            else if constexpr (std::is_same_v<T, double>)
                return host::Value(v);
            else
                return host::Value(static_cast<int32_t>(v));
        },
        m_v);
}

std::string Variant::ToString() const {
    if (const bool* b = std::get_if<bool>(&m_v)) return *b ? "True" : "False";
    return ToValue().ToString();
}

int16_t Variant::ToInt16() const { return ToValue().ToInt16(); }
int32_t Variant::ToInt32() const { return ToValue().ToInt32(); }
double Variant::ToDouble() const { return ToValue().ToDouble(); }

bool Variant::ToBool() const {
    if (const bool* b = std::get_if<bool>(&m_v)) return *b;
    if (const auto* s = std::get_if<std::string>(&m_v)) {
        if (*s == "True" || *s == "true") return true;
        if (*s == "False" || *s == "false") return false;
    }
    return ToValue().ToBool();
}

void VariantStream::WriteUnreadable(int32_t number, std::string description) {
    m_unreadable.emplace(m_values.size(), Unreadable{number, std::move(description)});
    m_values.emplace_back();
}

Variant VariantStream::Read() {
    if (m_next >= m_values.size()) {
        Raise(err::Fail, "VariantStream",
              "Read past the end of the stream (it holds " + std::to_string(m_values.size()) + " values)");
    }
    const size_t at = m_next++;
    if (const auto bad = m_unreadable.find(at); bad != m_unreadable.end()) {
        Raise(bad->second.Number, "VariantStream", bad->second.Description);
    }
    return m_values[at];
}

}  // namespace host

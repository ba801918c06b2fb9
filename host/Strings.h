#pragma once
// Text helpers of the host. Case is folded for ASCII letters only, whatever
// the process's locale: names of fields, classes and files compare the same
// in the desktop (which sets the user's locale) and on the command line.

#include <string>
#include <string_view>

namespace host {

[[nodiscard]] constexpr char ToLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with its ASCII letters in lower case.
[[nodiscard]] inline std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToLowerAscii(c);
    return out;
}

// Equal but for the case of ASCII letters.
[[nodiscard]] constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
    }
    return true;
}

}  // namespace host

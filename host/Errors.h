#pragma once
// Error numbers raised by the host and by value conversions.
//
// Every host failure is a HostError carrying a 32-bit number, a source and a
// description. Conversion failures use the numbers a classic BASIC runtime
// raises, because the extension's error reports print them; everything the
// host itself refuses uses the COM-style failure codes below.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace host {

namespace err {
// Conversion and arithmetic errors.
inline constexpr int32_t Overflow = 6;            // 16/32-bit conversion out of range
inline constexpr int32_t DivisionByZero = 11;
inline constexpr int32_t TypeMismatch = 13;       // null or non-numeric text converted to a number
inline constexpr int32_t ObjectNotSet = 91;       // an empty object reference was used
inline constexpr int32_t InvalidUseOfNull = 94;
inline constexpr int32_t SubscriptOutOfRange = 9;

// Host failures (HRESULT-like, negative as 32-bit integers).
inline constexpr int32_t Fail = static_cast<int32_t>(0x80004005);          // generic failure
inline constexpr int32_t InvalidArg = static_cast<int32_t>(0x80070057);    // bad argument
inline constexpr int32_t NotFound = static_cast<int32_t>(0x80040351);      // no such field/feature/layer
inline constexpr int32_t SchemaLocked = static_cast<int32_t>(0x80040352);  // schema change while editing
inline constexpr int32_t EditState = static_cast<int32_t>(0x80040353);     // edit session in the wrong state
inline constexpr int32_t BadWhereClause = static_cast<int32_t>(0x80040354);
inline constexpr int32_t FileError = static_cast<int32_t>(0x80040355);     // unreadable, missing or corrupt file
inline constexpr int32_t SaveFailed = static_cast<int32_t>(0x80040356);    // writing edits back failed; source unchanged
inline constexpr int32_t WrongGeometryType = static_cast<int32_t>(0x80040357);
inline constexpr int32_t NoCrs = static_cast<int32_t>(0x80040358);
}  // namespace err

class HostError : public std::runtime_error {
public:
    HostError(int32_t number, std::string source, std::string description)
        : std::runtime_error(description),
          Number(number),
          Source(std::move(source)),
          Description(std::move(description)) {}

    int32_t Number;
    std::string Source;
    std::string Description;
};

[[noreturn]] inline void Raise(int32_t number, std::string source, std::string description) {
    throw HostError(number, std::move(source), std::move(description));
}

}  // namespace host

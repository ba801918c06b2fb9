#pragma once
// The call-stack error report. Inner procedures add their location to the
// error and pass it up (show false); the outermost shows one report with the
// whole chain, innermost location last (show true).

#include <cstdint>
#include <string>
#include <string_view>

namespace ErrorHandling {

// number, source and description of the error being handled.
struct ErrorInfo {
    int32_t Number = 0;
    std::string Source;
    std::string Description;
};

// The error in flight; call only inside a catch block. Host errors keep their
// number; other exceptions become a generic failure with their message.
[[nodiscard]] ErrorInfo CurrentError();

// "<procedure> <module> <line text>": the procedure name ends with a blank;
// the line text is "Line : n", or empty when no line is known (line 0).
[[nodiscard]] std::string Location(std::string_view procedure, std::string_view module, int line = 0);

// show false: raises host::HostError with the location prepended (never returns).
// show true: hands the report text to the report window and returns.
void HandleError(bool show, const std::string& location, int32_t number, const std::string& source,
                 const std::string& description);

// Shorthands for a catch block: pass the current error up, or report it.
[[noreturn]] void PassUp(const std::string& location);
void Report(const std::string& location);

// The plain style of the other modules: literal immediately followed by the
// current error's description, in an OK message box. Call inside a catch block.
void ShowPlain(const std::string& literal);

// The per-thread formatted flag (exposed for tests).
[[nodiscard]] bool IsFormatted();
void ResetFormatted();

}  // namespace ErrorHandling

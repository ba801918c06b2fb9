#include "core/ErrorHandling.h"

#include <exception>
#include <new>

#include "host/Errors.h"
#include "host/framework/WindowSystem.h"

namespace ErrorHandling {

namespace {
thread_local bool t_formatted = false;
constexpr const char* kCrLf = "\r\n";
}  // namespace

ErrorInfo CurrentError() {
    try {
        throw;
    } catch (const host::HostError& e) {
        return {e.Number, e.Source, e.Description};
    } catch (const std::bad_alloc&) {
        return {7, "Kestrune", "Out of memory"};
    } catch (const std::exception& e) {
        return {host::err::Fail, "Kestrune", e.what()};
    } catch (...) {
        return {host::err::Fail, "Kestrune", "Unknown error"};
    }
}

std::string Location(std::string_view procedure, std::string_view module, int line) {
    std::string s(procedure);
    s += module;
    s += ' ';
    if (line > 0) s += "Line : " + std::to_string(line);
    return s;
}

void HandleError(bool show, const std::string& location, int32_t number, const std::string& source,
                 const std::string& description) {
    std::string desc = description;
    if (!t_formatted) {
        desc = std::string(kCrLf) + "Error Number " + kCrLf + "\t" + std::to_string(number) + kCrLf +
               "Description" + kCrLf + "\t" + description + kCrLf + kCrLf;
    }
    if (!show) {
        t_formatted = true;
        throw host::HostError(number, source, "\t" + location + kCrLf + desc);
    }
    t_formatted = false;
    host::WindowSystem().ShowReport(std::string("Record Call Stack Sequence - Bottom line is error line.") +
                                    kCrLf + kCrLf + "\t" + location + kCrLf + desc);
}

void PassUp(const std::string& location) {
    ErrorInfo e = CurrentError();
    HandleError(false, location, e.Number, e.Source, e.Description);
    std::terminate();  // not reached: HandleError raised
}

void Report(const std::string& location) {
    ErrorInfo e = CurrentError();
    HandleError(true, location, e.Number, e.Source, e.Description);
}

void ShowPlain(const std::string& literal) {
    ErrorInfo e = CurrentError();
    host::MsgBox(literal + e.Description);
}

bool IsFormatted() { return t_formatted; }
void ResetFormatted() { t_formatted = false; }

}  // namespace ErrorHandling

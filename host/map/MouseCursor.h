#pragma once
// The mouse cursor over the map: one of the host's standard cursors by code,
// or a named cursor resource of a tool.

#include <string>

namespace host {

struct MouseCursor {
    int Code = 0;      // 0 default, 2 busy; ignored when Name is set
    std::string Name;  // a cursor resource (e.g. "DIGITIZE"); empty for a standard cursor

    static MouseCursor Default() { return {0, ""}; }
    static MouseCursor Busy() { return {2, ""}; }
    static MouseCursor Named(std::string name) { return {0, std::move(name)}; }
    friend bool operator==(const MouseCursor&, const MouseCursor&) = default;
};

}  // namespace host

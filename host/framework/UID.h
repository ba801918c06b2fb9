#pragma once
// A class identifier: a CLSID ("{0522208F-...}") or a programmatic identifier
// ("Kestrune.clsExt"). Lookups accept either.

#include <string>

namespace host {

struct UID {
    std::string Value;
    friend bool operator==(const UID&, const UID&) = default;
};

}  // namespace host

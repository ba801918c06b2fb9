#pragma once
// The object a tool needs, or an "object not set" error naming it.

#include <memory>
#include <optional>
#include <string>

#include "host/Errors.h"

namespace tools {

template <class T>
T& Require(T* p, const char* source, const char* what) {
    if (!p) host::Raise(host::err::ObjectNotSet, source, std::string(what) + " is not set");
    return *p;
}
template <class T>
T& Require(const std::shared_ptr<T>& p, const char* source, const char* what) {
    return Require(p.get(), source, what);
}
template <class T>
T& Require(const std::unique_ptr<T>& p, const char* source, const char* what) {
    return Require(p.get(), source, what);
}
template <class T>
const T& Require(const std::optional<T>& p, const char* source, const char* what) {
    return Require(p ? &*p : nullptr, source, what);
}

}  // namespace tools

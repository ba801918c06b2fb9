#pragma once
// The common base of everything the class registry creates: extensions,
// commands, tools, tool controls, toolbar and menu definitions. Every
// interface derives from it virtually, so one object that implements several
// of them (a command that is also a tool) has a single HostObject, and
// std::dynamic_pointer_cast asks it for any of its interfaces.

#include <memory>

namespace host {

class HostObject {
public:
    virtual ~HostObject() = default;
};
using HostObjectPtr = std::shared_ptr<HostObject>;

}  // namespace host

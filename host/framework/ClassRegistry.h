#pragma once
// The process-wide registry of creatable classes: every extension, command,
// tool, tool control, toolbar and menu definition registers a factory under
// its programmatic identifier and class identifier. The application loads the
// extensions from it; toolbar and menu definitions name their items by
// programmatic identifier and the command host creates them from it.
//
// Register explicitly (a RegisterClasses function called by the program),
// not from static initialisers: a linker drops unreferenced objects of a
// static library, and with them their registrations.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/framework/HostObject.h"
#include "host/framework/UID.h"

namespace host {

enum class ClassCategory : int {
    Extension = 0,   // loaded by every application
    Command = 1,     // commands, tools, tool controls
    CommandBar = 2,  // toolbar and menu definitions
};

struct ClassInfo {
    std::string ProgID;  // "Kestrune.clsStart"
    std::string CLSID;   // "{D48391B2-...}"
    ClassCategory Category = ClassCategory::Command;
    std::function<HostObjectPtr()> Factory;
};

class ClassRegistry {
public:
    static ClassRegistry& Instance();  // the process-wide registry

    // InvalidArg when the ProgID or CLSID is taken or the factory is empty.
    void Register(ClassInfo info);
    template <class T>
    void Register(std::string progId, std::string clsid, ClassCategory category) {
        Register({std::move(progId), std::move(clsid), category, [] { return std::make_shared<T>(); }});
    }
    void Unregister(const UID& id);

    // By ProgID or CLSID, ignoring case; null when unknown.
    [[nodiscard]] const ClassInfo* Find(const UID& id) const;
    // A new object of the class; NotFound when unknown.
    [[nodiscard]] HostObjectPtr Create(const UID& id) const;
    // The classes of a category, in registration order.
    [[nodiscard]] std::vector<const ClassInfo*> OfCategory(ClassCategory category) const;

private:
    std::vector<std::unique_ptr<ClassInfo>> m_classes;
};

// Whether a class identifier names this class (ProgID or CLSID, ignoring case).
[[nodiscard]] bool NamesClass(const UID& id, const ClassInfo& info);

}  // namespace host

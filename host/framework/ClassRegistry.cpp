#include "host/framework/ClassRegistry.h"

#include <algorithm>
#include <cctype>

#include "host/Errors.h"
#include "host/Strings.h"

namespace host {

namespace {
constexpr const char* kSource = "ClassRegistry";

}  // namespace

bool NamesClass(const UID& id, const ClassInfo& info) {
    return !id.Value.empty() && (EqualsNoCase(id.Value, info.ProgID) || EqualsNoCase(id.Value, info.CLSID));
}

ClassRegistry& ClassRegistry::Instance() {
    static ClassRegistry registry;
    return registry;
}

void ClassRegistry::Register(ClassInfo info) {
    if (info.ProgID.empty() || !info.Factory) {
        Raise(err::InvalidArg, kSource, "A class needs a programmatic identifier and a factory");
    }
    if (Find(UID{info.ProgID}) || (!info.CLSID.empty() && Find(UID{info.CLSID}))) {
        Raise(err::InvalidArg, kSource, "Class " + info.ProgID + " " + info.CLSID + " is already registered");
    }
    m_classes.push_back(std::make_unique<ClassInfo>(std::move(info)));
}

void ClassRegistry::Unregister(const UID& id) {
    std::erase_if(m_classes, [&](const std::unique_ptr<ClassInfo>& c) { return NamesClass(id, *c); });
}

const ClassInfo* ClassRegistry::Find(const UID& id) const {
    for (const auto& c : m_classes) {
        if (NamesClass(id, *c)) return c.get();
    }
    return nullptr;
}

HostObjectPtr ClassRegistry::Create(const UID& id) const {
    const ClassInfo* info = Find(id);
    if (!info) Raise(err::NotFound, kSource, "No class is registered as " + id.Value);
    HostObjectPtr obj = info->Factory();
    if (!obj) Raise(err::Fail, kSource, "The factory of " + info->ProgID + " created nothing");
    return obj;
}

std::vector<const ClassInfo*> ClassRegistry::OfCategory(ClassCategory category) const {
    std::vector<const ClassInfo*> out;
    for (const auto& c : m_classes) {
        if (c->Category == category) out.push_back(c.get());
    }
    return out;
}

}  // namespace host

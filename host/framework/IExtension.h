#pragma once
// Extensions: objects the application loads once, gives its start-up call
// with itself, and shuts down when it closes.

#include <string>

#include "host/framework/HostObject.h"

namespace host {

class IApplication;

class IExtension : public virtual HostObject {
public:
    [[nodiscard]] virtual std::string Name() const = 0;
    // initData is the application; it outlives the extension's use of it
    // (Shutdown comes first).
    virtual void Startup(IApplication* initData) = 0;
    virtual void Shutdown() = 0;
};

// Extension states (host codes).
enum class ExtensionState : int { Enabled = 1, Disabled = 2, Unavailable = 4 };

class IExtensionConfig : public virtual HostObject {
public:
    [[nodiscard]] virtual std::string ProductName() const = 0;
    [[nodiscard]] virtual std::string Description() const = 0;
    [[nodiscard]] virtual ExtensionState State() const = 0;
    virtual void SetState(ExtensionState state) = 0;
};

}  // namespace host

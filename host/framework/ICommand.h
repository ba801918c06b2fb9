#pragma once
// A command: a button or menu item. The command host creates it from the class
// registry, calls OnCreate with the application, asks for its texts and its
// enabled state, and calls OnClick when the user chooses it.

#include <string>

#include "host/framework/HostObject.h"

namespace host {

class IApplication;

class ICommand : public virtual HostObject {
public:
    [[nodiscard]] virtual bool Enabled() = 0;
    [[nodiscard]] virtual bool Checked() = 0;
    [[nodiscard]] virtual std::string Name() = 0;
    [[nodiscard]] virtual std::string Caption() = 0;
    [[nodiscard]] virtual std::string Tooltip() = 0;
    [[nodiscard]] virtual std::string Message() = 0;
    [[nodiscard]] virtual std::string HelpFile() = 0;
    [[nodiscard]] virtual int HelpContextID() = 0;
    // An image resource name ("ADD"); empty for none.
    [[nodiscard]] virtual std::string Bitmap() = 0;
    [[nodiscard]] virtual std::string Category() = 0;
    // hook is the application; it outlives the command.
    virtual void OnCreate(IApplication* hook) = 0;
    virtual void OnClick() = 0;
};

}  // namespace host

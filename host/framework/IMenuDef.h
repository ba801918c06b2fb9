#pragma once
// A menu definition: like a toolbar's, its items by programmatic identifier
// with group marks. A toolbar item that is a menu definition shows as a
// drop-down menu.

#include <string>

#include "host/framework/IToolBarDef.h"

namespace host {

class IMenuDef : public virtual HostObject {
public:
    [[nodiscard]] virtual int ItemCount() = 0;
    [[nodiscard]] virtual ItemDef GetItemInfo(int pos) = 0;
    [[nodiscard]] virtual std::string Name() = 0;
    [[nodiscard]] virtual std::string Caption() = 0;
};

}  // namespace host

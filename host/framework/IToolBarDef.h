#pragma once
// A toolbar definition: its items by programmatic identifier, each with a
// group mark (a separator stands before an item that begins a group).

#include <string>

#include "host/framework/HostObject.h"

namespace host {

struct ItemDef {
    std::string ID;      // the item's programmatic identifier (or CLSID)
    bool Group = false;  // a new group begins with this item
    int SubType = 0;     // for items with subtypes; 0 otherwise
};

class IToolBarDef : public virtual HostObject {
public:
    [[nodiscard]] virtual int ItemCount() = 0;
    [[nodiscard]] virtual ItemDef GetItemInfo(int pos) = 0;
    [[nodiscard]] virtual std::string Name() = 0;
    [[nodiscard]] virtual std::string Caption() = 0;
};

}  // namespace host

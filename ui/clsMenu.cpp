#include "ui/clsMenu.h"

#include <array>

#include "host/Errors.h"

namespace {

const std::array<host::ItemDef, 6> kItems{{
    {"Kestrune.clsStart", false, 0},
    {"Kestrune.clsSetUpRoad", false, 0},
    {"Kestrune.clsSetUpFlow", false, 0},
    {"Kestrune.clsRunAnalysis", false, 0},
    {"Kestrune.clsStop", false, 0},
    {"Kestrune.clsOptions", true, 0},
}};

}  // namespace

int clsMenu::ItemCount() { return static_cast<int>(kItems.size()); }

host::ItemDef clsMenu::GetItemInfo(int pos) {
    if (pos < 0 || pos >= ItemCount())
        host::Raise(host::err::InvalidArg, "clsMenu", "No menu item at position " + std::to_string(pos));
    return kItems[static_cast<size_t>(pos)];
}

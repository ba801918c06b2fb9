#include "ui/clsToolBar.h"

#include <array>

#include "host/Errors.h"

namespace {

const std::array<host::ItemDef, 11> kItems{{
    {"Kestrune.clsMenu", false, 0},
    {"Kestrune.clsCrtCulv", true, 0},
    {"Kestrune.clsMoveCulv", false, 0},
    {"Kestrune.clsRmvCulv", false, 0},
    {"Kestrune.clsSedBox", false, 0},
    {"Kestrune.clsSegGrade", true, 0},
    {"Kestrune.clsNodeGrade", false, 0},
    {"Kestrune.clsFlip", true, 0},
    {"Kestrune.clsSplit", false, 0},
    {"Kestrune.clsMerge", false, 0},
    {"Kestrune.clsEnforCon", true, 0},
}};

}  // namespace

int clsToolBar::ItemCount() { return static_cast<int>(kItems.size()); }

host::ItemDef clsToolBar::GetItemInfo(int pos) {
    if (pos < 0 || pos >= ItemCount())
        host::Raise(host::err::InvalidArg, "clsToolBar",
                    "No toolbar item at position " + std::to_string(pos));
    return kItems[static_cast<size_t>(pos)];
}

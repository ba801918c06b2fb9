#pragma once
// The Kestrune menu: the workflow commands in the order they are used, then
// Options after a separator.

#include <string>

#include "host/framework/IMenuDef.h"

inline constexpr const char* kMenuProgID = "Kestrune.clsMenu";
inline constexpr const char* kMenuCLSID = "{A3277167-E00D-4C2D-9D22-AF238E31AD01}";

class clsMenu final : public host::IMenuDef {
public:
    [[nodiscard]] int ItemCount() override;
    // The item's programmatic identifier and group mark; InvalidArg outside 0..5.
    [[nodiscard]] host::ItemDef GetItemInfo(int pos) override;
    [[nodiscard]] std::string Name() override { return "Kestrune Menu"; }
    [[nodiscard]] std::string Caption() override { return "Kestrune"; }
};

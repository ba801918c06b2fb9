#pragma once
// The Kestrune toolbar: the workflow menu first, then the culvert tools with
// the total-sediment box, the grade tools, the segment editing tools and the
// connectivity command, each group after a separator.

#include <string>

#include "host/framework/IToolBarDef.h"

inline constexpr const char* kToolBarProgID = "Kestrune.clsToolBar";
inline constexpr const char* kToolBarCLSID = "{FB92725F-8FF8-4676-9657-47F1749734FF}";

class clsToolBar final : public host::IToolBarDef {
public:
    [[nodiscard]] int ItemCount() override;
    // The item's programmatic identifier and group mark; InvalidArg outside 0..10.
    [[nodiscard]] host::ItemDef GetItemInfo(int pos) override;
    [[nodiscard]] std::string Name() override { return "Kestrune Toolbar"; }
    [[nodiscard]] std::string Caption() override { return "Kestrune"; }
};

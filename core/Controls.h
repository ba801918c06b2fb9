#pragma once
// The controls of the form presenters: plain state that a presenter's event
// handlers read and write, a Qt view binds to and a scripted user operates.
// Indexes follow the dialogs' convention: 0 is the first item, -1 none.

#include <cstdint>
#include <string>
#include <vector>

namespace core {

// Items with at most one selected (ListIndex) or, when MultiSelect is set,
// any number (Selected, one flag per item).
struct ListBox {
    std::vector<std::string> Items;
    int32_t ListIndex = -1;
    bool MultiSelect = false;
    std::vector<bool> Selected;
    bool Enabled = true;
    bool Visible = true;

    [[nodiscard]] int32_t ListCount() const { return static_cast<int32_t>(Items.size()); }
    void AddItem(std::string item) {
        Items.push_back(std::move(item));
        Selected.push_back(false);
    }
    // Removes the item; the selection moves with the items after it.
    void RemoveItem(int32_t index) {
        if (index < 0 || index >= ListCount()) return;
        Items.erase(Items.begin() + index);
        if (static_cast<size_t>(index) < Selected.size()) Selected.erase(Selected.begin() + index);
        if (ListIndex == index) ListIndex = -1;
        else if (ListIndex > index) --ListIndex;
    }
    void Clear() {
        Items.clear();
        Selected.clear();
        ListIndex = -1;
    }
    // The selected item's text; empty without a selection.
    [[nodiscard]] std::string Text() const {
        return ListIndex >= 0 && ListIndex < ListCount() ? Items[static_cast<size_t>(ListIndex)] : std::string();
    }
    [[nodiscard]] bool IsSelected(int32_t index) const {
        if (!MultiSelect) return index == ListIndex && index >= 0;
        return index >= 0 && static_cast<size_t>(index) < Selected.size() && Selected[static_cast<size_t>(index)];
    }
};

// A drop-down list: choosing an item (Select) sets ListIndex and Text.
struct ComboBox {
    std::vector<std::string> Items;
    int16_t ListIndex = -1;
    std::string Text;
    bool Enabled = true;
    bool Visible = true;

    [[nodiscard]] int16_t ListCount() const { return static_cast<int16_t>(Items.size()); }
    void AddItem(std::string item) { Items.push_back(std::move(item)); }
    void Clear() {
        Items.clear();
        ListIndex = -1;
        Text.clear();
    }
    // -1 clears the selection; an index outside the items is ignored.
    void Select(int16_t index) {
        if (index < -1 || index >= ListCount()) return;
        ListIndex = index;
        Text = index >= 0 ? Items[static_cast<size_t>(index)] : std::string();
    }
};

struct TextBox {
    std::string Text;
    bool Enabled = true;
    bool Visible = true;
    bool Locked = false;  // read-only for the user
    int32_t SelStart = 0;
    int32_t SelLength = 0;
};

struct Button {
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
};

struct CheckBox {
    std::string Caption;
    bool Value = false;
    bool Enabled = true;
    bool Visible = true;
};

struct OptionButton {
    std::string Caption;
    bool Value = false;
    bool Enabled = true;
    bool Visible = true;
};

struct Label {
    std::string Caption;
    bool Visible = true;
};

// A tab control: its tab captions and the one shown.
struct TabStrip {
    std::vector<std::string> Tabs;
    int16_t SelectedIndex = 0;
};

}  // namespace core

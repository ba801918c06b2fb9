#pragma once
// The command host of an application: creates the items of toolbar and menu
// definitions through the class registry (one object per class), gives each
// OnCreate with the application, asks their enabled and checked states again
// after every command and event, holds the active tool and forwards the map's
// mouse and key events to it in device coordinates. After every command and
// event it lets the display process a pending redraw (the active tool then
// gets Refresh) and asks the states again, as an event loop would.
//
// Like an event loop it survives an error that an item lets through: a host
// error (or any other exception) raised by a command's click or by the active
// tool's mouse and key events is shown in a message box with its description,
// the edit operation left open in any workspace of the document's feature
// layers is stopped, and the host goes on.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/Signal.h"
#include "host/framework/ClassRegistry.h"
#include "host/framework/ICommand.h"
#include "host/framework/ITool.h"
#include "host/framework/IToolBarDef.h"
#include "host/framework/IToolControl.h"

namespace host {

class IApplication;

class CommandHost {
public:
    struct Bar;
    struct Item {
        std::string ProgID;
        bool Group = false;                 // a separator stands before it
        std::shared_ptr<ICommand> Command;  // null for a drop-down menu
        std::shared_ptr<Bar> Menu;          // the drop-down menu
    };
    struct Bar {
        std::string ProgID;
        std::string Name;
        std::string Caption;
        CommandBarType Type = CommandBarType::ToolBar;
        std::vector<Item> Items;
    };

    CommandHost(IApplication& app, ClassRegistry& registry);
    ~CommandHost();
    CommandHost(const CommandHost&) = delete;
    CommandHost& operator=(const CommandHost&) = delete;

    // The one object of a command class, created and given OnCreate on first
    // use. NotFound for an unknown class, InvalidArg when it is not a command.
    std::shared_ptr<ICommand> Command(const UID& id);
    // Creates a toolbar or menu definition and its items (menus nested); a
    // tool control that refuses the bar type is left out. Then RefreshStates.
    std::shared_ptr<Bar> LoadBar(const UID& id);
    [[nodiscard]] const std::vector<std::shared_ptr<Bar>>& Bars() const { return m_bars; }

    // Asks every created command for Enabled and Checked. An active tool that
    // is no longer enabled is deactivated.
    void RefreshStates();
    // The states of the last RefreshStates (false for a class never created).
    [[nodiscard]] bool IsEnabled(const UID& id) const;
    [[nodiscard]] bool IsChecked(const UID& id) const;
    [[nodiscard]] int StateRefreshCount() const { return m_refreshCount; }

    // The user chose a command: nothing when it is disabled (false); a tool
    // becomes the active tool (false when the active one refused to give way);
    // any other command is clicked. Then RefreshStates.
    bool Execute(const UID& id);
    // Makes the command (which must be a tool) the active tool: the previous
    // tool is deactivated first; when it refuses, it stays and this returns
    // false. The new tool gets OnClick and the display takes its cursor.
    bool SelectTool(const std::shared_ptr<ICommand>& command);
    bool DeactivateTool();  // false when the tool refused; true also when there was none
    [[nodiscard]] ITool* ActiveTool() const { return m_activeTool; }
    [[nodiscard]] const std::shared_ptr<ICommand>& ActiveCommand() const { return m_activeCommand; }

    // Map events, forwarded to the active tool; then RefreshStates.
    void MouseDown(int button, int shift, int x, int y);
    void MouseMove(int button, int shift, int x, int y);
    void MouseUp(int button, int shift, int x, int y);
    void DblClick();
    void KeyDown(int keyCode, int shift);
    void KeyUp(int keyCode, int shift);
    // true when the tool handled it (the host shows no context menu).
    bool ContextMenu(int x, int y);

private:
    struct State {
        bool Enabled = false;
        bool Checked = false;
    };
    struct Created {
        const ClassInfo* Info;
        std::shared_ptr<ICommand> Object;
    };
    std::shared_ptr<Bar> BuildBar(const UID& id, int depth);
    [[nodiscard]] const Created* FindCreated(const UID& id) const;
    template <class F>
    void ToTool(F&& f);
    void AfterEvent();
    // Runs f; an error it lets through is shown and the edit operations it
    // left open are taken back, so that a failed event leaves the data as
    // they were before it.
    template <class F>
    void Guarded(F&& f);
    void TakeBackOpenEditOperations();

    IApplication& m_app;
    ClassRegistry& m_registry;
    std::vector<Created> m_commands;  // creation order
    std::map<const ICommand*, State> m_states;
    std::vector<std::shared_ptr<Bar>> m_bars;
    std::shared_ptr<ICommand> m_activeCommand;
    ITool* m_activeTool = nullptr;
    int m_refreshCount = 0;
    ScopedConnection m_redrawn;  // the display's Redrawn
};

}  // namespace host

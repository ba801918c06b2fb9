#include "host/framework/CommandHost.h"

#include <algorithm>
#include <exception>

#include "host/Errors.h"
#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/framework/IMenuDef.h"
#include "host/framework/WindowSystem.h"
#include "host/map/FeatureLayer.h"
#include "host/map/GroupLayer.h"

namespace host {

namespace {
constexpr const char* kSource = "CommandHost";
constexpr int kMaxMenuDepth = 8;  // a menu that holds itself stops here

ScreenDisplayPtr DisplayOf(IApplication& app) {
    auto doc = app.Document();
    auto view = doc ? doc->ActiveView() : nullptr;
    return view ? view->ScreenDisplay() : nullptr;
}

// The workspaces of the feature layers below the layer (groups entered), each once.
void CollectWorkspaces(const LayerPtr& layer, std::vector<Workspace*>& out) {
    if (!layer) return;
    if (auto group = std::dynamic_pointer_cast<GroupLayer>(layer)) {
        for (int i = 0; i < group->Count(); ++i) CollectWorkspaces(group->Layer(i), out);
    } else if (auto featureLayer = std::dynamic_pointer_cast<IFeatureLayer>(layer)) {
        auto cls = featureLayer->FeatureClass();
        Workspace* ws = cls ? cls->GetWorkspace() : nullptr;
        if (ws && std::find(out.begin(), out.end(), ws) == out.end()) out.push_back(ws);
    }
}
}  // namespace

CommandHost::CommandHost(IApplication& app, ClassRegistry& registry) : m_app(app), m_registry(registry) {
    if (auto display = DisplayOf(m_app)) {
        m_redrawn = display->Redrawn.connect([this] {
            if (!m_activeTool) return;
            auto d = DisplayOf(m_app);
            m_activeTool->Refresh(d ? d->hDC() : 0);
        });
    }
}

CommandHost::~CommandHost() = default;

const CommandHost::Created* CommandHost::FindCreated(const UID& id) const {
    for (const auto& c : m_commands) {
        if (NamesClass(id, *c.Info)) return &c;
    }
    return nullptr;
}

std::shared_ptr<ICommand> CommandHost::Command(const UID& id) {
    if (const Created* c = FindCreated(id)) return c->Object;
    const ClassInfo* info = m_registry.Find(id);
    if (!info) Raise(err::NotFound, kSource, "No command is registered as " + id.Value);
    auto command = std::dynamic_pointer_cast<ICommand>(m_registry.Create(id));
    if (!command) Raise(err::InvalidArg, kSource, info->ProgID + " is not a command");
    m_commands.push_back({info, command});
    m_states[command.get()] = {};
    command->OnCreate(&m_app);
    return command;
}

std::shared_ptr<CommandHost::Bar> CommandHost::BuildBar(const UID& id, int depth) {
    if (depth > kMaxMenuDepth) Raise(err::InvalidArg, kSource, "Menus nested too deep at " + id.Value);
    const ClassInfo* info = m_registry.Find(id);
    if (!info) Raise(err::NotFound, kSource, "No toolbar or menu is registered as " + id.Value);
    HostObjectPtr obj = m_registry.Create(id);
    auto bar = std::make_shared<Bar>();
    bar->ProgID = info->ProgID;

    std::vector<ItemDef> defs;
    if (auto tb = std::dynamic_pointer_cast<IToolBarDef>(obj)) {
        bar->Type = CommandBarType::ToolBar;
        bar->Name = tb->Name();
        bar->Caption = tb->Caption();
        for (int i = 0; i < tb->ItemCount(); ++i) defs.push_back(tb->GetItemInfo(i));
    } else if (auto menu = std::dynamic_pointer_cast<IMenuDef>(obj)) {
        bar->Type = CommandBarType::Menu;
        bar->Name = menu->Name();
        bar->Caption = menu->Caption();
        for (int i = 0; i < menu->ItemCount(); ++i) defs.push_back(menu->GetItemInfo(i));
    } else {
        Raise(err::InvalidArg, kSource, info->ProgID + " is neither a toolbar nor a menu");
    }

    for (const ItemDef& def : defs) {
        const ClassInfo* itemInfo = m_registry.Find(UID{def.ID});
        if (!itemInfo)
            Raise(err::NotFound, kSource, bar->ProgID + " names " + def.ID + ", which is not registered");
        Item item;
        item.ProgID = itemInfo->ProgID;
        item.Group = def.Group;
        if (itemInfo->Category == ClassCategory::CommandBar) {
            item.Menu = BuildBar(UID{def.ID}, depth + 1);
            item.Menu->Type = CommandBarType::Menu;
        } else {
            item.Command = Command(UID{def.ID});
            if (auto control = std::dynamic_pointer_cast<IToolControl>(item.Command)) {
                if (!control->OnDrop(bar->Type)) continue;
            }
        }
        bar->Items.push_back(std::move(item));
    }
    return bar;
}

std::shared_ptr<CommandHost::Bar> CommandHost::LoadBar(const UID& id) {
    auto bar = BuildBar(id, 0);
    m_bars.push_back(bar);
    RefreshStates();
    return bar;
}

void CommandHost::RefreshStates() {
    ++m_refreshCount;
    for (const auto& c : m_commands) {
        State& s = m_states[c.Object.get()];
        s.Enabled = c.Object->Enabled();
        s.Checked = c.Object->Checked();
    }
    if (m_activeCommand && !m_states[m_activeCommand.get()].Enabled) DeactivateTool();
}

bool CommandHost::IsEnabled(const UID& id) const {
    const Created* c = FindCreated(id);
    return c && m_states.at(c->Object.get()).Enabled;
}

bool CommandHost::IsChecked(const UID& id) const {
    const Created* c = FindCreated(id);
    return c && m_states.at(c->Object.get()).Checked;
}

template <class F>
void CommandHost::Guarded(F&& f) {
    try {
        f();
    } catch (const HostError& e) {
        TakeBackOpenEditOperations();
        MsgBox(e.Description);
    } catch (const std::exception& e) {
        TakeBackOpenEditOperations();
        MsgBox(e.what());
    }
}

void CommandHost::TakeBackOpenEditOperations() {
    auto doc = m_app.Document();
    auto map = doc ? doc->FocusMap() : nullptr;
    if (!map) return;
    std::vector<Workspace*> workspaces;
    for (int i = 0; i < map->LayerCount(); ++i) CollectWorkspaces(map->Layer(i), workspaces);
    for (Workspace* ws : workspaces) {
        if (ws->InEditOperation()) ws->AbortEditOperation();
    }
}

bool CommandHost::Execute(const UID& id) {
    auto command = Command(id);
    if (!command->Enabled()) {
        AfterEvent();
        return false;
    }
    bool ran = true;
    Guarded([&] {
        if (std::dynamic_pointer_cast<ITool>(command)) {
            ran = SelectTool(command);
        } else {
            command->OnClick();
        }
    });
    AfterEvent();
    return ran;
}

bool CommandHost::SelectTool(const std::shared_ptr<ICommand>& command) {
    auto* tool = dynamic_cast<ITool*>(command.get());
    if (!tool) Raise(err::InvalidArg, kSource, "The command " + command->Name() + " is not a tool");
    if (command == m_activeCommand) return true;
    if (!DeactivateTool()) return false;
    m_activeCommand = command;
    m_activeTool = tool;
    command->OnClick();
    if (m_activeTool == tool) {
        if (auto display = DisplayOf(m_app)) display->SetCursor(tool->Cursor());
    }
    return true;
}

bool CommandHost::DeactivateTool() {
    if (!m_activeTool) return true;
    if (!m_activeTool->Deactivate()) return false;
    m_activeTool = nullptr;
    m_activeCommand.reset();
    if (auto display = DisplayOf(m_app)) display->SetCursor(MouseCursor::Default());
    return true;
}

void CommandHost::AfterEvent() {
    // The redraw refreshes the active tool and the states may deactivate it:
    // both run the items' code.
    Guarded([&] {
        if (auto display = DisplayOf(m_app)) display->UpdateWindow();
        RefreshStates();
    });
}

template <class F>
void CommandHost::ToTool(F&& f) {
    if (m_activeTool) Guarded([&] { f(*m_activeTool); });
    AfterEvent();
}

void CommandHost::MouseDown(int button, int shift, int x, int y) {
    ToTool([&](ITool& t) { t.OnMouseDown(button, shift, x, y); });
}
void CommandHost::MouseMove(int button, int shift, int x, int y) {
    ToTool([&](ITool& t) { t.OnMouseMove(button, shift, x, y); });
}
void CommandHost::MouseUp(int button, int shift, int x, int y) {
    ToTool([&](ITool& t) { t.OnMouseUp(button, shift, x, y); });
}
void CommandHost::DblClick() {
    ToTool([](ITool& t) { t.OnDblClick(); });
}
void CommandHost::KeyDown(int keyCode, int shift) {
    ToTool([&](ITool& t) { t.OnKeyDown(keyCode, shift); });
}
void CommandHost::KeyUp(int keyCode, int shift) {
    ToTool([&](ITool& t) { t.OnKeyUp(keyCode, shift); });
}
bool CommandHost::ContextMenu(int x, int y) {
    bool handled = false;
    ToTool([&](ITool& t) { handled = t.OnContextMenu(x, y); });
    return handled;
}

}  // namespace host

#include <gtest/gtest.h>

#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/framework/CommandHost.h"
#include "host/framework/IMenuDef.h"
#include "host/framework/WindowSystem.h"
#include "host/map/FeatureLayer.h"
#include "host/map/HeadlessDisplay.h"
#include "tests/host/Fixtures.h"

using namespace host;
using namespace host_test;

namespace {

// What the test items share: a flag standing for the extension's progress,
// and a log of host calls.
struct World {
    bool started = false;
    std::vector<std::string> log;
    std::vector<IApplication*> hooks;
    bool refuseDeactivate = false;
};
World* g_world = nullptr;

class TestCommand : public ICommand {
public:
    explicit TestCommand(std::string name, bool whenStarted)
        : m_name(std::move(name)), m_whenStarted(whenStarted) {}
    bool Enabled() override { return g_world->started == m_whenStarted; }
    bool Checked() override { return false; }
    std::string Name() override { return m_name; }
    std::string Caption() override { return m_name; }
    std::string Tooltip() override { return ""; }
    std::string Message() override { return ""; }
    std::string HelpFile() override { return ""; }
    int HelpContextID() override { return 0; }
    std::string Bitmap() override { return ""; }
    std::string Category() override { return "Test"; }
    void OnCreate(IApplication* hook) override {
        m_app = hook;
        g_world->hooks.push_back(hook);
        g_world->log.push_back("create " + m_name);
    }
    void OnClick() override {
        g_world->log.push_back("click " + m_name);
        if (!m_whenStarted) g_world->started = true;
    }

protected:
    std::string m_name;
    bool m_whenStarted;
    IApplication* m_app = nullptr;
};

class Start : public TestCommand {
public:
    Start() : TestCommand("Start", false) {}
};
class Stop : public TestCommand {
public:
    Stop() : TestCommand("Stop", true) {}
    void OnClick() override {
        TestCommand::OnClick();
        g_world->started = false;
    }
};

class TestTool : public TestCommand, public ITool {
public:
    explicit TestTool(std::string name) : TestCommand(std::move(name), true) {}
    MouseCursor Cursor() override { return MouseCursor::Named("CURSOR_" + m_name); }
    // Like a tool that changes data: asks for a redraw within the event.
    void OnMouseDown(int b, int, int x, int y) override {
        Log("down", b, x, y);
        m_app->Document()->ActiveView()->Refresh();
        g_world->log.push_back("down done");
    }
    void OnMouseMove(int b, int, int x, int y) override { Log("move", b, x, y); }
    void OnMouseUp(int b, int, int x, int y) override { Log("up", b, x, y); }
    void OnDblClick() override {}
    void OnKeyDown(int, int) override {}
    void OnKeyUp(int, int) override {}
    bool OnContextMenu(int, int) override { return true; }
    void Refresh(OleHandle) override { g_world->log.push_back("refresh " + m_name); }
    bool Deactivate() override {
        g_world->log.push_back("deactivate " + m_name);
        return !g_world->refuseDeactivate;
    }

private:
    void Log(const char* what, int b, int x, int y) {
        g_world->log.push_back(std::string(what) + " " + m_name + " " + std::to_string(b) + " " +
                               std::to_string(x) + "," + std::to_string(y));
    }
};
class ToolA : public TestTool {
public:
    ToolA() : TestTool("ToolA") {}
};
class ToolB : public TestTool {
public:
    ToolB() : TestTool("ToolB") {}
};

// A box that may stand on toolbars only.
class Box : public TestCommand, public IToolControl {
public:
    Box() : TestCommand("Box", true) {}
    ToolControlWindow* hWnd() override { return &m_window; }
    bool OnDrop(CommandBarType barType) override { return barType == CommandBarType::ToolBar; }
    void OnFocus(ICompletionNotify& complete) override { complete.SetComplete(); }

private:
    ToolControlWindow m_window;
};

class Menu : public IMenuDef {
public:
    int ItemCount() override { return 3; }
    ItemDef GetItemInfo(int pos) override {
        static const ItemDef items[] = {{"Test.Start", false}, {"Test.Box", false}, {"Test.Stop", true}};
        return items[pos];
    }
    std::string Name() override { return "Test Menu"; }
    std::string Caption() override { return "Test"; }
};

class ToolBar : public IToolBarDef {
public:
    int ItemCount() override { return 4; }
    ItemDef GetItemInfo(int pos) override {
        static const ItemDef items[] = {{"Test.Menu", false},
                                        {"{44444444-0000-4000-8000-00000000000A}", true},
                                        {"Test.ToolB", false},
                                        {"Test.Box", true}};
        return items[pos];
    }
    std::string Name() override { return "Test Toolbar"; }
    std::string Caption() override { return "Test"; }
};

class CommandHostTest : public testing::Test {
protected:
    void SetUp() override {
        g_world = &world;
        registry.Register<Start>("Test.Start", "{44444444-0000-4000-8000-000000000001}",
                                 ClassCategory::Command);
        registry.Register<Stop>("Test.Stop", "{44444444-0000-4000-8000-000000000002}",
                                ClassCategory::Command);
        registry.Register<ToolA>("Test.ToolA", "{44444444-0000-4000-8000-00000000000A}",
                                 ClassCategory::Command);
        registry.Register<ToolB>("Test.ToolB", "{44444444-0000-4000-8000-00000000000B}",
                                 ClassCategory::Command);
        registry.Register<Box>("Test.Box", "{44444444-0000-4000-8000-000000000003}", ClassCategory::Command);
        registry.Register<Menu>("Test.Menu", "{44444444-0000-4000-8000-000000000004}",
                                ClassCategory::CommandBar);
        registry.Register<ToolBar>("Test.ToolBar", "{44444444-0000-4000-8000-000000000005}",
                                   ClassCategory::CommandBar);
        app = std::make_unique<Application>(registry);
        app->Startup();
    }
    void TearDown() override {
        app.reset();
        g_world = nullptr;
    }
    HeadlessDisplay& Display() {
        return dynamic_cast<HeadlessDisplay&>(*app->Document()->ActiveView()->ScreenDisplay());
    }

    World world;
    ClassRegistry registry;
    std::unique_ptr<Application> app;
};

}  // namespace

// The toolbar's items come from the registry by ProgID or CLSID, one object per
// class, each created once with the application; the menu nests; a control
// that refuses menus is left out of the menu only.
TEST_F(CommandHostTest, CreatesTheItemsOfAToolbarDefinition) {
    CommandHost& host = app->Commands();
    auto bar = host.LoadBar(UID{"Test.ToolBar"});
    EXPECT_EQ(bar->Name, "Test Toolbar");
    EXPECT_EQ(bar->Caption, "Test");
    ASSERT_EQ(bar->Items.size(), 4u);
    EXPECT_EQ(bar->Items[0].ProgID, "Test.Menu");
    ASSERT_TRUE(bar->Items[0].Menu);
    EXPECT_EQ(bar->Items[0].Menu->Name, "Test Menu");
    EXPECT_EQ(bar->Items[0].Menu->Type, CommandBarType::Menu);
    ASSERT_EQ(bar->Items[0].Menu->Items.size(), 2u);  // the box refused the menu
    EXPECT_EQ(bar->Items[0].Menu->Items[1].ProgID, "Test.Stop");
    EXPECT_TRUE(bar->Items[0].Menu->Items[1].Group);
    EXPECT_EQ(bar->Items[1].ProgID, "Test.ToolA");
    EXPECT_TRUE(bar->Items[1].Group);
    EXPECT_FALSE(bar->Items[2].Group);
    EXPECT_EQ(bar->Items[3].ProgID, "Test.Box");
    EXPECT_EQ(bar->Items[3].Command, host.Command(UID{"Test.Box"}));

    EXPECT_EQ(world.log, (std::vector<std::string>{"create Start", "create Box", "create Stop",
                                                   "create ToolA", "create ToolB"}));
    for (auto* hook : world.hooks) EXPECT_EQ(hook, app.get());

    auto* control = dynamic_cast<IToolControl*>(bar->Items[3].Command.get());
    ASSERT_TRUE(control);
    control->hWnd()->SetText("12.346");
    EXPECT_EQ(control->hWnd()->Text(), "12.346");
}

// Enabled states are asked again after every command, and a disabled command
// cannot run.
TEST_F(CommandHostTest, RefreshesEnabledStatesAfterEveryCommand) {
    CommandHost& host = app->Commands();
    (void)host.LoadBar(UID{"Test.ToolBar"});
    EXPECT_TRUE(host.IsEnabled(UID{"Test.Start"}));
    EXPECT_FALSE(host.IsEnabled(UID{"Test.Stop"}));
    EXPECT_FALSE(host.IsEnabled(UID{"Test.ToolA"}));

    EXPECT_FALSE(host.Execute(UID{"Test.Stop"}));
    EXPECT_TRUE(host.Execute(UID{"Test.Start"}));
    EXPECT_FALSE(host.IsEnabled(UID{"{44444444-0000-4000-8000-000000000001}"}));
    EXPECT_TRUE(host.IsEnabled(UID{"Test.Stop"}));
    EXPECT_TRUE(host.IsEnabled(UID{"Test.ToolA"}));
    EXPECT_TRUE(host.IsEnabled(UID{"Test.Box"}));
    EXPECT_EQ(std::count(world.log.begin(), world.log.end(), "click Stop"), 0);
}

// One active tool at a time: it receives the map's events and its cursor shows;
// choosing another deactivates it first (unless it refuses); a redraw asked for
// during an event is painted after it, and then the tool is refreshed; a tool
// that becomes disabled is deactivated.
TEST_F(CommandHostTest, ActiveToolReceivesEventsUntilReplaced) {
    CommandHost& host = app->Commands();
    (void)host.LoadBar(UID{"Test.ToolBar"});
    (void)host.Execute(UID{"Test.Start"});
    world.log.clear();

    host.MouseMove(0, 0, 5, 6);  // no tool yet: nobody hears it
    ASSERT_TRUE(host.Execute(UID{"Test.ToolA"}));
    EXPECT_EQ(Display().Cursor(), MouseCursor::Named("CURSOR_ToolA"));
    host.MouseMove(0, 0, 10, 20);
    host.MouseDown(kLeftButton, 0, 11, 21);
    EXPECT_TRUE(host.ContextMenu(1, 1));

    world.refuseDeactivate = true;
    EXPECT_FALSE(host.Execute(UID{"Test.ToolB"}));
    EXPECT_EQ(host.ActiveCommand(), host.Command(UID{"Test.ToolA"}));
    world.refuseDeactivate = false;
    EXPECT_TRUE(host.Execute(UID{"Test.ToolB"}));
    EXPECT_EQ(host.ActiveCommand(), host.Command(UID{"Test.ToolB"}));
    host.MouseUp(kRightButton, 0, 3, 4);

    (void)host.Execute(UID{"Test.Stop"});  // the tools become disabled
    EXPECT_EQ(host.ActiveTool(), nullptr);
    EXPECT_EQ(Display().Cursor(), MouseCursor::Default());

    EXPECT_EQ(world.log,
              (std::vector<std::string>{"click ToolA", "move ToolA 0 10,20", "down ToolA 1 11,21",
                                        "down done", "refresh ToolA", "deactivate ToolA", "deactivate ToolA",
                                        "click ToolB", "up ToolB 2 3,4", "click Stop", "deactivate ToolB"}));
}

namespace {

// A tool whose mouse down opens an edit operation, changes a feature and then
// fails, and whose click fails with a plain exception when asked to.
FeatureClassPtr g_failClass;
class FailingTool : public TestTool {
public:
    FailingTool() : TestTool("Failing") {}
    void OnMouseDown(int, int, int, int) override {
        Workspace* ws = g_failClass->GetWorkspace();
        ws->StartEditOperation();
        auto f = g_failClass->GetFeature(1);
        f->PutValue(g_failClass->FindField("KIND"), 42);
        f->Store();
        Raise(err::NotFound, "FailingTool", "The feature vanished");
    }
    void OnMouseMove(int, int, int, int) override { g_world->log.push_back("move Failing"); }
};
class FailingCommand : public TestCommand {
public:
    FailingCommand() : TestCommand("Failing command", true) {}
    void OnClick() override { throw std::runtime_error("bad click"); }
};

}  // namespace

// An error that a command's click or a tool's event lets through reaches the
// user as a message box; the edit operation it left open is taken back (its
// edits are gone and leave no undo step) and the application keeps running.
TEST_F(CommandHostTest, ShowsAnErrorItemsLetThroughAndTakesBackTheOpenEditOperation) {
    auto ui = std::make_shared<ScriptedWindowSystem>();
    SetWindowSystem(ui);
    auto ws = std::make_shared<Workspace>();
    g_failClass = LineClass("roads", {Line({{0, 0}, {10, 0}})});
    ws->AddClass(g_failClass);
    auto layer = std::make_shared<FeatureLayer>(g_failClass, "Roads");
    app->GetDocument()->GetMap()->AddLayer(layer);
    ws->StartEditing(true);
    registry.Register<FailingTool>("Test.FailingTool", "{44444444-0000-4000-8000-00000000000F}",
                                   ClassCategory::Command);
    registry.Register<FailingCommand>("Test.FailingCommand", "{44444444-0000-4000-8000-00000000000C}",
                                      ClassCategory::Command);
    world.started = true;

    CommandHost& host = app->Commands();
    EXPECT_TRUE(host.Execute(UID{"Test.FailingCommand"}));
    ASSERT_EQ(ui->Messages.size(), 1u);
    EXPECT_EQ(ui->Messages[0].Text, "bad click");
    EXPECT_EQ(ui->Messages[0].Title, "Kestrune");

    ASSERT_TRUE(host.Execute(UID{"Test.FailingTool"}));
    host.MouseDown(kLeftButton, 0, 5, 5);
    ASSERT_EQ(ui->Messages.size(), 2u);
    EXPECT_EQ(ui->Messages[1].Text, "The feature vanished");
    EXPECT_FALSE(ws->InEditOperation());
    EXPECT_EQ(g_failClass->GetFeature(1)->GetValue(g_failClass->FindField("KIND")), Value(1));
    EXPECT_FALSE(ws->CanUndo());
    EXPECT_FALSE(ws->CanRedo());

    host.MouseMove(0, 0, 6, 6);  // still running, the tool still active
    EXPECT_EQ(world.log.back(), "move Failing");
    EXPECT_EQ(host.ActiveCommand(), host.Command(UID{"Test.FailingTool"}));

    (void)host.DeactivateTool();
    ws->StopEditing(false);
    SetWindowSystem(nullptr);
    g_failClass.reset();
}

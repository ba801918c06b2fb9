#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/Errors.h"
#include "host/framework/Application.h"
#include "host/framework/ITool.h"
#include "host/framework/WindowSystem.h"
#include "setup/frmSetData.h"
#include "tests/support/UiTestSupport.h"
#include "ui/Resources.h"
#include "ui/clsMenu.h"
#include "ui/clsToolBar.h"

namespace {

using ui_test::CommandProject;
using ui_test::kAllItems;

std::vector<std::pair<std::string, bool>> Items(host::IToolBarDef& bar) {
    std::vector<std::pair<std::string, bool>> items;
    for (int i = 0; i < bar.ItemCount(); ++i)
        items.emplace_back(bar.GetItemInfo(i).ID, bar.GetItemInfo(i).Group);
    return items;
}

TEST(ToolBarAndMenu, DefinitionsListTheirItemsWithGroupMarks) {
    clsToolBar toolbar;
    EXPECT_EQ(toolbar.Name(), "Kestrune Toolbar");
    EXPECT_EQ(toolbar.Caption(), "Kestrune");
    const std::vector<std::pair<std::string, bool>> expectedBar = {
        {"Kestrune.clsMenu", false},      {"Kestrune.clsCrtCulv", true},  {"Kestrune.clsMoveCulv", false},
        {"Kestrune.clsRmvCulv", false},   {"Kestrune.clsSedBox", false},  {"Kestrune.clsSegGrade", true},
        {"Kestrune.clsNodeGrade", false}, {"Kestrune.clsFlip", true},     {"Kestrune.clsSplit", false},
        {"Kestrune.clsMerge", false},     {"Kestrune.clsEnforCon", true},
    };
    EXPECT_EQ(Items(toolbar), expectedBar);

    clsMenu menu;
    EXPECT_EQ(menu.Name(), "Kestrune Menu");
    EXPECT_EQ(menu.Caption(), "Kestrune");
    std::vector<std::pair<std::string, bool>> menuItems;
    for (int i = 0; i < menu.ItemCount(); ++i)
        menuItems.emplace_back(menu.GetItemInfo(i).ID, menu.GetItemInfo(i).Group);
    const std::vector<std::pair<std::string, bool>> expectedMenu = {
        {"Kestrune.clsStart", false},     {"Kestrune.clsSetUpRoad", false},
        {"Kestrune.clsSetUpFlow", false}, {"Kestrune.clsRunAnalysis", false},
        {"Kestrune.clsStop", false},      {"Kestrune.clsOptions", true},
    };
    EXPECT_EQ(menuItems, expectedMenu);
    EXPECT_THROW((void)menu.GetItemInfo(6), host::HostError);
    EXPECT_THROW((void)toolbar.GetItemInfo(-1), host::HostError);
}

TEST(ToolBarAndMenu, HostLoadsElevenToolbarItemsWithTheMenuFirst) {
    CommandProject p;
    auto bar = p.project.App().Commands().LoadBar(host::UID{kToolBarProgID});
    EXPECT_EQ(bar->Name, "Kestrune Toolbar");
    EXPECT_EQ(bar->Caption, "Kestrune");
    ASSERT_EQ(bar->Items.size(), 11u);  // the sediment box too: it accepts a toolbar
    ASSERT_TRUE(bar->Items[0].Menu);
    EXPECT_EQ(bar->Items[0].ProgID, kMenuProgID);
    EXPECT_EQ(bar->Items[0].Menu->Type, host::CommandBarType::Menu);
    ASSERT_EQ(bar->Items[0].Menu->Items.size(), 6u);
    EXPECT_EQ(bar->Items[0].Menu->Items[0].ProgID, "Kestrune.clsStart");
    EXPECT_EQ(bar->Items[4].ProgID, "Kestrune.clsSedBox");
    for (size_t i = 1; i < bar->Items.size(); ++i) EXPECT_TRUE(bar->Items[i].Command) << bar->Items[i].ProgID;
}

// The texts, bitmap and cursor of each item of this folder and of the tools
// folder's items; every image named must be compiled in.
struct ItemTexts {
    const char* ProgID;
    const char* Name;
    const char* Caption;
    const char* Tooltip;
    const char* Message;
    const char* Bitmap;
    const char* Cursor;  // nullptr: not a tool; "": the host's default
};

const ItemTexts kTexts[] = {
    {"Kestrune.clsStart", "Start", "Start", "Starts the Kestrune", "Starts the Kestrune", "", nullptr},
    {"Kestrune.clsStop", "Stop", "Stop", "", "Stop Kestrune", "", nullptr},
    {"Kestrune.clsOptions", "options", "Options", "Sets Analysis Options", "Sets Analysis Options", "",
     nullptr},
    {"Kestrune.clsCrtCulv", "AddCulv", "AddCulv", "Add A Culvert And Compute It's Sediment",
     "Add A Culvert And Calculate It's Sediment", "ADD", "DIGITIZE"},
    {"Kestrune.clsMoveCulv", "MoveCulv", "MoveCulv", "Move a Culvert Along the Road",
     "Move a Culvert to a New Location Along the Road", "MOVE", ""},
    {"Kestrune.clsRmvCulv", "Remove Culvert", "Remove Culvert",
     "Removes Culverts placed with Create Culvert Tool", "Remove Culvert", "REMOVE", ""},
    {"Kestrune.clsSedBox", "TotalSedBox", "SedBox", "", "Display Total Sediment", "", nullptr},
    {"Kestrune.clsSegGrade", "Grade", "SegmentGrade", "Manualy Adjust A Road Segment's Grade ",
     "Adjust Road Grade", "GRADE", ""},
    {"Kestrune.clsNodeGrade", "NodeGrade", "NodeGrade", "Manualy Adjust Road Grade At Nodes",
     "Adjust Road Grade", "NODEGRADE", "EDIT"},
    {"Kestrune.clsFlip", "Flip", "Flip", "Flip Flow Direction Along Road Ditch",
     "Flip Flow Direction Along Road Ditch", "FLIP", ""},
    {"Kestrune.clsSplit", "Split", "Split", "Split Segment At Point", "Split Segment At Point", "SPLIT",
     "EDITLINE"},
    {"Kestrune.clsMerge", "Merge", "Merge", "Merge Two Road Segments", "Merge Two Road Segments", "MERGE",
     "EDITLINE"},
};

TEST(Commands, ReportTheirTextsBitmapsAndCursors) {
    CommandProject p;
    for (const ItemTexts& t : kTexts) {
        SCOPED_TRACE(t.ProgID);
        auto command = p.project.App().Commands().Command(host::UID{t.ProgID});
        EXPECT_EQ(command->Name(), t.Name);
        EXPECT_EQ(command->Caption(), t.Caption);
        EXPECT_EQ(command->Tooltip(), t.Tooltip);
        EXPECT_EQ(command->Message(), t.Message);
        EXPECT_EQ(command->Category(), "Kestrune");
        EXPECT_EQ(command->HelpFile(), "");
        EXPECT_EQ(command->HelpContextID(), 0);
        EXPECT_FALSE(command->Checked());
        EXPECT_EQ(command->Bitmap(), t.Bitmap);
        if (*t.Bitmap) {
            EXPECT_NE(ui::FindBitmap(t.Bitmap), nullptr);
        }
        auto* tool = dynamic_cast<host::ITool*>(command.get());
        EXPECT_EQ(tool != nullptr, t.Cursor != nullptr);
        if (tool && t.Cursor) {
            EXPECT_EQ(tool->Cursor(),
                      *t.Cursor ? host::MouseCursor::Named(t.Cursor) : host::MouseCursor::Default());
            if (*t.Cursor) {
                EXPECT_NE(ui::FindCursor(t.Cursor), nullptr);
            }
        }
    }
    // The connectivity command is another folder's; its bitmap is compiled in here.
    EXPECT_NE(ui::FindBitmap("CONNECT"), nullptr);
}

// --- enabled rules over the workflow -------------------------------------------

struct Flags {
    bool Started, SetUp, Topology, Analyzed;
};

struct Phase {
    const char* Name;
    Flags State;
    std::vector<std::string> Enabled;  // short class names; every other item is disabled
};

const std::vector<std::string> kEditing = {"clsFlip",      "clsSplit",    "clsMerge",
                                           "clsNodeGrade", "clsSegGrade", "clsEnforCon"};
const std::vector<std::string> kCulvert = {"clsCrtCulv", "clsMoveCulv", "clsRmvCulv", "clsSedBox"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Commands, EnabledRulesFollowTheWorkflow) {
    const std::vector<Phase> phases = {
        {"fresh", {false, false, false, false}, {"clsStart", "clsOptions"}},
        {"started", {true, false, false, false}, {"clsStop", "clsOptions", "clsSetUpRoad"}},
        {"roads set up",
         {true, true, false, false},
         Join({"clsStop", "clsOptions", "clsSetUpFlow"}, kEditing)},
        {"topology built", {true, true, true, false}, {"clsStop", "clsOptions", "clsRunAnalysis"}},
        {"analysed", {true, true, true, true}, Join({"clsStop", "clsOptions", "clsRunAnalysis"}, kCulvert)},
        // A second Start after the analysis resets IsStarted and IsSetUp only.
        {"restart cancelled", {false, false, true, true}, {"clsStart", "clsOptions", "clsRunAnalysis"}},
        {"restarted",
         {true, false, true, true},
         Join({"clsStop", "clsOptions", "clsSetUpRoad", "clsRunAnalysis"}, kCulvert)},
    };

    CommandProject p;
    host::CommandHost& host = p.project.App().Commands();
    host.LoadBar(host::UID{kToolBarProgID});
    clsExt& ext = *p.project.Ext();
    for (const Phase& phase : phases) {
        ext.SetIsStarted(phase.State.Started);
        ext.SetIsSetUp(phase.State.SetUp);
        ext.SetHasTopology(phase.State.Topology);
        ext.SetIsAnalyzed(phase.State.Analyzed);
        host.RefreshStates();
        for (const std::string& id : kAllItems) {
            const std::string cls = id.substr(std::string("Kestrune.").size());
            const bool expected =
                std::find(phase.Enabled.begin(), phase.Enabled.end(), cls) != phase.Enabled.end();
            EXPECT_EQ(host.IsEnabled(host::UID{id}), expected) << phase.Name << ": " << cls;
        }
    }
}

TEST(Commands, WithoutTheExtensionEverythingIsDisabled) {
    auto ui = std::make_shared<host::ScriptedWindowSystem>();
    host::SetWindowSystem(ui);
    host::ClassRegistry registry;  // the extension core is not registered
    ui_test::RegisterCommands(registry);
    test_support::RegisterFixedSedimentModel(registry);
    {
        host::Application app(registry);
        app.Startup();
        host::CommandHost& host = app.Commands();
        host.LoadBar(host::UID{kToolBarProgID});
        for (const std::string& id : kAllItems) EXPECT_FALSE(host.IsEnabled(host::UID{id})) << id;
        // Clicking does nothing either (the host refuses disabled items).
        EXPECT_FALSE(host.Execute(host::UID{"Kestrune.clsOptions"}));
        EXPECT_FALSE(host.Execute(host::UID{"Kestrune.clsStart"}));
        EXPECT_TRUE(ui->FormsShown.empty());
        // The layer wizard's hand-over cannot store anything.
        auto start = std::dynamic_pointer_cast<ILayerReceiver>(host.Command(host::UID{"Kestrune.clsStart"}));
        ASSERT_TRUE(start);
        std::string r = "Roads", s = "Streams", c = "Culverts", d = "DEM";
        int16_t copy = 0;
        start->ReceiveLayers(r, s, c, d, copy);
        ASSERT_FALSE(ui->Messages.empty());
        EXPECT_EQ(ui->Messages.back().Text, "could not find the Kestrune extension");
        EXPECT_EQ(ui->Messages.back().Title, "Kestrune");
        EXPECT_TRUE(ui->Reports.empty());
    }
    host::SetWindowSystem(nullptr);
}

// --- images --------------------------------------------------------------------

TEST(Resources, BitmapsAndCursorsHaveTheirSizesColoursAndHotSpots) {
    for (const std::string& name : ui::BitmapNames()) {
        SCOPED_TRACE(name);
        const ui::ImageResource* image = ui::FindBitmap(name);
        ASSERT_NE(image, nullptr);
        const bool split = name == "SPLIT";
        EXPECT_EQ(image->Width, split ? 24 : 16);
        EXPECT_EQ(image->Height, split ? 23 : 15);
        ASSERT_EQ(image->Rgba.size(), static_cast<size_t>(image->Width * image->Height * 4));
        std::set<uint32_t> colours;
        for (int y = 0; y < image->Height; ++y)
            for (int x = 0; x < image->Width; ++x)
                if ((image->PixelAt(x, y) & 0xFF) != 0) colours.insert(image->PixelAt(x, y));
        EXPECT_LE(colours.size(), split ? 256u : 16u);
        EXPECT_GE(colours.size(), 2u);  // a picture, not an empty square
    }
    EXPECT_EQ(ui::BitmapNames().size(), 9u);

    const std::map<std::string, std::pair<int, int>> hotSpots = {
        {"DIGITIZE", {15, 15}}, {"EDIT", {4, 3}}, {"EDITLINE", {4, 3}}};
    EXPECT_EQ(ui::CursorNames().size(), hotSpots.size());
    for (const auto& [name, spot] : hotSpots) {
        SCOPED_TRACE(name);
        const ui::ImageResource* cursor = ui::FindCursor(name);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->Width, 32);
        EXPECT_EQ(cursor->Height, 32);
        EXPECT_EQ(std::make_pair(cursor->HotSpotX, cursor->HotSpotY), spot);
        // The hot spot is on the picture (the arrow tip, the cross-hair centre).
        EXPECT_EQ(cursor->PixelAt(spot.first, spot.second) & 0xFF, 0xFFu);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const uint32_t px = cursor->PixelAt(x, y);
                const bool mono = (px & 0xFF) == 0 || px == 0x000000FFu || px == 0xFFFFFFFFu;
                ASSERT_TRUE(mono) << x << "," << y;
            }
        }
    }
    // The black arrow is black inside, the small line arrow white inside.
    EXPECT_EQ(ui::FindCursor("EDIT")->PixelAt(5, 6), 0x000000FFu);
    EXPECT_EQ(ui::FindCursor("EDITLINE")->PixelAt(5, 6), 0xFFFFFFFFu);

    // Names as the tools spell them.
    EXPECT_EQ(ui::FindBitmap("Add"), ui::FindBitmap("ADD"));
    EXPECT_EQ(ui::FindCursor("Digitize"), ui::FindCursor("DIGITIZE"));
    EXPECT_EQ(ui::FindBitmap("DIGITIZE"), nullptr);
    EXPECT_EQ(ui::FindCursor("nothing"), nullptr);
}

}  // namespace

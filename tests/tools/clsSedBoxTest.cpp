#include <gtest/gtest.h>

#include <string>

#include "tests/support/UiTestSupport.h"
#include "tools/clsSedBox.h"
#include "ui/clsStop.h"

namespace {

struct Case {
    double Amount;
    const char* Text;
};

TEST(SedBoxFormat, RoundsToThreePlacesHalvesToEvenInPlainForm) {
    const Case cases[] = {
        {0.0, "0"},
        {12.3456, "12.346"},
        {0.0004, "0"},
        {2.5, "2.5"},
        {7.0, "7"},
        {0.0005, "0"},
        {0.0015, "0.002"},
        {1.0025, "1.002"},
        {1.0035, "1.004"},
        {999.9996, "1000"},
        {-3.14159, "-3.142"},
        {-0.0004, "0"},
        {1234567.5, "1234567.5"},
        {1e20, "100000000000000000000"},
        {0.1 + 0.2, "0.3"},
    };
    for (const Case& c : cases) EXPECT_EQ(clsSedBox::FormatAmount(c.Amount), c.Text) << c.Amount;
}

struct Completion final : host::ICompletionNotify {
    void SetComplete() override { ++Count; }
    int Count = 0;
};

TEST(SedBox, ShowsAnnouncedTotalsAndClearsOnStop) {
    ui_test::CommandProject p;
    host::CommandHost& host = p.project.App().Commands();
    auto box = std::dynamic_pointer_cast<clsSedBox>(host.Command(host::UID{kSedBoxProgID}));
    ASSERT_TRUE(box);
    std::string seen;
    box->hWnd()->OnTextChanged = [&](const std::string& text) { seen = text; };

    EXPECT_FALSE(box->OnDrop(host::CommandBarType::Menu));
    EXPECT_FALSE(box->OnDrop(host::CommandBarType::ShortcutMenu));
    EXPECT_TRUE(box->OnDrop(host::CommandBarType::ToolBar));
    Completion done;
    box->OnFocus(done);
    EXPECT_EQ(done.Count, 1);

    clsExt& ext = *p.project.Ext();
    for (const Case& c : {Case{0.0, "0"}, Case{12.3456, "12.346"}, Case{0.0004, "0"}}) {
        ext.ShowTotalSed(c.Amount);
        EXPECT_EQ(box->hWnd()->Text(), c.Text);
        EXPECT_EQ(seen, c.Text);
    }
    ext.ShowTotalSed(12.3456);
    p.project.ChooseLayers();
    ext.SetIsAnalyzed(true);
    host.RefreshStates();
    EXPECT_TRUE(host.IsEnabled(host::UID{kSedBoxProgID}));

    ASSERT_TRUE(host.Execute(host::UID{kStopProgID}));
    EXPECT_EQ(box->hWnd()->Text(), "");
    EXPECT_EQ(seen, "");
    EXPECT_FALSE(host.IsEnabled(host::UID{kSedBoxProgID}));
    ext.TriggerStopEvent();  // stays empty
    EXPECT_EQ(box->hWnd()->Text(), "");
}

TEST(SedBox, AGoneBoxNoLongerListens) {
    ui_test::CommandProject p;
    {
        clsSedBox box;
        box.OnCreate(&p.project.App());
        p.project.Ext()->ShowTotalSed(1.0);
        EXPECT_EQ(box.hWnd()->Text(), "1");
    }
    EXPECT_NO_THROW(p.project.Ext()->ShowTotalSed(2.0));
    EXPECT_EQ(p.project.Ext()->ShowSediment.num_slots(), 0u);
}

}  // namespace

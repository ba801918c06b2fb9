// The add culvert tool driven with the mouse through the command host on a
// small analysed network: the marker, the three placement cases, the
// refusals and an error in the middle of a placement. What it shares with the
// other culvert tools (the edit session, the sediment model) is in
// RoadToolsTest.

#include "tools/clsCrtCulv.h"

#include <gtest/gtest.h>


#include "tests/tools/CulvertToolsFixture.h"

namespace {

using culvert_test::Dbl;
using culvert_test::LineOf;
using culvert_test::Long;
using culvert_test::PointOf;
using culvert_test::SmallNetwork;
using culvert_test::ToolProject;

class CrtCulvTest : public ::testing::Test {
protected:
    CrtCulvTest() : net(SmallNetwork()) {
        EXPECT_TRUE(net.Choose(kCrtCulvProgID));
        net.ClearMessages();
    }
    ToolProject net;
};

// The model gets the extension object's distance-to-streams layer and
// maximum delivery distance when the tool is chosen.
TEST_F(CrtCulvTest, ActivationHandsTheModelItsSettings) {
    EXPECT_EQ(net.Model()->Calls, (std::vector<std::string>{"SetDistToStreamsLayer()", "SetMaxDeliveryDistance(0)"}));
}

TEST_F(CrtCulvTest, MarkerFollowsTheMouseSnappedOntoTheNearestRoad) {
    net.MoveTo(250, 340);  // 40 above segment 2
    ASSERT_EQ(net.Display().Overlay().size(), 1u);
    const auto& marker = net.Display().Overlay().front();
    EXPECT_EQ(std::get<host::Point>(marker.Shape), (host::Point{250, 300}));
    EXPECT_EQ(marker.Symbol.Size, 8.0);
    EXPECT_EQ(marker.Symbol.Rop, host::RasterOp::NotXOrPen);
    EXPECT_EQ(marker.Symbol.Color, (host::RgbColor{0, 0, 0}));

    net.MoveTo(500, 250);  // the old marker is erased, the new one snapped onto segment 3
    ASSERT_EQ(net.Display().Overlay().size(), 1u);
    EXPECT_TRUE(net.Display().MarkerShownAt({500, 300}));

    net.MoveTo(500, 550);  // nothing within 100: the marker stays at the mouse
    EXPECT_TRUE(net.Display().MarkerShownAt({500, 550}));
    EXPECT_FALSE(net.Display().IsDrawing());

    ASSERT_TRUE(net.Host().DeactivateTool());  // takes its marker away
    EXPECT_TRUE(net.Display().Overlay().empty());
}

TEST_F(CrtCulvTest, ClickBeforeAnyMoveOrFarFromRoadsDoesNothing) {
    const auto before = net.State();
    net.Press(300, 300);  // no mouse move over the map yet
    net.Release(300, 300);
    net.Click(750, 550);  // more than 100 from every road
    EXPECT_EQ(net.State(), before);
    EXPECT_TRUE(net.Messages().empty());
    EXPECT_FALSE(net.Workspace().InEditOperation());
    EXPECT_FALSE(net.LastShownTotal());
}

// A refusal leaves no trace: no edit operation open, no undo step, and the
// step that could be redone before it still can.
TEST_F(CrtCulvTest, RefusalsChangeNothingAndLeaveNoUndoStep) {
    net.Click(250, 300);
    ASSERT_EQ(net.CulvertCount(), 3);
    const auto placed = net.State();
    net.Workspace().UndoEditOperation();
    ASSERT_TRUE(net.Workspace().CanRedo());
    struct Case {
        host::Point at;
        std::string message;
    } cases[] = {
        {{600, 100}, "debug message: can't add there"},                  // from end of 5, no parents
        {{700, 100}, "debug message: can't add on top of another culvert"},  // to end of 5, CHILD -1
        {{0, 300}, "debug message: can't add there"},                    // from end of 1
        {{600, 300}, "debug message: can't add on top of another culvert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto before = net.State();
        net.ClearMessages();
        net.Click(c.at.X, c.at.Y);
        EXPECT_EQ(net.Messages(), (std::vector<std::string>{c.message}));
        EXPECT_EQ(net.State(), before);
        EXPECT_FALSE(net.Workspace().InEditOperation());
        EXPECT_EQ(net.Workspace().UndoCount(), 0);
        EXPECT_TRUE(net.Workspace().CanRedo());
        EXPECT_TRUE(net.Reports().empty());
    }
    net.Workspace().RedoEditOperation();
    EXPECT_EQ(net.State(), placed);
}

TEST_F(CrtCulvTest, ClickAtAJunctionCutsEveryParentOfTheSegmentBelow) {
    net.Click(200, 300);  // where 1 and 4 end and 2 starts

    ASSERT_EQ(net.CulvertCount(), 3);
    const auto c = net.Culvert(3);
    ASSERT_TRUE(c);
    EXPECT_EQ(PointOf(*c), (host::Point{200, 300}));
    EXPECT_EQ(Long(*c, "REMCD"), 2);
    EXPECT_EQ(Dbl(*c, "DELPOT"), 0.25);
    EXPECT_DOUBLE_EQ(Dbl(*c, "SED"), 0.25 * (2 + 2));
    EXPECT_EQ(net.SegmentCount(), 5);  // nothing split

    const auto s2 = net.Segment(2);
    EXPECT_EQ(Long(*s2, "PAR1"), -1);
    EXPECT_EQ(Long(*s2, "PAR2"), -1);
    EXPECT_EQ(Long(*s2, "PAR3"), -1);
    EXPECT_EQ(Long(*s2, "CULV"), 1);
    for (int id : {1, 4}) {
        EXPECT_EQ(Long(*net.Segment(id), "CHILD"), -1) << id;
        EXPECT_EQ(Long(*net.Segment(id), "CULV"), 3) << id;
    }
    EXPECT_DOUBLE_EQ(Dbl(*net.Culvert(1), "SED"), 0.5 * (2 + 2));
    ASSERT_TRUE(net.LastShownTotal());
    EXPECT_DOUBLE_EQ(*net.LastShownTotal(), 2 + 0.5 + 1);
    EXPECT_DOUBLE_EQ(*net.LastShownTotal(), net.SumOfSed());
    EXPECT_EQ(net.Model()->Calls.back(), "GetDeliveryPotential(200 300)");
}

TEST_F(CrtCulvTest, ClickInsideASegmentSplitsIt) {
    net.Click(250, 305);  // snapped onto segment 2, a quarter along

    ASSERT_EQ(net.SegmentCount(), 6);
    const auto up = net.Segment(2);
    const auto down = net.Segment(6);  // the next free segment id
    ASSERT_TRUE(down);
    EXPECT_EQ(LineOf(*up), host::Polyline(host::Path{{200, 300}, {250, 300}}));
    EXPECT_EQ(LineOf(*down), host::Polyline(host::Path{{250, 300}, {400, 300}}));
    // End points: the next free id joins the pieces.
    EXPECT_EQ(Long(*up, "FROMPT"), 2);
    EXPECT_EQ(Long(*up, "TOPT"), 8);
    EXPECT_EQ(Long(*down, "FROMPT"), 8);
    EXPECT_EQ(Long(*down, "TOPT"), 3);
    // Production shared by length, 1 : 3.
    EXPECT_DOUBLE_EQ(Dbl(*up, "SEDPROD"), 0.5);
    EXPECT_DOUBLE_EQ(Dbl(*down, "SEDPROD"), 1.5);
    // Links: the ditch above ends at the culvert; the piece below starts a new one.
    EXPECT_EQ(Long(*up, "CHILD"), -1);
    EXPECT_EQ(Long(*up, "PAR1"), 1);
    EXPECT_EQ(Long(*up, "PAR2"), 4);
    EXPECT_EQ(Long(*down, "CHILD"), 3);
    for (const char* par : {"PAR1", "PAR2", "PAR3"}) EXPECT_EQ(Long(*down, par), -1) << par;
    EXPECT_EQ(Long(*net.Segment(3), "PAR1"), 6);  // the former child names the downstream piece
    // Culvert labels.
    for (int id : {1, 2, 4}) EXPECT_EQ(Long(*net.Segment(id), "CULV"), 3) << id;
    EXPECT_EQ(Long(*down, "CULV"), 1);
    // The user's own attributes go with the new piece; network fields it does not inherit read 0.
    EXPECT_EQ(down->GetValue(down->GetFields().FindField("ROADNAME")).ToString(), "road 2");
    EXPECT_EQ(Long(*down, "grade"), 5);
    EXPECT_EQ(Dbl(*down, "ZFROM"), 0.0);

    const auto c = net.Culvert(3);
    EXPECT_EQ(PointOf(*c), (host::Point{250, 300}));
    EXPECT_EQ(Long(*c, "REMCD"), 1);
    EXPECT_DOUBLE_EQ(Dbl(*c, "SED"), 0.25 * (0.5 + 2 + 2));
    EXPECT_DOUBLE_EQ(Dbl(*net.Culvert(1), "SED"), 0.5 * (1.5 + 2));  // less than its 4 before
    EXPECT_DOUBLE_EQ(*net.LastShownTotal(), net.SumOfSed());
    EXPECT_FALSE(net.Workspace().InEditOperation());

    // A second click at the same place is refused, whichever piece is found.
    const auto before = net.State();
    net.ClearMessages();
    net.Click(250, 305);
    ASSERT_EQ(net.Messages().size(), 1u);
    EXPECT_TRUE(net.Messages()[0] == "debug message: can't add there" ||
                net.Messages()[0] == "debug message: can't add on top of another culvert");
    EXPECT_EQ(net.State(), before);
}

TEST_F(CrtCulvTest, UndoTakesBackAWholePlacement) {
    const auto before = net.State();
    net.Click(250, 300);
    ASSERT_EQ(net.CulvertCount(), 3);
    net.Workspace().UndoEditOperation();
    EXPECT_EQ(net.State(), before);
    EXPECT_TRUE(net.RoadClass()->IndexesConsistent());
}

TEST_F(CrtCulvTest, ErrorDuringAPlacementIsTakenBackAndReported) {
    net.Click(250, 300);  // one placement that stays
    const auto before = net.State();
    const int undoable = net.Workspace().UndoCount();

    net.Model()->FailOn = {"GetDeliveryPotential"};
    net.Click(300, 300);
    EXPECT_EQ(net.State(), before);
    EXPECT_FALSE(net.Workspace().InEditOperation());
    EXPECT_EQ(net.Workspace().UndoCount(), undoable);  // the earlier placement is still there to undo
    EXPECT_FALSE(net.Workspace().CanRedo());
    ASSERT_EQ(net.Reports().size(), 1u);
    EXPECT_NE(net.Reports()[0].find("\tITool_OnMouseDown clsCreateCulvertTask \r\n"), std::string::npos);

    net.Model()->FailOn.clear();  // the session is still usable
    net.Click(300, 300);
    EXPECT_EQ(net.CulvertCount(), 4);
}

// A point within the XY tolerance (0.001) of a segment end is at that end:
// no piece shorter than the tolerance is split off.
TEST(CrtCulvNearAnEnd, APointWithinTheToleranceIsAtTheEnd) {
    const struct {
        const char* name;
        std::vector<std::string> roads;
        host::Point click;
        std::vector<std::string> messages;
        int segments, culverts;
        host::Point culvert;  // where the new culvert stands
    } cases[] = {
        {"beside the end of the ditch", {"400 300, 600.0004 300"}, {600, 300},
         {"debug message: can't add on top of another culvert"}, 1, 1, {}},
        {"beside the head of the ditch", {"100.0004 300, 400 300"}, {100, 300},
         {"debug message: can't add there"}, 1, 1, {}},
        {"beside a junction", {"0 300, 200.0004 300", "200.0004 300, 400 300"}, {200, 300}, {}, 2, 2,
         {200.0004, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        culvert_test::NetworkOptions options;
        options.Roads = c.roads;
        ToolProject net(options);
        ASSERT_TRUE(net.Choose(kCrtCulvProgID));
        net.Click(c.click.X, c.click.Y);
        EXPECT_EQ(net.Messages(), c.messages);
        EXPECT_TRUE(net.Reports().empty());
        EXPECT_EQ(net.SegmentCount(), c.segments);
        ASSERT_EQ(net.CulvertCount(), c.culverts);
        const auto cursor = net.RoadClass()->Search(nullptr);
        while (const auto f = cursor->NextFeature()) EXPECT_GT(LineOf(*f).Length(), 0.001);
        if (c.messages.empty()) {
            const auto placed = net.Culvert(2);
            ASSERT_TRUE(placed);
            EXPECT_EQ(PointOf(*placed), c.culvert);
            EXPECT_EQ(Long(*placed, "REMCD"), 2);
        }
    }
}

TEST(CrtCulvEnabled, OnlyOnceStartedAndAnalysed) {
    ToolProject net(SmallNetwork());
    net.Project().Ext()->SetIsAnalyzed(false);
    EXPECT_FALSE(net.Choose(kCrtCulvProgID));
    net.Project().Ext()->SetIsAnalyzed(true);
    EXPECT_TRUE(net.Choose(kCrtCulvProgID));
    EXPECT_TRUE(net.Host().IsEnabled(host::UID{kCrtCulvProgID}));
}

}  // namespace

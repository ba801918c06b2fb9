// The move culvert tool driven with the mouse: the drag protocol, the moves
// that change nothing, a move within one segment and to another ditch, and a
// refused or failing placement that leaves the culvert where it was.

#include "tools/clsMoveCulv.h"

#include <gtest/gtest.h>

#include "tests/tools/CulvertToolsFixture.h"

namespace {

using culvert_test::Dbl;
using culvert_test::LineOf;
using culvert_test::Long;
using culvert_test::PointOf;
using culvert_test::SmallNetwork;
using culvert_test::ToolProject;

// The small network with one culvert placed inside segment 2 at (250, 300)
// (culvert 3, REMCD 1; segment 6 is the downstream piece), the move tool chosen.
class MoveCulvTest : public ::testing::Test {
protected:
    MoveCulvTest() : net(SmallNetwork()) {
        EXPECT_TRUE(net.Choose(kCrtCulvProgID));
        net.Click(250, 300);
        EXPECT_EQ(net.CulvertCount(), 3);
        EXPECT_TRUE(net.Choose(kMoveCulvProgID));
        net.ClearMessages();
        net.ForgetShownTotal();
    }
    ToolProject net;
};

TEST_F(MoveCulvTest, DragsThatChangeNothing) {
    struct Case {
        const char* name;
        std::function<void()> drag;
        std::vector<std::string> messages;
    } cases[] = {
        {"press and release without moving",
         [&] {
             net.MoveTo(250, 300);
             net.Press(250, 300);
             net.Release(250, 300);
         },
         {}},
        {"release on another culvert", [&] { net.Drag({250, 300}, {600, 300}); },
         {"cannot add on top of another culvert"}},
        {"release off every road", [&] { net.Drag({250, 300}, {500, 550}); },
         {"debug: intersected target road segment is nothing"}},
        {"press away from every culvert", [&] { net.Drag({400, 450}, {450, 310}); }, {}},
        {"right button held while dragging", [&] { net.Drag({250, 300}, {350, 300}, host::kRightButton); }, {}},
        {"onto the from end of a segment without parents", [&] { net.Drag({250, 300}, {600, 100}); },
         {"debug message: can't add there"}},
        {"a culvert that may not be moved", [&] { net.Drag({600, 300}, {500, 300}); },
         {"debug mesage: cannot remove this culvert"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = net.State();
        net.ClearMessages();
        c.drag();
        EXPECT_EQ(net.Messages(), c.messages);
        EXPECT_EQ(net.State(), before);
        EXPECT_FALSE(net.Workspace().InEditOperation());
        EXPECT_FALSE(net.Tool<clsMoveCulv>(kMoveCulvProgID)->IsDragging());
        EXPECT_FALSE(net.LastShownTotal());
        EXPECT_TRUE(net.Reports().empty());
        // Nothing to undo or redo: Editor > Redo changes nothing.
        EXPECT_EQ(net.Workspace().UndoCount(), 0);
        EXPECT_FALSE(net.Workspace().CanRedo());
        net.Workspace().RedoEditOperation();
        EXPECT_EQ(net.State(), before);
    }
    // The edit session is still usable: a real move works.
    net.Drag({250, 300}, {350, 300});
    EXPECT_EQ(PointOf(*net.Culvert(3)), (host::Point{350, 300}));
}

TEST_F(MoveCulvTest, MarkerSnapsOntoCulvertsWhileHoveringAndOntoRoadsWhileDragging) {
    net.MoveTo(270, 330);
    EXPECT_TRUE(net.Display().MarkerShownAt({250, 300}));
    net.Press(270, 330);
    net.MoveTo(330, 340, host::kLeftButton);
    EXPECT_TRUE(net.Display().MarkerShownAt({330, 300}));
    EXPECT_EQ(net.Display().Overlay().size(), 1u);
    EXPECT_EQ(*net.Tool<clsMoveCulv>(kMoveCulvProgID)->NewPoint(), (host::Point{330, 300}));
}

TEST_F(MoveCulvTest, WithinOneSegmentThePiecesAreMergedAndSplitAgain) {
    net.Drag({250, 300}, {350, 300});

    ASSERT_EQ(net.SegmentCount(), 6);
    const auto up = net.Segment(2);
    const auto down = net.Segment(6);  // the deleted piece's id again: it was the largest
    ASSERT_TRUE(down);
    EXPECT_EQ(LineOf(*up).ToPoint(), (host::Point{350, 300}));
    EXPECT_EQ(LineOf(*down).FromPoint(), (host::Point{350, 300}));
    EXPECT_DOUBLE_EQ(Dbl(*up, "SEDPROD") + Dbl(*down, "SEDPROD"), 2.0);
    EXPECT_DOUBLE_EQ(Dbl(*up, "SEDPROD"), 1.5);
    EXPECT_EQ(Long(*net.Segment(3), "PAR1"), 6);

    ASSERT_EQ(net.CulvertCount(), 3);
    const auto moved = net.Culvert(3);  // the largest id was the moved culvert's: it is given out again
    EXPECT_EQ(PointOf(*moved), (host::Point{350, 300}));
    EXPECT_EQ(Long(*moved, "REMCD"), 1);
    EXPECT_DOUBLE_EQ(Dbl(*moved, "SED"), 0.25 * (1.5 + 2 + 2));
    EXPECT_DOUBLE_EQ(Dbl(*net.Culvert(1), "SED"), 0.5 * (0.5 + 2));
    ASSERT_TRUE(net.LastShownTotal());
    EXPECT_DOUBLE_EQ(*net.LastShownTotal(), net.SumOfSed());
}

TEST_F(MoveCulvTest, ToAnotherDitchBothCulvertsConcernedAreRecomputed) {
    net.Drag({250, 300}, {650, 110});  // onto segment 5, half way

    ASSERT_EQ(net.CulvertCount(), 3);
    // The old place: segment 2 is whole again and drains to culvert 1, whose
    // ditch gets back all of its production, counted once.
    EXPECT_EQ(LineOf(*net.Segment(2)).Length(), 200.0);
    EXPECT_DOUBLE_EQ(Dbl(*net.Culvert(1), "SED"), 0.5 * 8);
    // The new place: segment 5 split, culvert 2 below keeps the lower half.
    const auto moved = net.CulvertAt({650, 100});
    ASSERT_TRUE(moved);
    EXPECT_EQ(Long(*moved, "REMCD"), 1);
    EXPECT_DOUBLE_EQ(Dbl(*moved, "SED"), 0.25 * 0.5);
    EXPECT_DOUBLE_EQ(Dbl(*net.Culvert(2), "SED"), 0.5 * 0.5);
    EXPECT_DOUBLE_EQ(*net.LastShownTotal(), net.SumOfSed());
    EXPECT_EQ(net.Model()->Calls.back(), "GetDeliveryPotential(650 100)");
}

TEST_F(MoveCulvTest, ACulvertAtASegmentEndMovesInsideASegment) {
    ASSERT_TRUE(net.Choose(kCrtCulvProgID));
    net.Click(400, 300);  // culvert 4 where 6 ends and 3 starts, REMCD 2
    ASSERT_EQ(Long(*net.Culvert(4), "REMCD"), 2);
    ASSERT_TRUE(net.Choose(kMoveCulvProgID));

    net.Drag({400, 300}, {500, 300});
    const auto moved = net.CulvertAt({500, 300});
    ASSERT_TRUE(moved);
    EXPECT_EQ(Long(*moved, "REMCD"), 1);
    EXPECT_FALSE(net.CulvertAt({400, 300}));
    EXPECT_EQ(Long(*net.Segment(6), "CHILD"), 3);  // linked again at the old place
    EXPECT_EQ(Long(*net.Segment(3), "PAR1"), 6);
    EXPECT_EQ(Long(*net.Segment(6), "CULV"), Long(*moved, "KTVID"));
    EXPECT_DOUBLE_EQ(*net.LastShownTotal(), net.SumOfSed());
}

TEST_F(MoveCulvTest, AFailingPlacementTakesBackTheRemovalToo) {
    const auto before = net.State();
    net.Model()->FailOn = {"GetDeliveryPotential"};
    net.Drag({250, 300}, {350, 300});

    EXPECT_EQ(net.State(), before);
    EXPECT_EQ(net.Workspace().UndoCount(), 0);
    net.Workspace().RedoEditOperation();
    EXPECT_EQ(net.State(), before);
    EXPECT_FALSE(net.Workspace().InEditOperation());
    EXPECT_FALSE(net.Tool<clsMoveCulv>(kMoveCulvProgID)->IsDragging());
    ASSERT_EQ(net.Reports().size(), 1u);
    EXPECT_NE(net.Reports()[0].find("\tITool_OnMouseUp clsMoveCulv \r\n"), std::string::npos);
}

TEST(MoveCulvPress, WithoutAMoveOverTheMapFirst) {
    ToolProject net(SmallNetwork());
    ASSERT_TRUE(net.Choose(kMoveCulvProgID));
    net.Press(250, 300);
    EXPECT_EQ(net.Messages(), (std::vector<std::string>{"debug: m_pNewPoint is nothing"}));
    EXPECT_FALSE(net.Tool<clsMoveCulv>(kMoveCulvProgID)->IsDragging());
}

}  // namespace

// The remove culvert tool driven with the mouse: culverts placed with the add
// culvert tool are taken out again and the network is as it was before; a
// culvert that may not be removed is refused; failures are undone.

#include "tools/clsRmvCulv.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/CulvertToolsFixture.h"

namespace {

using culvert_test::Dbl;
using culvert_test::LineOf;
using culvert_test::Long;
using culvert_test::SmallNetwork;
using culvert_test::Snapshot;
using culvert_test::ToolProject;

// The same features with the same values; lines compare by their ends and
// length (a merged line keeps the joint as a vertex) and doubles up to rounding.
void ExpectSameNetwork(const ToolProject& net, const Snapshot& expected, const Snapshot& actual) {
    const int shape = net.RoadClass()->FindField("Shape");
    const auto same = [&](const auto& want, const auto& got, bool roads) {
        ASSERT_EQ(want.size(), got.size());
        for (const auto& [id, values] : want) {
            SCOPED_TRACE((roads ? "segment oid " : "culvert oid ") + std::to_string(id));
            ASSERT_TRUE(got.count(id));
            const auto& other = got.at(id);
            for (size_t i = 0; i < values.size(); ++i) {
                if (roads && static_cast<int>(i) == shape) {
                    const auto& a = std::get<host::Polyline>(values[i].AsGeometry());
                    const auto& b = std::get<host::Polyline>(other[i].AsGeometry());
                    EXPECT_EQ(a.FromPoint(), b.FromPoint());
                    EXPECT_EQ(a.ToPoint(), b.ToPoint());
                    EXPECT_NEAR(a.Length(), b.Length(), 1e-9);
                } else if (values[i].IsDouble()) {
                    EXPECT_NEAR(values[i].ToDouble(), other[i].ToDouble(), 1e-9) << "field " << i;
                } else {
                    EXPECT_EQ(values[i], other[i]) << "field " << i;
                }
            }
        }
    };
    same(expected.Roads, actual.Roads, true);
    same(expected.Culverts, actual.Culverts, false);
}

class RmvCulvTest : public ::testing::Test {
protected:
    RmvCulvTest() : net(SmallNetwork()) {}

    // Places a culvert with the add tool, then chooses the remove tool.
    void PlaceThenChooseRemove(double x, double y) {
        ASSERT_TRUE(net.Choose(kCrtCulvProgID));
        net.Click(x, y);
        ASSERT_EQ(net.CulvertCount(), 3);
        ASSERT_TRUE(net.Choose(kRmvCulvProgID));
        net.ClearMessages();
        net.ForgetShownTotal();
    }
    ToolProject net;
};

TEST_F(RmvCulvTest, RemovingACulvertThatSplitASegmentMergesThePieces) {
    const auto before = net.State();
    PlaceThenChooseRemove(250, 300);
    net.Click(255, 310);  // the marker snaps onto the culvert at (250, 300)

    EXPECT_EQ(net.CulvertCount(), 2);
    EXPECT_EQ(net.SegmentCount(), 5);
    ExpectSameNetwork(net, before, net.State());
    EXPECT_EQ(LineOf(*net.Segment(2)).Length(), 200.0);
    EXPECT_EQ(Long(*net.Segment(3), "PAR1"), 2);  // the segment below lists it again
    EXPECT_DOUBLE_EQ(Dbl(*net.Culvert(1), "SED"), 4.0);
    ASSERT_TRUE(net.LastShownTotal());
    EXPECT_DOUBLE_EQ(*net.LastShownTotal(), net.SumOfSed());
    EXPECT_TRUE(net.Messages().empty());
}

TEST_F(RmvCulvTest, RemovingACulvertAtASegmentEndLinksTheSegmentsAgain) {
    const auto before = net.State();
    PlaceThenChooseRemove(200, 300);
    net.Click(200, 300);

    EXPECT_EQ(net.State(), before);  // links and labels exactly as before
    EXPECT_DOUBLE_EQ(*net.LastShownTotal(), 4.5);
}

TEST_F(RmvCulvTest, NoCulvertNearTheMouse) {
    ASSERT_TRUE(net.Choose(kRmvCulvProgID));
    const auto before = net.State();
    net.Click(300, 500);
    EXPECT_EQ(net.Messages(), (std::vector<std::string>{"Error: Could Not Find a Culvert at Mouse Location"}));
    EXPECT_EQ(net.State(), before);
    EXPECT_FALSE(net.Workspace().InEditOperation());
}

TEST_F(RmvCulvTest, ACulvertThatMayNotBeRemovedIsRefusedAndALaterRemovalWorks) {
    const auto original = net.State();
    PlaceThenChooseRemove(300, 300);
    const auto placed = net.State();

    net.Click(600, 300);  // culvert 1, at the end of the ditch: REMCD 0
    EXPECT_EQ(net.Messages(), (std::vector<std::string>{"debug mesage: cannot remove this culvert"}));
    EXPECT_EQ(net.State(), placed);
    EXPECT_FALSE(net.Workspace().InEditOperation());
    EXPECT_EQ(net.Workspace().UndoCount(), 0);  // the next Undo has nothing to do
    EXPECT_FALSE(net.LastShownTotal());

    net.Click(300, 300);
    EXPECT_EQ(net.CulvertCount(), 2);
    ExpectSameNetwork(net, original, net.State());
}

TEST_F(RmvCulvTest, AFailingRemovalIsTakenBackAndReported) {
    PlaceThenChooseRemove(250, 300);

    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::vector<std::string> locations;  // outermost first
    } cases[] = {
        // A culvert said to have split a segment where only one segment ends.
        {"one segment at a split culvert",
         [&] {
             const auto c = net.Culvert(2);
             c->PutValue(c->GetFields().FindField("REMCD"), 1);
             c->Store();
         },
         {"\tITool_OnMouseDown clsRemoveCulvert \r\n"}},
        // The culvert below has a DELPOT that is no number.
        {"culvert below without delivery potential",
         [&] {
             const auto c = net.Culvert(1);
             c->PutValue(c->GetFields().FindField("DELPOT"), host::Value());
             c->Store();
         },
         {"\tITool_OnMouseDown clsRemoveCulvert \r\n", "\tRecalcSed clsRemoveCulvert \r\n"}},
    };
    const host::Point at[] = {{700, 100}, {250, 300}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].breakIt();
        const auto before = net.State();
        net.ClearMessages();
        net.Click(at[i].X, at[i].Y);
        EXPECT_EQ(net.State(), before);
        EXPECT_FALSE(net.Workspace().InEditOperation());
        net.Workspace().RedoEditOperation();  // no half of the click to redo
        EXPECT_EQ(net.State(), before);
        ASSERT_EQ(net.Reports().size(), 1u);
        size_t pos = 0;
        for (const std::string& location : cases[i].locations) {
            pos = net.Reports()[0].find(location, pos);
            EXPECT_NE(pos, std::string::npos) << location;
        }
    }
}

}  // namespace

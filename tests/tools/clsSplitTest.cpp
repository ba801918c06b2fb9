// The split tool driven through the command host in device pixels: the
// snapped marker, the cut into an upstream and a downstream piece with the
// same attributes, the refused cut at a segment end, and the edit session.

#include "tools/clsSplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/data/Workspace.h"
#include "host/framework/ITool.h"
#include "host/map/HeadlessDisplay.h"
#include "tests/support/Fixtures.h"
#include "tools/Register.h"

namespace {

using test_support::TestProject;

const host::UID kSplit{kSplitProgID};

test_support::ProjectOptions Roads(std::vector<std::string> roads) {
    test_support::ProjectOptions options;
    options.Roads = std::move(roads);
    options.Register = RegisterTools;
    return options;
}

// The project as after the road set-up, each road with grade 6; Activate
// chooses the split tool.
struct SplitProject {
    explicit SplitProject(std::vector<std::string> roads) : project(Roads(std::move(roads))) {
        project.ChooseLayers();
        project.Ext()->SetIsSetUp(true);
        const auto count = static_cast<size_t>(project.RoadClass()->FeatureCount());
        test_support::AddFieldWithValues(project.RoadClass(), "grade", host::FieldType::Integer,
                                         std::vector<host::Value>(count, host::Value(6)));
        EXPECT_TRUE(Host().Execute(kSplit));
    }
    host::CommandHost& Host() { return project.App().Commands(); }
    host::HeadlessDisplay& Display() {
        return dynamic_cast<host::HeadlessDisplay&>(*project.FocusMap()->ScreenDisplay());
    }
    host::DevicePoint Pixel(host::Point p) { return Display().Transformation().FromMapPoint(p); }
    void Move(host::Point p) {
        const host::DevicePoint d = Pixel(p);
        Host().MouseMove(0, 0, d.X, d.Y);
    }
    void Press(int button, host::Point p) {
        const host::DevicePoint d = Pixel(p);
        Host().MouseDown(button, 0, d.X, d.Y);
        Host().MouseUp(button, 0, d.X, d.Y);
    }
    host::Polyline Shape(host::OID id) {
        return std::get<host::Polyline>(project.RoadClass()->GetFeature(id)->Shape());
    }

    TestProject project;
};

host::Polyline Line(std::string_view text) { return test_support::ParseLine(text); }

// Within 100 map units of a road the marker sits on the road line; farther
// away it sits under the cursor, and a click there splits nothing. Each move
// erases the marker at its last place.
TEST(clsSplit, MarkerSnapsOntoTheNearestRoadLine) {
    SplitProject p({"100 100, 300 100"});
    p.Move({150, 180});
    ASSERT_EQ(p.Display().Overlay().size(), 1U);
    EXPECT_TRUE(p.Display().MarkerShownAt({150, 100}));
    const host::Symbol& marker = p.Display().Overlay()[0].Symbol;
    EXPECT_EQ(marker, host::Symbol::Marker(host::RgbColor{0, 0, 0}, 8.0, host::RasterOp::NotXOrPen));

    p.Move({150, 350});
    ASSERT_EQ(p.Display().Overlay().size(), 1U);
    EXPECT_TRUE(p.Display().MarkerShownAt({150, 350}));
    p.Press(host::kLeftButton, {150, 350});
    EXPECT_EQ(p.project.RoadClass()->FeatureCount(), 1);

    ASSERT_TRUE(p.Host().DeactivateTool());
    EXPECT_TRUE(p.Display().Overlay().empty());
    EXPECT_FALSE(p.project.Workspace()->IsBeingEdited());
}

// A 100-unit segment cut 30 units from its start (the click 4 units beside
// it, with the right button): the segment keeps the first 30 units, a new
// feature takes the last 70, both with the same grade; one undo step.
TEST(clsSplit, CutsTheSegmentAtTheMarkerInOneEditOperation) {
    SplitProject p({"100 100, 200 100"});
    p.Move({130, 104});
    p.Press(host::kRightButton, {130, 104});

    ASSERT_EQ(p.project.RoadClass()->FeatureCount(), 2);
    EXPECT_EQ(p.Shape(1), Line("100 100, 130 100"));
    EXPECT_EQ(p.Shape(2), Line("130 100, 200 100"));
    EXPECT_EQ(test_support::FieldValues(p.project.RoadClass(), "grade"),
              (std::vector<host::Value>{host::Value(6), host::Value(6)}));
    EXPECT_FALSE(p.project.Workspace()->InEditOperation());
    EXPECT_TRUE(p.project.Ui().Messages.empty());

    // The redraw took the marker away; the next move draws only the new one.
    p.Move({170, 104});
    EXPECT_EQ(p.Display().Overlay().size(), 1U);

    p.project.Workspace()->UndoEditOperation();
    EXPECT_EQ(p.project.RoadClass()->FeatureCount(), 1);
    EXPECT_EQ(p.Shape(1), Line("100 100, 200 100"));
}

// The marker snapped onto an end of the segment: the cut would leave a piece
// of zero length, so nothing is split, no undo step is made and the user is
// told why.
TEST(clsSplit, RefusesACutAtAnEndWithAMessage) {
    for (const host::Point at : {host::Point{95, 100}, host::Point{205, 100}}) {
        SplitProject p({"100 100, 200 100"});
        p.Move(at);  // snaps onto the start, or the end
        p.Press(host::kLeftButton, at);
        EXPECT_EQ(p.project.RoadClass()->FeatureCount(), 1);
        EXPECT_EQ(p.Shape(1), Line("100 100, 200 100"));
        EXPECT_EQ(p.project.Workspace()->UndoCount(), 0);
        EXPECT_FALSE(p.project.Workspace()->InEditOperation());
        ASSERT_EQ(p.project.Ui().Messages.size(), 1u);
        EXPECT_EQ(p.project.Ui().Messages[0].Text,
                  "The point is at an end of the segment: there is nothing to split there.\n"
                  "Click inside the segment to split it.");
        EXPECT_EQ(p.project.Ui().Messages[0].Title, "Kestrune");
    }
}

}  // namespace

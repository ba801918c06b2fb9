#include <gtest/gtest.h>

#include "host/map/FeatureLayer.h"
#include "host/map/HeadlessDisplay.h"
#include "host/map/InvalidArea.h"
#include "host/map/Map.h"
#include "tests/host/Fixtures.h"

using namespace host;
using namespace host_test;

namespace {

struct TransformCase {
    const char* name;
    Envelope bounds;
    int width, height;
};

class TransformationTest : public testing::TestWithParam<TransformCase> {};

}  // namespace

// Pixel -> map -> pixel is exact; map -> pixel -> map is within half a pixel;
// y grows downwards; the fitted bounds hold the bounds asked for.
TEST_P(TransformationTest, RoundTrips) {
    const auto& c = GetParam();
    DisplayTransformation t;
    t.SetDeviceFrame(c.width, c.height);
    t.SetVisibleBounds(c.bounds);
    const Envelope& fitted = t.FittedBounds();
    EXPECT_LE(fitted.XMin(), c.bounds.XMin() + 1e-9);
    EXPECT_GE(fitted.XMax(), c.bounds.XMax() - 1e-9);
    EXPECT_LE(fitted.YMin(), c.bounds.YMin() + 1e-9);
    EXPECT_GE(fitted.YMax(), c.bounds.YMax() - 1e-9);
    EXPECT_NEAR(fitted.Width() / c.width, fitted.Height() / c.height, 1e-9 * fitted.Width());

    const Point topLeft = t.ToMapPoint(0, 0);
    EXPECT_DOUBLE_EQ(topLeft.X, fitted.XMin());
    EXPECT_DOUBLE_EQ(topLeft.Y, fitted.YMax());
    EXPECT_GT(t.ToMapPoint(0, 0).Y, t.ToMapPoint(0, 10).Y);  // y down

    for (const DevicePoint px : {DevicePoint{0, 0}, DevicePoint{c.width - 1, c.height - 1},
                                 DevicePoint{17, 3}, DevicePoint{c.width / 2, c.height / 3}}) {
        EXPECT_EQ(t.FromMapPoint(t.ToMapPoint(px.X, px.Y)), px);
    }
    for (const Point p : {c.bounds.Centre(), Point{c.bounds.XMin(), c.bounds.YMax()},
                          Point{c.bounds.XMax() - 0.3 * c.bounds.Width(), c.bounds.YMin()}}) {
        const DevicePoint px = t.FromMapPoint(p);
        const Point back = t.ToMapPoint(px.X, px.Y);
        EXPECT_LE(std::abs(back.X - p.X), t.Resolution() / 2 + 1e-9);
        EXPECT_LE(std::abs(back.Y - p.Y), t.Resolution() / 2 + 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Extents, TransformationTest,
    testing::Values(TransformCase{"SameAspect", Envelope(0, 0, 800, 600), 800, 600},
                    TransformCase{"WideExtent", Envelope(500000, 5000000, 504000, 5001000), 640, 480},
                    TransformCase{"TallExtent", Envelope(-3, -50, 2, 50), 300, 900},
                    TransformCase{"UtmSmall", Envelope(612345.5, 5123456.25, 612350.5, 5123460.25), 1024,
                                  768}),
    [](const auto& info) { return std::string(info.param.name); });

// A not-XOR marker drawn twice at one place is gone; drawn elsewhere it shows
// as a second marker; plain drawing is not part of the overlay; a redraw
// clears the overlay once the display processes it.
TEST(DisplayTest, NotXorMarkerAppearsAndDisappears) {
    Map map;
    map.SetExtent(Envelope(0, 0, 800, 600));
    auto display = std::dynamic_pointer_cast<HeadlessDisplay>(map.ScreenDisplay());
    ASSERT_TRUE(display);
    const Symbol marker = Symbol::Marker({0, 0, 0}, 8, RasterOp::NotXOrPen);
    const Point p{100.2, 200.4}, q{300, 300};

    display->StartDrawing(display->hDC(), kNoScreenCache);
    display->SetSymbol(marker);
    display->DrawPoint(p);
    EXPECT_TRUE(display->MarkerShownAt(p));
    display->DrawPoint(p);
    EXPECT_FALSE(display->MarkerShownAt(p));
    display->DrawPoint(p);
    display->DrawPoint(q);
    EXPECT_TRUE(display->MarkerShownAt(p));
    EXPECT_TRUE(display->MarkerShownAt(q));
    display->SetSymbol(Symbol::Marker({0, 0, 0}, 8));
    display->DrawPoint(Point{500, 500});
    display->FinishDrawing();
    EXPECT_EQ(display->Overlay().size(), 2u);
    EXPECT_EQ(display->Drawn().size(), 5u);

    map.Refresh();
    EXPECT_EQ(display->Overlay().size(), 2u);  // not painted yet
    display->UpdateWindow();
    EXPECT_TRUE(display->Overlay().empty());

    // Drawing outside StartDrawing/FinishDrawing is a fault of the caller.
    EXPECT_EQ(CatchHostError([&] { display->DrawPoint(p); }).Number, err::Fail);
    EXPECT_EQ(CatchHostError([&] { display->FinishDrawing(); }).Number, err::Fail);
}

TEST(DisplayTest, InvalidAreaRedrawsWhatWasAddedOnce) {
    auto display = std::make_shared<HeadlessDisplay>();
    display->Transformation().SetVisibleBounds(Envelope(0, 0, 800, 600));
    auto roads = LineClass("roads", {Line({{10, 10}, {50, 40}})});
    InvalidArea area(display);
    int redraws = 0;
    const ScopedConnection counting = display->Redrawn.connect([&] { ++redraws; });

    area.Add(*roads->GetFeature(1));
    area.Add(Point{200, 300});
    area.Invalidate(kAllScreenCaches);
    ASSERT_EQ(display->Invalidated().size(), 1u);
    const Envelope redrawn = *display->Invalidated()[0];
    EXPECT_TRUE(redrawn.Contains(Point{10, 10}));
    EXPECT_TRUE(redrawn.Contains(Point{200, 300}));
    EXPECT_LT(redrawn.XMin(), 10.0);  // a margin for marker size and line width
    EXPECT_EQ(redraws, 0);
    display->UpdateWindow();
    display->UpdateWindow();
    EXPECT_EQ(redraws, 1);

    area.Invalidate(kAllScreenCaches);  // nothing new collected
    EXPECT_EQ(display->Invalidated().size(), 1u);

    InvalidArea unbound;
    unbound.Add(Point{1, 1});
    EXPECT_EQ(CatchHostError([&] { unbound.Invalidate(kAllScreenCaches); }).Number, err::ObjectNotSet);
}

// The map draws its visible layers bottom first with each feature's symbol,
// then the selected features over them in the selection colour.
TEST(DisplayTest, MapDrawsLayersWithTheirRenderers) {
    Map map;
    auto roads = std::make_shared<FeatureLayer>(
        LineClass("roads",
                  {Line({{0, 0}, {10, 0}}), Line({{10, 0}, {20, 0}}), Line({{500, 500}, {600, 500}})}),
        "Roads");
    auto unique = std::make_shared<UniqueValueRenderer>("KIND", Symbol::Line({0, 0, 0}, 1));
    unique->AddValue("2", "two", Symbol::Line({255, 0, 0}, 3));
    roads->SetRenderer(unique);
    roads->FeatureSelection()->Add(1);
    auto culverts = std::make_shared<FeatureLayer>(PointClass("culverts", {{10, 0}}), "Culverts");
    auto hidden = std::make_shared<FeatureLayer>(PointClass("hidden", {{5, 0}}), "Hidden");
    hidden->SetVisible(false);
    map.AddLayer(culverts);
    map.AddLayer(roads);
    map.AddLayer(hidden);

    HeadlessDisplay display;
    map.Draw(display, Envelope(-1, -1, 100, 100));
    const auto& drawn = display.Drawn();
    ASSERT_EQ(drawn.size(), 4u);  // roads 1 and 2, road 1 selected, the culvert; road 3 lies outside
    EXPECT_EQ(drawn[0].Symbol, Symbol::Line({0, 0, 0}, 1));
    EXPECT_EQ(drawn[1].Symbol, Symbol::Line({255, 0, 0}, 3));
    EXPECT_EQ(drawn[2].Symbol.Color, Map::kSelectionColor);
    EXPECT_EQ(std::get<Polyline>(drawn[2].Shape), Line({{0, 0}, {10, 0}}));
    EXPECT_EQ(std::get<Point>(drawn[3].Shape), (Point{10, 0}));
    EXPECT_FALSE(display.IsDrawing());
}

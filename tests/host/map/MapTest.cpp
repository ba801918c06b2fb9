#include <gtest/gtest.h>

#include "host/map/FeatureLayer.h"
#include "host/map/GroupLayer.h"
#include "host/map/HeadlessDisplay.h"
#include "host/map/Map.h"
#include "host/map/MxDocument.h"
#include "host/map/RasterLayer.h"
#include "tests/host/Fixtures.h"

using namespace host;
using namespace host_test;

namespace {

struct Recorder : IActiveViewEvents {
    std::vector<std::string> log;
    std::vector<LayerPtr> deleted;
    void ItemAdded(const LayerPtr& item) override { log.push_back("added " + item->Name()); }
    void ItemDeleted(const LayerPtr& item) override {
        log.push_back("deleted " + item->Name());
        deleted.push_back(item);
    }
    void ContentsChanged() override { log.push_back("contents"); }
    void SelectionChanged() override { log.push_back("selection"); }
};

std::shared_ptr<FeatureLayer> Roads(const std::string& name = "Roads") {
    return std::make_shared<FeatureLayer>(
        LineClass("roads", {Line({{0, 0}, {10, 0}}), Line({{10, 0}, {20, 5}})}), name);
}

}  // namespace

// The listener gets the very object removed, even when another layer has its
// name; a group is one top-level layer and removing a layer inside it is heard too.
TEST(MapTest, ItemDeletedCarriesTheRemovedLayerObject) {
    Map map;
    auto first = Roads();
    auto second = Roads();  // same name, another object
    auto group = std::make_shared<GroupLayer>("Group");
    auto inner = Roads("Inner");
    group->Add(inner);
    auto rec = std::make_shared<Recorder>();
    map.AddActiveViewEvents(rec);

    map.AddLayer(first);
    map.AddLayer(second);
    map.AddLayer(group);
    EXPECT_EQ(map.LayerCount(), 3);
    EXPECT_EQ(map.Layer(2), group);

    EXPECT_TRUE(map.DeleteLayer(second));
    ASSERT_EQ(rec->deleted.size(), 1u);
    EXPECT_EQ(rec->deleted[0].get(), second.get());
    EXPECT_EQ(map.Layer(0), first);

    EXPECT_TRUE(map.DeleteLayer(inner));
    ASSERT_EQ(rec->deleted.size(), 2u);
    EXPECT_EQ(rec->deleted[1].get(), inner.get());
    EXPECT_EQ(group->Count(), 0);
    EXPECT_EQ(map.LayerCount(), 2);

    EXPECT_FALSE(map.DeleteLayer(second));  // no longer there: no event
    EXPECT_EQ(rec->log, (std::vector<std::string>{"added Roads", "contents", "added Roads", "contents",
                                                  "added Group", "contents", "deleted Roads", "contents",
                                                  "deleted Inner", "contents"}));

    // A listener that is gone is dropped, not called.
    rec.reset();
    map.ClearLayers();
    EXPECT_EQ(map.LayerCount(), 0);
}

TEST(MapTest, MapUnitsComeFromTheFirstLayerWithACrsUnlessSet) {
    Map map;
    auto plain = Roads("plain");
    auto feet = Roads("feet");
    feet->FeatureClass()->SetSpatialReference({"WKT-FEET", "feet crs", Units::Feet, 0.3048});
    auto metres = Roads("metres");
    metres->FeatureClass()->SetSpatialReference({"WKT-M", "metre crs", Units::Meters, 1.0});

    EXPECT_EQ(map.MapUnits(), Units::Unknown);
    map.AddLayer(plain);
    EXPECT_EQ(map.MapUnits(), Units::Unknown);
    map.AddLayer(feet);
    map.AddLayer(metres);
    EXPECT_EQ(map.MapUnits(), Units::Feet);
    EXPECT_EQ(map.GetSpatialReference().Name, "feet crs");
    map.SetMapUnits(Units::Meters);
    EXPECT_EQ(map.MapUnits(), Units::Meters);
    map.SetMapUnits(Units::Unknown);
    EXPECT_EQ(map.MapUnits(), Units::Feet);
}

TEST(MapTest, FeatureSelectionCombinesAndNotifiesTheMap) {
    Map map;
    auto layer = Roads();
    auto rec = std::make_shared<Recorder>();
    map.AddLayer(layer);
    map.AddActiveViewEvents(rec);
    const auto selection = layer->FeatureSelection();

    QueryFilter kind1;
    kind1.WhereClause = "KIND = 1";
    QueryFilter kind2;
    kind2.WhereClause = "KIND = 2";
    layer->SelectFeatures(&kind1, SelectionResult::New);
    EXPECT_EQ(selection->Ids(), (std::set<OID>{1}));
    layer->SelectFeatures(&kind2, SelectionResult::Add);
    EXPECT_EQ(selection->Ids(), (std::set<OID>{1, 2}));
    layer->SelectFeatures(&kind1, SelectionResult::Subtract);
    EXPECT_EQ(selection->Ids(), (std::set<OID>{2}));
    layer->SelectFeatures(nullptr, SelectionResult::Xor);
    EXPECT_EQ(selection->Ids(), (std::set<OID>{1}));
    EXPECT_EQ(layer->FeatureSelection(), selection);  // the same set throughout

    auto cursor = selection->Search(nullptr);
    auto f = cursor->NextFeature();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetOID(), 1);
    EXPECT_FALSE(cursor->NextFeature());

    EXPECT_TRUE(rec->log.empty());  // selecting alone tells nobody
    layer->SelectionChanged();
    EXPECT_EQ(rec->log, std::vector<std::string>{"selection"});

    // Once removed from the map, the layer no longer reaches its listeners.
    ASSERT_TRUE(map.DeleteLayer(layer));
    rec->log.clear();
    layer->SelectionChanged();
    EXPECT_TRUE(rec->log.empty());
}

TEST(MapTest, RasterIdentifyGivesThePixelTextOrNothing) {
    auto raster = std::make_shared<Raster>(3, 2, 100.0, 200.0, 10.0, -9999.0);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) raster->Set(c, r, static_cast<float>(10 * r + c) + 0.5f);
    raster->Set(2, 1, -9999.0f);
    RasterLayer layer(raster, "DEM");

    auto hit = layer.Identify({115.0, 195.0});  // column 1, row 0
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0].Text, "1.5");
    EXPECT_EQ(hit[0].Name, "DEM");
    EXPECT_TRUE(layer.Identify({125.0, 185.0}).empty());  // NoData
    EXPECT_TRUE(layer.Identify({95.0, 195.0}).empty());   // outside
}

TEST(MapTest, RefreshesAreLoggedAndReachTheDisplay) {
    MxDocument doc;
    auto view = doc.ActiveView();
    auto layer = Roads();
    doc.FocusMap()->AddLayer(layer);
    const Envelope area(0, 0, 5, 5);

    view->PartialRefresh(ViewPhase::Geography, layer, nullptr);
    view->PartialRefresh(ViewPhase::Geography | ViewPhase::Graphics, nullptr, &area);
    view->Refresh();

    const auto& log = view->RefreshLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(static_cast<int>(log[0].Phase), 2);
    EXPECT_EQ(log[0].Layer, layer);
    EXPECT_EQ(static_cast<int>(log[1].Phase), 10);
    EXPECT_EQ(log[1].Area, area);
    EXPECT_TRUE(log[2].Full);

    auto display = std::dynamic_pointer_cast<HeadlessDisplay>(view->ScreenDisplay());
    ASSERT_TRUE(display);
    ASSERT_EQ(display->Invalidated().size(), 3u);
    EXPECT_EQ(display->Invalidated()[1], area);
    EXPECT_FALSE(display->Invalidated()[2].has_value());
}

#include "core/clsExt.h"

#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"

using test_support::ProjectOptions;
using test_support::TestProject;

namespace {

struct Flags {
    bool started, setUp, topology, analyzed;
    friend bool operator==(const Flags&, const Flags&) = default;
};

Flags FlagsOf(const clsExt& ext) { return {ext.IsStarted(), ext.IsSetUp(), ext.HasTopology(), ext.IsAnalyzed()}; }

void SetFlags(clsExt& ext, const Flags& f) {
    ext.SetIsStarted(f.started);
    ext.SetIsSetUp(f.setUp);
    ext.SetHasTopology(f.topology);
    ext.SetIsAnalyzed(f.analyzed);
}

std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "{started " << f.started << ", setUp " << f.setUp << ", topology " << f.topology << ", analyzed "
              << f.analyzed << "}";
}

ProjectOptions SmallNetwork() {
    ProjectOptions options;
    options.Roads = {"0 0, 100 0", "100 0, 100 50"};
    options.Culverts = {"100 50"};
    options.Streams = {"50 -20, 50 20"};
    return options;
}

}  // namespace

TEST(clsExtTest, FreshObjectHasTheInitialValuesAndTexts) {
    clsExt ext;
    EXPECT_EQ(FlagsOf(ext), (Flags{false, false, false, false}));
    EXPECT_EQ(ext.SedModelName(), "KTV Sediment Modeler");
    EXPECT_EQ(ext.GradeName(), "grade");
    EXPECT_EQ(ext.MaxDeliveryDistance(), 0);
    EXPECT_EQ(ext.DefaultRoadAge(), 0);
    EXPECT_EQ(ext.DefaultRoadWidth(), 12);
    EXPECT_EQ(ext.DefaultRoadGrade(), 6);
    EXPECT_EQ(ext.DefaultRoadTraffic(), "L");
    EXPECT_EQ(ext.DefaultRoadSurface(), "G2");
    EXPECT_EQ(ext.DefaultSlopeCover(), 50);
    EXPECT_FALSE(ext.RoadLayer() || ext.CulvLayer() || ext.StreamLayer() || ext.DemLayer() ||
                 ext.DistToStreamsLayer());

    EXPECT_EQ(ext.Name(), "Kestrune");
    EXPECT_EQ(ext.ProductName(), "Kestrune");
    EXPECT_EQ(ext.Description(), "Relief Culvert Sediment Analysis Tool");
    EXPECT_EQ(ext.ID().Value, "KTV option values");
    EXPECT_EQ(ext.State(), host::ExtensionState::Disabled);
    ext.SetState(host::ExtensionState::Enabled);
    EXPECT_EQ(ext.State(), host::ExtensionState::Enabled);
}

TEST(clsExtTest, RegisteredUnderItsProgIdAndClsid) {
    host::ClassRegistry registry;
    RegisterCore(registry);
    RegisterCore(registry);  // a second call changes nothing
    host::Application app(registry);
    app.Startup();
    ASSERT_TRUE(app.LoadErrors().empty());
    const auto ext = clsExt::Find(&app);
    ASSERT_TRUE(ext);
    EXPECT_EQ(app.FindExtensionByCLSID(host::UID{"{0522208F-6117-4F65-93FC-0A4B6C11B650}"}), ext);
    EXPECT_EQ(app.FindExtensionByName("Kestrune"), ext);
    EXPECT_EQ(ext->Application(), &app);
    EXPECT_FALSE(clsExt::Find(nullptr));
}

// --- removed layers ------------------------------------------------------------

enum class Removed { Road, Culvert, DistToStreams, Stream, Dem, Other, NamedLikeRoad };

struct RemovalCase {
    const char* name;
    Flags before;
    Removed layer;
    Flags after;
};

class RemovedLayerTest : public testing::TestWithParam<RemovalCase> {};

TEST_P(RemovedLayerTest, FlagsFollowTheRemovedLayer) {
    const RemovalCase& c = GetParam();
    TestProject project(SmallNetwork());
    clsExt& ext = *project.Ext();
    project.ChooseLayers();
    auto dist = std::make_shared<host::RasterLayer>(test_support::MakeDem(), "Dist");
    auto other = std::make_shared<host::RasterLayer>(test_support::MakeDem(), "Other");
    auto lookalike = std::make_shared<host::FeatureLayer>(project.RoadClass(), "Roads");
    for (const host::LayerPtr& l : std::vector<host::LayerPtr>{dist, other, lookalike}) project.FocusMap()->AddLayer(l);
    ext.SetDistToStreamsLayer(dist);
    SetFlags(ext, c.before);

    host::LayerPtr target;
    switch (c.layer) {
        case Removed::Road: target = project.RoadLayer(); break;
        case Removed::Culvert: target = project.CulvLayer(); break;
        case Removed::DistToStreams: target = dist; break;
        case Removed::Stream: target = project.StreamLayer(); break;
        case Removed::Dem: target = project.DemLayer(); break;
        case Removed::Other: target = other; break;
        case Removed::NamedLikeRoad: target = lookalike; break;
    }
    ASSERT_TRUE(project.FocusMap()->DeleteLayer(target));

    EXPECT_EQ(FlagsOf(ext), c.after);
    // The references stay as they were.
    EXPECT_EQ(ext.RoadLayer(), project.RoadLayer());
    EXPECT_EQ(ext.StreamLayer(), project.StreamLayer());
    EXPECT_EQ(ext.DistToStreamsLayer(), dist);
}

constexpr Flags kAll{true, true, true, true};
constexpr Flags kNone{false, false, false, false};
constexpr Flags kSetUp{true, true, false, false};

INSTANTIATE_TEST_SUITE_P(
    Cases, RemovedLayerTest,
    testing::Values(RemovalCase{"RoadAfterAnalysis", kAll, Removed::Road, kNone},
                    RemovalCase{"Culvert", kAll, Removed::Culvert, kNone},
                    RemovalCase{"DistToStreams", kAll, Removed::DistToStreams, kNone},
                    RemovalCase{"StreamBeforeFlowSetUp", kSetUp, Removed::Stream, {false, true, false, false}},
                    RemovalCase{"StreamAfterFlowSetUp", kAll, Removed::Stream, kAll},
                    RemovalCase{"Dem", kAll, Removed::Dem, kAll},
                    RemovalCase{"OtherLayer", kAll, Removed::Other, kAll},
                    RemovalCase{"SameNameOtherObject", kAll, Removed::NamedLikeRoad, kAll},
                    RemovalCase{"RoadWhileNotStarted", {false, true, true, true}, Removed::Road,
                                {false, true, true, true}}),
    [](const testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

// --- events --------------------------------------------------------------------

TEST(clsExtTest, EventsReachEveryListenerSynchronously) {
    clsExt ext;
    ext.TriggerStopEvent();  // no listener: nothing happens
    ext.ShowTotalSed(1.0);

    std::vector<std::string> heard;
    host::ScopedConnection a =
        ext.ShowSediment.connect([&](double& amount) { heard.push_back("a " + std::to_string(amount)); });
    host::ScopedConnection b =
        ext.ShowSediment.connect([&](double& amount) { heard.push_back("b " + std::to_string(amount)); });
    host::ScopedConnection stop = ext.IsStopping.connect([&] { heard.push_back("stop"); });

    ext.ShowTotalSed(12.5);
    ext.TriggerStopEvent();
    EXPECT_EQ(heard, (std::vector<std::string>{"a 12.500000", "b 12.500000", "stop"}));

    b.disconnect();
    heard.clear();
    ext.ShowTotalSed(3.0);
    EXPECT_EQ(heard, (std::vector<std::string>{"a 3.000000"}));
}

TEST(clsExtTest, ShutdownReleasesRoadCulvertAndTheSubscription) {
    TestProject project(SmallNetwork());
    const auto ext = project.Ext();
    project.ChooseLayers();
    auto dist = std::make_shared<host::RasterLayer>(test_support::MakeDem(), "Dist");
    ext->SetDistToStreamsLayer(dist);
    SetFlags(*ext, kAll);

    ext->Shutdown();
    EXPECT_FALSE(ext->RoadLayer());
    EXPECT_FALSE(ext->CulvLayer());
    EXPECT_EQ(ext->StreamLayer(), project.StreamLayer());
    EXPECT_EQ(ext->DemLayer(), project.DemLayer());
    EXPECT_EQ(ext->DistToStreamsLayer(), dist);
    EXPECT_EQ(ext->Application(), nullptr);

    // No longer subscribed: removing the stream layer changes nothing.
    project.FocusMap()->DeleteLayer(project.StreamLayer());
    EXPECT_EQ(FlagsOf(*ext), kAll);
}

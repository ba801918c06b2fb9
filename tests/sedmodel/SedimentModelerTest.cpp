/*
 * Checks a road sediment model against figures worked out by hand: tonnes produced per road
 * segment, the share delivered by distance to a stream, the rasters that distance comes from, and
 * the saved settings. The tests share a fixture that installs a recording window system, so what
 * the model tells the user can be compared as text. Rasters and road layers are built in memory or
 * in temporary folders, and expected distance grids come from calling the hydrology directly.
 * Order matters to the model: a distance layer must be set or analysed before delivery is asked
 * for, and warnings gathered during a run come out once, when it finishes or the model is
 * released.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/Errors.h"
#include "host/framework/Application.h"
#include "host/framework/VariantStream.h"
#include "host/framework/WindowSystem.h"
#include "host/gdal/GdalIO.h"
#include "host/map/RasterLayer.h"
#include "host/project/ProjectFile.h"
#include "sedmodel/Hydrology.h"
#include "sedmodel/Register.h"
#include "sedmodel/SedimentModeler.h"
#include "sedmodel/frmSedModelOptions.h"
#include "tests/sedmodel/SedTestSupport.h"

namespace sedmodel {
namespace {

using host::FieldType;
using host::Value;
using namespace test_support_sed;

// GoogleTest builds a new fixture for each test, so every test starts with no recorded messages
// and a model at its defaults. Tests that need several independent runs create further local
// models, which still report to the same recorder.
class SedimentModelerTest : public ::testing::Test {
protected:
    void SetUp() override { host::SetWindowSystem(ui); }
    // Runs even when an ASSERT ended the test early, so the process-wide window system does not go
    // on pointing at this test's recorder.
    void TearDown() override { host::SetWindowSystem(nullptr); }

    // Copies only the texts, so one comparison with an expected list checks the number, the order
    // and the wording of the messages together.
    [[nodiscard]] std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& m : ui->Messages) texts.push_back(m.Text);
        return texts;
    }

    // Shared with the host, while the fixture keeps its own pointer to read the messages and to
    // script forms through OnShowForm.
    std::shared_ptr<host::ScriptedWindowSystem> ui = std::make_shared<host::ScriptedWindowSystem>();
    SedimentModeler model;
};

// The built-in factors for a 100 m segment with the host's default attributes
// (12 units wide, 6 %, G2, light traffic, 50 % cover), three years old.
const double kTread = 50.0 * (100.0 * 12.0 / 1e4) * 0.5 * 1.0 * std::pow(6.0 / 7.5, 2.0);  // 1.92 t/yr
// The cutslope is a strip 2 units wide: 50 * 0.02 ha gives 1 t/yr when bare, and 50 % cover cuts
// that to exp(-1.75). Hence the 1.0 and exp(-3.5) that stand in for this term in the bare and full
// cover cases below.
const double kCut50 = 50.0 * (100.0 * 2.0 / 1e4) * std::exp(-0.035 * 50.0);                // 0.174 t/yr

// --- production ----------------------------------------------------------------

TEST_F(SedimentModelerTest, ProductionOfEachFactorAlone) {
    // One changed setting and the total it must give. The setter is a function, so the table can
    // call a different method in each row.
    struct Case {
        const char* name;
        std::function<void(SedimentModeler&)> set;
        double tonnes;
    };
    // The factors multiply, so each row divides the default factor out of kTread and puts the new
    // one in: surface 0.5, grade 0.64. Grade 15 gives 1.92 / 0.64 * (15 / 7.5)^2 = 12 t/yr, and
    // -15 the same because only the steepness counts. Grades are held between 1 % and 20 %, so 0
    // gives 1 / 56.25 and 30 gives 64 / 9. Surface, traffic, grade and width change the tread
    // alone; age scales both terms.
    const std::vector<Case> cases = {
        {"defaults", [](SedimentModeler&) {}, kTread + kCut50},
        {"paved", [](SedimentModeler& m) { m.SetRoadSurface("P"); }, kTread * 0.03 / 0.5 + kCut50},
        {"dust oil", [](SedimentModeler& m) { m.SetRoadSurface("DO"); }, kTread * 0.15 / 0.5 + kCut50},
        {"6 in gravel", [](SedimentModeler& m) { m.SetRoadSurface("G6"); }, kTread * 0.2 / 0.5 + kCut50},
        {"native, any case", [](SedimentModeler& m) { m.SetRoadSurface(" n"); }, kTread * 1.0 / 0.5 + kCut50},
        {"heavy traffic", [](SedimentModeler& m) { m.SetRoadTraffic("H"); }, kTread * 10.0 + kCut50},
        {"moderate traffic", [](SedimentModeler& m) { m.SetRoadTraffic("M"); }, kTread * 2.0 + kCut50},
        {"abandoned", [](SedimentModeler& m) { m.SetRoadTraffic("A"); }, kTread * 0.1 + kCut50},
        {"grade 15", [](SedimentModeler& m) { m.SetRoadGrade(15); }, kTread / 0.64 * 4.0 + kCut50},
        {"grade -15", [](SedimentModeler& m) { m.SetRoadGrade(-15); }, kTread / 0.64 * 4.0 + kCut50},
        {"flat: 1 % floor", [](SedimentModeler& m) { m.SetRoadGrade(0); }, kTread / 0.64 / 56.25 + kCut50},
        {"grade 30: 20 % cap", [](SedimentModeler& m) { m.SetRoadGrade(30); },
         kTread / 0.64 * 64.0 / 9.0 + kCut50},
        {"half the width", [](SedimentModeler& m) { m.SetRoadWidth(6); }, kTread / 2.0 + kCut50},
        {"bare cutslope", [](SedimentModeler& m) { m.SetSlopeCover(0); }, kTread + 1.0},
        {"full cover", [](SedimentModeler& m) { m.SetSlopeCover(100); }, kTread + std::exp(-3.5)},
        {"new road", [](SedimentModeler& m) { m.SetRoadAge(0); }, 5.0 * (kTread + kCut50)},
    };
    const auto roads = RoadClass(Crs(kUtm10));
    const auto road = AddRoad(roads, 100.0);
    // A new model per row keeps one row's setting out of the next. The age is set before the row's
    // own setter, so that the new road row can replace 3 with 0.
    for (const Case& c : cases) {
        SedimentModeler m;
        m.SetRoadAge(3);
        c.set(m);
        // The tolerance is relative, because the totals range from about 0.2 to over 20 t/yr.
        EXPECT_NEAR(m.GetSedimentProduction(*road), c.tonnes, 1e-9 * c.tonnes) << c.name;
    }
    EXPECT_TRUE(ui->Messages.empty());
}

// Attributes are read per segment, and each one that is missing or unusable falls back to the
// model's default on its own, without spoiling the others. The fallbacks are only tallied while
// segments are processed and are reported together at the end.
TEST_F(SedimentModelerTest, SegmentAttributesOverrideTheDefaultsAndTheRunSaysOnceWhatItCouldNotUse) {
    // Field names differ in case on purpose, and width is text, so the model has to find fields
    // whatever their case and read numbers out of strings.
    const auto roads = RoadClass(Crs(kUtm10), {{"Surface", FieldType::String},
                                               {"tracktype", FieldType::String},
                                               {"traffic", FieldType::String},
                                               {"width", FieldType::String},
                                               {"Age", FieldType::Integer},
                                               {"COVER", FieldType::Integer},
                                               {"Grade_Pct", FieldType::Double}});
    const auto own = AddRoad(roads, 100.0,
                             {{"Surface", "n"},
                              {"traffic", "H"},
                              {"width", "6"},
                              {"Age", 0},
                              {"COVER", 0},
                              {"Grade_Pct", -15.0}});
    // OpenStreetMap's values: asphalt is paved (the surface wins over the track
    // type), a track of grade2 is 2 in of gravel, widths are written in metres.
    const auto osm = AddRoad(roads, 100.0,
                             {{"Surface", "Asphalt"},
                              {"tracktype", "grade5"},
                              {"width", "12 m"},
                              {"Age", 3},
                              {"COVER", 50},
                              {"Grade_Pct", 6.0}});
    // The surface is blank rather than null. It has to count as missing so that the track type is
    // used; the width and traffic come from the defaults.
    const auto track = AddRoad(roads, 100.0,
                               {{"Surface", " "}, {"tracktype", "grade2"}, {"Age", 3}, {"COVER", 50}, {"Grade_Pct", 6.0}});
    // Each attribute here is null, out of range or an unknown code, so the result must equal that
    // of a segment with no attributes: 6 %, G2, light traffic, 12 wide, 50 % cover, and the age of
    // 3 set below.
    const auto unusable = AddRoad(roads, 100.0,
                                  {{"Surface", "tarmac?"},
                                   {"tracktype", Value()},
                                   {"traffic", "X"},
                                   {"width", "wide"},
                                   {"Age", -1},
                                   {"COVER", 150},
                                   {"Grade_Pct", Value()}});
    // Written in another case than the layer's Grade_Pct, which must still match.
    model.SetGradeFieldName("GRADE_PCT");
    model.SetRoadAge(3);

    // Native, heavy traffic, 6 m, new, bare cutslope, 15 %: 5 * (50 * 0.06 ha * 1 * 10 * 4 + 1).
    EXPECT_NEAR(model.GetSedimentProduction(*own), 605.0, 1e-9);
    EXPECT_NEAR(model.GetSedimentProduction(*osm), kTread * 0.03 / 0.5 + kCut50, 1e-12);
    EXPECT_NEAR(model.GetSedimentProduction(*track), kTread + kCut50, 1e-12);
    EXPECT_NEAR(model.GetSedimentProduction(*unusable), kTread + kCut50, 1e-12);
    // Asked a second time to show that the tallies count requests, not distinct segments: this is
    // the fifth request and the fourth to use a default. Traffic reaches 4 from osm, track and two
    // times unusable; width reaches 3 because osm has its own.
    EXPECT_NEAR(model.GetSedimentProduction(*unusable), kTread + kCut50, 1e-12);
    EXPECT_TRUE(ui->Messages.empty()) << "no message per segment";

    model.AnalysisFinished();
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{
                  "The sediment model used default values for 4 of 5 road segments whose attributes were missing "
                  "or not usable:\nAge: 2\nCOVER: 2\nGrade_Pct: 2\nSurface/tracktype: 2\ntraffic: 4\nwidth: 3\n\n"
                  "Values the sediment model could not use (the factor table's aliases can say which code a value "
                  "stands for):\nAge: \"-1\" (2)\nCOVER: \"150\" (2)\nSurface: \"tarmac?\" (2)\ntraffic: \"X\" "
                  "(2)\nwidth: \"wide\" (2)"});
    // Reporting empties the tallies, so a later flush must not repeat them.
    EXPECT_EQ(model.FlushWarnings(), "") << "said once";
}

// A misnamed grade field must not be replaced by a guess. The layer does have a slope field
// holding 15, which would raise the tread from 1.92 to 12 t/yr if it were picked up.
TEST_F(SedimentModelerTest, AMissingGradeFieldOrDefaultCodeIsNamed) {
    const auto roads = RoadClass(Crs(kUtm10), {{"slope", FieldType::Double}});
    const auto road = AddRoad(roads, 100.0, {{"slope", 15.0}});
    model.SetRoadAge(3);
    // The setter accepts a code the table does not know; the fallback to G2 happens only when a
    // segment needs the surface.
    model.SetRoadSurface("ZZ");
    model.SetGradeFieldName("KTVGrade");
    EXPECT_NEAR(model.GetSedimentProduction(*road), kTread + kCut50, 1e-12);  // 6 %, G2
    // Releasing the model also flushes the gathered warnings, so they are not lost when no one
    // calls AnalysisFinished.
    model.ReleaseModel();
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"The sediment model used default values for 1 of 1 road segment whose "
                                       "attributes were missing or not usable:\nthe default surface \"ZZ\", "
                                       "which the factor table does not know (G2 was used): 1\nthe road layer has "
                                       "no grade field \"KTVGrade\": 1 took the default grade of 6 %"});
}

TEST_F(SedimentModelerTest, FeetAndMetresGiveTheSameTonnes) {
    const auto feetCrs = Crs(kWaFeet);
    const double ft = feetCrs.MetersPerUnit;
    // Stops here if the coordinate system is not in US survey feet, since the lengths below would
    // then mean something else.
    ASSERT_NEAR(ft, 0.3048006096, 1e-9);
    // The default width is in map units: 12 ft here, written out in metres there.
    const auto feet = RoadClass(feetCrs);
    // 250 m is about 820.2 ft. With the default 12 ft of width, about 3.66 m, the tread covers
    // roughly 0.091 ha in both layers. Only length and width are converted here, so the totals
    // agree only if the cutslope strip has the same real width in both.
    const auto inFeet = AddRoad(feet, 250.0 / ft);
    const auto metres = RoadClass(Crs(kUtm10), {{"WIDTH", FieldType::Double}});
    const auto inMetres = AddRoad(metres, 250.0, {{"WIDTH", 12.0 * ft}});
    const double tonnes = model.GetSedimentProduction(*inMetres);
    EXPECT_NEAR(model.GetSedimentProduction(*inFeet), tonnes, 1e-12 * tonnes);
    // Two zeros would pass the comparison above, so the total must also be positive.
    EXPECT_GT(tonnes, 0.0);

    const auto degrees = RoadClass(Crs(kWgs84));
    // Degrees have no fixed length in metres, so the model throws instead of returning a tonnage.
    EXPECT_THROW((void)model.GetSedimentProduction(*AddRoad(degrees, 0.01)), host::HostError);
}

// --- delivery ------------------------------------------------------------------

TEST_F(SedimentModelerTest, DeliveryFollowsTheSteppedCurve) {
    // The values sit on and just past the two limits, 30.5 and 61. Both limits are exact as
    // floats, so the tests at the boundary do not depend on rounding. The last cell is NoData.
    const std::vector<float> distances = {0.0f, 1.0f, 30.5f, 30.6f, 61.0f, 61.5f, 500.0f, -9999.0f};
    const auto raster = MakeRaster(
        static_cast<int>(distances.size()), 1, 10.0, Crs(kUtm10),
        [&](int c, int) { return distances[static_cast<size_t>(c)]; }, -9999.0);
    model.SetDistToStreamsLayer(std::make_shared<host::RasterLayer>(raster));
    EXPECT_EQ(model.GetMaxDeliveryDistance(), 61);

    // Reads the model anew at each call, so the same cells can be compared before and after the
    // maximum distance changes.
    const auto curve = [&] {
        std::vector<double> out;
        for (int c = 0; c < raster->Cols(); ++c)
            out.push_back(model.GetDeliveryPotential(CellCentre(*raster, c, 0)));
        return out;
    };
    // Zero distance delivers everything. Up to and including half the maximum (30.5) the share is
    // 0.35, up to and including the maximum (61) it is 0.10, and beyond that or on NoData it is 0.
    EXPECT_EQ(curve(), (std::vector<double>{1.0, 0.35, 0.35, 0.10, 0.10, 0.0, 0.0, 0.0}));
    EXPECT_EQ(model.GetDeliveryPotential({raster->OriginX() - 1.0, raster->OriginY() - 5.0}),
              0.0);  // outside

    // The lower step moves with the maximum: half of 200 is 100, so 61.5 goes from 0 to 0.35 while
    // 500 stays at 0.
    model.SetMaxDeliveryDistance(200);
    EXPECT_EQ(model.GetMaxDeliveryDistance(), 200);
    EXPECT_EQ(curve(), (std::vector<double>{1.0, 0.35, 0.35, 0.35, 0.35, 0.35, 0.0, 0.0}));

    // 61 m in a layer measured in feet.
    SedimentModeler inFeet;
    // The default maximum is converted when the layer is set: 61 / 0.3048 rounds to 200 ft. The
    // cell's 150 ft lies between 100 and 200, so it delivers 0.10; read as metres against 61 it
    // would deliver nothing.
    inFeet.SetDistToStreamsLayer(std::make_shared<host::RasterLayer>(
        MakeRaster(1, 1, 30.0, Crs(kWaFeet), [](int, int) { return 150.0f; })));
    EXPECT_EQ(inFeet.GetMaxDeliveryDistance(), 200);
    EXPECT_EQ(inFeet.GetDeliveryPotential(CellCentre(*inFeet.GetDistToStreamsLayer()->Raster(), 0, 0)), 0.10);

    // After release there is no layer to measure with, and asking is an error, not a delivery of
    // 0, which would look like a real result.
    model.ReleaseModel();
    EXPECT_EQ(model.GetDistToStreamsLayer(), nullptr);
    EXPECT_THROW((void)model.GetDeliveryPotential({0.0, 0.0}), host::HostError);
}

// A cell's own distance holds for its centre. For a point elsewhere in the cell the model adds the
// distance from the point to the centre of the next cell downstream to that cell's distance.
// Without this, culverts in one cell would share one distance, up to half a cell off along the
// flow.
TEST_F(SedimentModelerTest, DeliveryIsMeasuredFromTheCulvertsOwnPoint) {
    // A row draining west into the stream cell at its west end, 10 m cells.
    const auto raster = MakeRaster(4, 1, 10.0, Crs(kUtm10), [](int c, int) { return 10.0f * c; });
    model.SetDistToStreamsLayer(std::make_shared<host::RasterLayer>(raster));
    model.SetMaxDeliveryDistance(40);  // 0.35 up to 20 m, 0.10 up to 40 m
    const host::Point centre = CellCentre(*raster, 2, 0);
    // From the point to the next cell's centre, plus that cell's 10 m.
    EXPECT_EQ(model.GetDeliveryPotential({centre.X - 4.0, centre.Y}), 0.35);  // 16 m
    EXPECT_EQ(model.GetDeliveryPotential(centre), 0.35);                      // 20 m, the cell's own distance
    // 14 m to the centre of column 1 plus its 10 m is 24 m, past the 20 m step, though the point
    // lies in the same cell as the two above.
    EXPECT_EQ(model.GetDeliveryPotential({centre.X + 4.0, centre.Y}), 0.10);  // 24 m
    // The cell reaches 5 m either side of its centre, so 4.9 m is still inside the stream cell,
    // where the offset does not reduce delivery.
    EXPECT_EQ(model.GetDeliveryPotential({CellCentre(*raster, 0, 0).X + 4.9, centre.Y}), 1.0);  // on the stream
    const host::Point last = CellCentre(*raster, 3, 0);
    // Column 3 has a distance of 30, exactly the new maximum, so the offset inside the cell alone
    // decides: 34 m is beyond it, 26 m is in the 0.10 band.
    model.SetMaxDeliveryDistance(30);
    EXPECT_EQ(model.GetDeliveryPotential({last.X + 4.0, last.Y}), 0.0);   // 14 + 20 m: beyond
    EXPECT_EQ(model.GetDeliveryPotential({last.X - 4.0, last.Y}), 0.10);  // 6 + 20 m
}

// --- raster analysis -----------------------------------------------------------

// A valley draining south along its middle column, 100 m high.
host::RasterPtr Valley(double cell, const host::SpatialReference& srs) {
    // The sides fall 2 m per column towards column 10, and the whole surface falls 0.5 m per row
    // southwards. The top corners are at 130 m and the outlet at column 10, row 20 is at 100 m,
    // with no pits on the way.
    return MakeRaster(21, 21, cell, srs, [](int c, int r) {
        return static_cast<float>(100.0 + 2.0 * std::abs(c - 10) + 0.5 * (20 - r));
    });
}

// Turns a raster into the hydrology's input so tests can compute expected distances. NoData is not
// carried over, so use it only on rasters without holes.
Grid GridOf(const host::Raster& r) {
    Grid g;
    g.cols = r.Cols();
    g.rows = r.Rows();
    g.cellSize = r.CellSize();
    g.z = r.Data();
    return g;
}

// Each refusal returns false, shows exactly one message and leaves no distance layer behind, so a
// caller cannot go on with a half-made result.
TEST_F(SedimentModelerTest, AnalyzeRastersRefusesWhatItCannotMeasure) {
    struct Case {
        const char* name;
        host::RasterPtr dem;
        host::SpatialReference roads;
        const char* message;
    };
    // The first case in each pair of coordinate systems varies one thing: where the DEM itself has
    // no linear unit, the roads share its system, so the mismatch check cannot be what refuses it.
    const std::vector<Case> cases = {
        {"no DEM", nullptr, Crs(kUtm10), "needs an elevation raster (DEM), and none was given"},
        {"geographic DEM", Valley(0.001, Crs(kWgs84)), Crs(kWgs84), ") has no linear unit."},
        {"DEM without CRS", Valley(30.0, {}), {}, "coordinate system (none) has no linear unit."},
        {"CRS mismatch", Valley(30.0, Crs(kUtm10)), Crs(kUtm11), "in different coordinate systems"},
    };
    for (const Case& c : cases) {
        ui->Messages.clear();
        SedimentModeler m;
        EXPECT_FALSE(m.AnalyzeRasters(RoadClass(c.roads), c.dem)) << c.name;
        ASSERT_EQ(ui->Messages.size(), 1u) << c.name;
        EXPECT_NE(ui->Messages[0].Text.find(c.message), std::string::npos)
            << c.name << ": " << ui->Messages[0].Text;
        EXPECT_EQ(m.GetDistToStreamsLayer(), nullptr) << c.name;
    }
}

// Runs once in metres and once in feet, since mixing up map units and metres would go unnoticed in
// metres alone.
TEST_F(SedimentModelerTest, AnalyzeRastersMakesTheDistanceLayerAndWritesItBesideTheDem) {
    struct Case {
        const char* crs;
        double cell;
        double thresholdHa;
    };
    // 5 ha is 50,000 m², about 56 cells of 30 m; 2 ha is about 22 cells of 100 ft. Both are well
    // below the 441 cells of the valley, so a channel can form.
    for (const Case& c : {Case{kUtm10, 30.0, 5.0}, Case{kWaFeet, 100.0, 2.0}}) {
        SCOPED_TRACE(c.crs);
        TempDir dir;
        const host::SpatialReference srs = Crs(c.crs);
        // Written and reopened so that the DEM has a file path, which decides where the distance
        // raster goes.
        host::gdal::WriteGeoTiff(*Valley(c.cell, srs), dir.Path("valley.tif"));
        const host::RasterPtr dem = host::gdal::OpenRaster(dir.Path("valley.tif"));
        SedimentModeler m;
        m.SetThresholdAreaHa(c.thresholdHa);
        ASSERT_TRUE(m.AnalyzeRasters(RoadClass(srs), dem));
        EXPECT_TRUE(ui->Messages.empty());

        const host::RasterLayerPtr layer = m.GetDistToStreamsLayer();
        ASSERT_TRUE(layer && layer->Raster());
        EXPECT_EQ(layer->Name(), "Distance to streams");
        const host::Raster& dist = *layer->Raster();
        EXPECT_EQ(dist.Cols(), dem->Cols());
        EXPECT_EQ(dist.Rows(), dem->Rows());
        EXPECT_EQ(dist.OriginX(), dem->OriginX());
        EXPECT_EQ(dist.OriginY(), dem->OriginY());
        EXPECT_EQ(dist.CellSize(), dem->CellSize());
        EXPECT_TRUE(host::gdal::SameCrs(dist.GetSpatialReference(), srs));
        // The hydrology with the threshold in square metres and the DEM's own unit.
        const Grid expected = Analyze(GridOf(*dem), c.thresholdHa * 1e4, srs.MetersPerUnit).distance;
        EXPECT_EQ(dist.Data(), expected.z);
        ASSERT_TRUE(dist.NoData());
        EXPECT_EQ(*dist.NoData(), expected.noData);
        // Guards against a result that matches but says nothing: there must be some stream cells,
        // yet fewer than 341 of the 441, so that real distances are left to compare.
        const auto zeros = std::count(dist.Data().begin(), dist.Data().end(), 0.0f);
        EXPECT_GT(zeros, 0);
        EXPECT_LT(zeros, static_cast<long>(dist.Data().size()) - 100);

        // The stream in the middle column delivers everything; 61 m in map units.
        EXPECT_EQ(m.GetDeliveryPotential(CellCentre(dist, 10, 20)), 1.0);
        EXPECT_EQ(m.GetMaxDeliveryDistance(), std::lround(61.0 / srs.MetersPerUnit));

        // The name is the DEM's own without its extension, plus _dist2strm.tif, in the same
        // folder.
        const std::string written = dir.Path("valley_dist2strm.tif");
        EXPECT_EQ(m.DistanceRasterPath(), written);
        // Reads the file back to show that values, coordinate system and NoData survive on disk,
        // not just in the layer held in memory.
        const host::RasterPtr back = host::gdal::OpenRaster(written);
        EXPECT_EQ(back->Data(), dist.Data());
        EXPECT_TRUE(host::gdal::SameCrs(back->GetSpatialReference(), srs));
        EXPECT_EQ(back->NoData(), dist.NoData());
    }
}

// The raster written as a GeoTIFF in the folder and opened from there, as a
// user's DEM is (the distance raster then goes beside it).
host::RasterPtr OnDisk(const host::RasterPtr& raster, const TempDir& dir) {
    // The name is fixed, so a second raster put in the same folder replaces the first. The folder
    // must outlive the use of the DEM, because the analysis writes its output there too.
    host::gdal::WriteGeoTiff(*raster, dir.Path("dem.tif"));
    return host::gdal::OpenRaster(dir.Path("dem.tif"));
}

// A stream line down the middle of column c of a Valley raster.
host::FeatureClassPtr StreamDownColumn(const host::Raster& dem, double c, const host::SpatialReference& srs) {
    auto streams = std::make_shared<host::FeatureClass>("Streams", host::ShapeType::Polyline);
    streams->SetSpatialReference(srs);
    // The origin is the raster's top left corner, so half a cell is added to reach the column's
    // centre. The line runs from the centre of the first row to that of the last, and so crosses
    // each row once.
    const double x = dem.OriginX() + (c + 0.5) * dem.CellSize();
    auto f = streams->CreateFeature();
    f->SetShape(host::Polyline(host::Path{{x, dem.OriginY() - 0.5 * dem.CellSize()},
                                          {x, dem.OriginY() - (dem.Rows() - 0.5) * dem.CellSize()}}));
    f->Store();
    return streams;
}

// Raster work begun early gives what the analysis computes itself, and is
// not taken when the analysis' inputs are no longer the ones it began with
// (another stream layer, another channel setting, other DEM values).
TEST_F(SedimentModelerTest, PreparedRastersAreTakenOnlyForTheSameInputs) {
    const host::SpatialReference srs = Crs(kUtm10);
    TempDir dir;
    const host::RasterPtr dem = OnDisk(Valley(30.0, srs), dir);
    // Prepares with one set of inputs, lets the second function change them, then analyses. What
    // comes back shows which inputs the analysis really used.
    const auto distances = [&](const std::function<void(SedimentModeler&)>& before,
                               const std::function<void(SedimentModeler&)>& between) {
        SedimentModeler m;
        before(m);
        m.PrepareRasters(dem);
        between(m);
        EXPECT_TRUE(m.AnalyzeRasters(RoadClass(srs), dem));
        return m.GetDistToStreamsLayer()->Raster()->Data();
    };
    // The reference: the same analysis with nothing prepared beforehand.
    const auto unprepared = [&](const std::function<void(SedimentModeler&)>& set) {
        SedimentModeler m;
        set(m);
        EXPECT_TRUE(m.AnalyzeRasters(RoadClass(srs), dem));
        return m.GetDistToStreamsLayer()->Raster()->Data();
    };
    const auto beside = StreamDownColumn(*dem, 9.0, srs), hillside = StreamDownColumn(*dem, 3.0, srs);
    const auto nothing = [](SedimentModeler&) {};
    const auto besideStreams = [&](SedimentModeler& m) { m.SetStreamClass(beside); };
    const auto hillsideStreams = [&](SedimentModeler& m) { m.SetStreamClass(hillside); };
    const auto demChannels = [&](SedimentModeler& m) { m.SetChannelSource(ChannelSource::DemChannels); };

    EXPECT_EQ(distances(besideStreams, nothing), unprepared(besideStreams));
    // The two stream layers must give different distances, or the next check would pass even if
    // the stale preparation were used.
    EXPECT_NE(unprepared(besideStreams), unprepared(hillsideStreams));
    EXPECT_EQ(distances(besideStreams, hillsideStreams), unprepared(hillsideStreams));
    EXPECT_EQ(distances(besideStreams, demChannels),
              unprepared([&](SedimentModeler& m) { besideStreams(m), demChannels(m); }));
    const std::vector<float> original = dem->Data();
    // Raises row 5 of the valley floor from 107.5 to 147.5 m after preparation began. The raster
    // object and its path stay the same, so only a check of the cell values can notice the change.
    const std::vector<float> raised = distances(
        besideStreams, [&](SedimentModeler&) { dem->Data()[static_cast<size_t>(dem->Cols()) * 5 + 10] += 40.0f; });
    EXPECT_EQ(raised, unprepared(besideStreams));  // on the raised DEM
    // The reference above had to be computed before this line, while the DEM was still raised.
    // Putting the values back then shows that the bump did change the distances.
    dem->Data() = original;
    EXPECT_NE(raised, unprepared(besideStreams));
}

// The mapped line is one column away from the DEM's valley, so the column that holds the zeros
// tells which source was used.
TEST_F(SedimentModelerTest, TheMappedStreamsAreTheChannelsUnlessTheSettingSaysOtherwise) {
    const host::SpatialReference srs = Crs(kUtm10);
    TempDir dir;
    const host::RasterPtr dem = OnDisk(Valley(30.0, srs), dir);  // the DEM's valley is column 10
    const auto streams = StreamDownColumn(*dem, 9.0, srs);       // mapped one cell beside it
    const auto distanceAt = [](SedimentModeler& m, int c, int r) {
        return m.GetDistToStreamsLayer()->Raster()->At(c, r);
    };
    {
        SedimentModeler m;
        m.SetStreamClass(streams);
        ASSERT_TRUE(m.AnalyzeRasters(RoadClass(srs), dem));
        // One cell for each of the 21 rows the line runs through.
        EXPECT_EQ(m.MappedStreamCells(), 21);
        for (int r = 0; r < 21; ++r) {
            EXPECT_EQ(distanceAt(m, 9, r), 0.0f) << "row " << r;
            // The DEM's valley drains into the burnt stream beside it.
            if (r > 0 && r < 20) {
                // One 30 m cell straight west to the mapped stream. Left to the DEM alone, water
                // in column 10 would run on south instead.
                EXPECT_EQ(distanceAt(m, 10, r), 30.0f) << "row " << r;
            }
        }
        EXPECT_EQ(m.GetDeliveryPotential(CellCentre(*dem, 9, 5)), 1.0);
        m.AnalysisFinished();
        // The text is read only if the check fails, so front() is never called on an empty list.
        EXPECT_TRUE(ui->Messages.empty()) << ui->Messages.front().Text;
    }
    {
        SedimentModeler m;
        m.SetStreamClass(streams);
        m.SetChannelSource(ChannelSource::DemChannels);
        ASSERT_TRUE(m.AnalyzeRasters(RoadClass(srs), dem));
        // Row 19 is near the outlet, where enough land drains down column 10 to pass the 56 cells
        // that 5 ha needs. The mapped column beside it is then ordinary hillside.
        EXPECT_GT(distanceAt(m, 9, 19), 0.0f);
        EXPECT_EQ(distanceAt(m, 10, 19), 0.0f);
    }
    {
        // Both: a mapped stream on the hillside and the DEM's own channel in the valley.
        SedimentModeler m;
        // Column 3 is far enough from the valley that the two sources cannot be confused. Column 7
        // lies between them and must stay above zero, so the zeros have not spread over the slope.
        m.SetStreamClass(StreamDownColumn(*dem, 3.0, srs));
        m.SetChannelSource(ChannelSource::Both);
        ASSERT_TRUE(m.AnalyzeRasters(RoadClass(srs), dem));
        for (int r = 0; r < 21; ++r) EXPECT_EQ(distanceAt(m, 3, r), 0.0f) << "row " << r;
        EXPECT_EQ(distanceAt(m, 10, 19), 0.0f);
        EXPECT_GT(distanceAt(m, 7, 19), 0.0f);
    }
}

// A missing or unusable stream layer does not stop the run: the DEM's channels are used and the
// reason is given when the run finishes. A layer in another coordinate system does stop it,
// because its lines cannot be placed.
TEST_F(SedimentModelerTest, WithoutUsableStreamsTheDemChannelsServeAndTheRunSaysWhy) {
    const host::SpatialReference srs = Crs(kUtm10);
    TempDir dir;
    const host::RasterPtr dem = OnDisk(Valley(30.0, srs), dir);
    auto elsewhere = StreamDownColumn(*dem, 9.0, srs);
    const host::FeaturePtr line = elsewhere->GetFeature(elsewhere->Rows().begin()->first);
    // Moves the only line away from the raster but leaves the layer and its coordinate system
    // valid, so the crossing test is what finds nothing.
    line->SetShape(host::Polyline(host::Path{{0.0, 0.0}, {10.0, 10.0}}));
    line->Store();
    struct Case {
        const char* name;
        host::FeatureClassPtr streams;
        const char* why;
    };
    for (const Case& c : {Case{"none given", nullptr, "it was given no stream layer"},
                          Case{"off the raster", elsewhere, "no line of the stream layer crosses a cell"}}) {
        ui->Messages.clear();
        SedimentModeler m;
        m.SetStreamClass(c.streams);
        ASSERT_TRUE(m.AnalyzeRasters(RoadClass(srs), dem)) << c.name;
        // 5 ha is 5e4 m², and UTM is in metres, hence the factor 1.0.
        EXPECT_EQ(m.GetDistToStreamsLayer()->Raster()->Data(), Analyze(GridOf(*dem), 5e4, 1.0).distance.z)
            << c.name;
        m.AnalysisFinished();
        ASSERT_EQ(ui->Messages.size(), 1u) << c.name;
        EXPECT_NE(ui->Messages[0].Text.find("measured to the DEM's own channels (cells draining 5 ha or more), "
                                            "not to the mapped streams: " +
                                            std::string(c.why)),
                  std::string::npos)
            << ui->Messages[0].Text;
    }
    // Streams in another coordinate system are refused, as roads are.
    ui->Messages.clear();
    SedimentModeler m;
    m.SetStreamClass(StreamDownColumn(*dem, 9.0, Crs(kUtm11)));
    EXPECT_FALSE(m.AnalyzeRasters(RoadClass(srs), dem));
    ASSERT_EQ(ui->Messages.size(), 1u);
    EXPECT_NE(ui->Messages[0].Text.find("The stream layer and the elevation raster are in different coordinate"),
              std::string::npos);
}

// Counts three culverts, one on the stream, one on a NoData cell and one outside, and checks that
// all the remarks of a run arrive in a single message.
TEST_F(SedimentModelerTest, TheRunCountsCulvertsItCannotPlaceAndSaysWhenTheDemIsTooCoarse) {
    const host::SpatialReference srs = Crs(kUtm10);
    for (const double cell : {30.0, 90.0}) {
        ui->Messages.clear();
        TempDir dir;
        const host::RasterPtr valley = Valley(cell, srs);
        // The valley has no NoData value of its own, so the hole is first written as a plain
        // number and becomes NoData when the raster is copied with -9999 declared.
        valley->Set(3, 3, -9999.0f);
        const host::RasterPtr dem = OnDisk(
            MakeRaster(21, 21, cell, srs, [&](int c, int r) { return valley->At(c, r); }, -9999.0), dir);
        SedimentModeler m;
        m.SetChannelSource(ChannelSource::DemChannels);
        ASSERT_TRUE(m.AnalyzeRasters(RoadClass(srs), dem));
        (void)m.GetDeliveryPotential(CellCentre(*dem, 10, 20));              // on the stream
        (void)m.GetDeliveryPotential(CellCentre(*dem, 3, 3));                // on the hole
        (void)m.GetDeliveryPotential({dem->OriginX() - 1.0, dem->OriginY()});  // outside
        m.AnalysisFinished();
        ASSERT_EQ(ui->Messages.size(), 1u) << cell;
        const std::string& text = ui->Messages[0].Text;
        EXPECT_NE(text.find("Of the 3 culverts the sediment model was asked about, 1 lies outside the elevation "
                            "raster and 1 lies on cells with no distance to a stream"),
                  std::string::npos)
            << text;
        const bool coarse = text.find("cells (90 map units) are larger than half the maximum delivery distance "
                                      "(61 map units)") != std::string::npos;
        // Half of 61 is 30.5, so cells of 30 m just pass without a remark and cells of 90 m get
        // one. With coarse cells the steps of the delivery curve fall inside a single cell.
        EXPECT_EQ(coarse, cell == 90.0) << text;
        // Outside a run (a culvert tool's question) nothing is counted.
        (void)m.GetDeliveryPotential({dem->OriginX() - 1.0, dem->OriginY()});
        // The finished run has closed the count, so a single question afterwards must not leave a
        // warning waiting for the next run.
        EXPECT_EQ(m.FlushWarnings(), "");
    }
}

// Failing to write beside the DEM is not a failed analysis: the distances exist, the file goes to
// the temporary folder, and the message gives both the reason and the new place.
TEST_F(SedimentModelerTest, DistanceRasterGoesToTheTempFolderWhenItCannotGoBesideTheDem) {
    TempDir tmp;
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may overwrite or free the text getenv pointed to. From here on, old is
    // only compared with null.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TMPDIR", tmp.Root().c_str(), 1);

    struct Case {
        const char* name;
        std::string demPath;
        std::string written;
        std::string reason;
    };
    // Without a file the raster's name, mem, gives the output name. With a path the file's name,
    // dem, is used even though the raster is still called mem.
    const std::vector<Case> cases = {
        {"no file", "", tmp.Path("mem_dist2strm.tif"), "(the elevation raster has no file)"},
        {"folder missing", "/nonexistent-kestrune-dir/dem.tif", tmp.Path("dem_dist2strm.tif"),
         "(writing /nonexistent-kestrune-dir/dem_dist2strm.tif failed: "},
    };
    for (const Case& c : cases) {
        ui->Messages.clear();
        const host::RasterPtr dem = Valley(30.0, Crs(kUtm10));
        dem->SetName("mem");
        dem->SetPathName(c.demPath);
        SedimentModeler m;
        EXPECT_TRUE(m.AnalyzeRasters(RoadClass(Crs(kUtm10)), dem)) << c.name;
        EXPECT_TRUE(std::filesystem::exists(c.written)) << c.name;
        EXPECT_EQ(m.DistanceRasterPath(), c.written);
        ASSERT_EQ(ui->Messages.size(), 1u) << c.name;
        const std::string& text = ui->Messages[0].Text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("It was written to " + c.written), std::string::npos) << text;
    }
    // A variable that was not set before has to be removed again, since setting it to an empty
    // text is not the same thing.
    if (old != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// --- settings ------------------------------------------------------------------

TEST_F(SedimentModelerTest, BadFactorFileKeepsTheTableInUse) {
    TempDir dir;
    const std::string bad = dir.Write("bad.json", R"({"tread": {"baseRate": -3}})");
    const std::string error = model.SetFactorTableFile(bad);
    EXPECT_NE(error.find("Factor table " + bad + ": tread.baseRate must be a number at least 0"),
              std::string::npos)
        << error;
    EXPECT_EQ(model.Factors(), FactorTable::Default());
    EXPECT_EQ(model.FactorTableFile(), "");

    const std::string good = dir.Write("good.json", R"({"tread": {"baseRate": 25}})");
    EXPECT_EQ(model.SetFactorTableFile(good), "");
    EXPECT_EQ(model.Factors().BaseRate, 25.0);
    // Tried again with a user table loaded: the rate must stay 25 and not fall back to the
    // built-in one.
    EXPECT_NE(model.SetFactorTableFile(bad), "");
    EXPECT_EQ(model.Factors().BaseRate, 25.0);  // the user's table stays in use
    EXPECT_EQ(model.FactorTableFile(), good);
    EXPECT_EQ(model.SetFactorTableFile(""), "");
    EXPECT_EQ(model.Factors(), FactorTable::Default());
}

// Saves from one application and opens in another built from the same registry, so the values can
// only travel through the file.
TEST_F(SedimentModelerTest, SettingsRoundTripThroughTheProjectFile) {
    TempDir dir;
    const std::string factors = dir.Write("factors.json", R"({"precipitationFactor": 1.4})");
    host::ClassRegistry registry;
    RegisterSedModel(registry);
    RegisterSedModel(registry);  // once is enough; again does nothing
    const auto modelOf = [](const host::Application& app) {
        return std::dynamic_pointer_cast<SedimentModeler>(app.FindExtensionByName("KTV Sediment Modeler"));
    };
    {
        host::Application app(registry, nullptr, std::make_shared<host::ProjectFile>());
        app.Startup();
        auto m = modelOf(app);
        ASSERT_TRUE(m);
        EXPECT_EQ(app.FindExtensionByCLSID(host::UID{"Kestrune.SedimentModeler"}), m);
        EXPECT_EQ(m->ID().Value, "KTV Sediment Modeler settings");
        m->SetThresholdAreaHa(2.5);
        m->SetChannelSource(ChannelSource::Both);
        ASSERT_EQ(m->SetFactorTableFile(factors), "");
        app.SaveDocument(dir.Path("project.json"));
    }
    host::Application app(registry, nullptr, std::make_shared<host::ProjectFile>());
    app.Startup();
    auto m = modelOf(app);
    ASSERT_TRUE(m);
    // The second application starts at the default, which proves that the 2.5 seen after opening
    // was loaded and not shared between the two.
    EXPECT_EQ(m->ThresholdAreaHa(), kDefaultThresholdHa);
    EXPECT_TRUE(app.OpenDocument(dir.Path("project.json")).empty());
    EXPECT_EQ(m->ThresholdAreaHa(), 2.5);
    EXPECT_EQ(m->GetChannelSource(), ChannelSource::Both);
    EXPECT_EQ(m->FactorTableFile(), factors);
    // The project keeps the path of the factor file, and the table itself is read again from it on
    // opening, so this value comes from factors.json.
    EXPECT_EQ(m->Factors().PrecipitationFactor, 1.4);
    EXPECT_TRUE(ui->Messages.empty());
}

// A project must still open when its factor file is missing: the model falls back to the built-in
// table, keeps the path and tells the user once.
TEST_F(SedimentModelerTest, LoadingSettingsWhoseFileIsGoneUsesTheBuiltInTable) {
    // Set away from the expected value first, so the check after loading shows that a version 1
    // stream really resets the channel source.
    model.SetChannelSource(ChannelSource::DemChannels);
    // Version 1 had no channel source: such projects measure to the mapped streams.
    host::VariantStream stream(
        {host::Variant(int16_t{1}), host::Variant(3.0), host::Variant("/nowhere/f.json")});
    model.Load(stream);
    EXPECT_EQ(model.ThresholdAreaHa(), 3.0);
    EXPECT_EQ(model.GetChannelSource(), ChannelSource::MappedStreams);
    EXPECT_EQ(model.FactorTableFile(), "/nowhere/f.json");  // kept for when the file is back
    EXPECT_EQ(model.Factors(), FactorTable::Default());
    EXPECT_FALSE(model.FactorTableProblem().empty());
    ASSERT_EQ(ui->Messages.size(), 1u);
    EXPECT_EQ(ui->Messages[0].Text, model.FactorTableProblem() + "\nThe built-in factor table is used.");

    // A stream of another version changes nothing.
    host::VariantStream other({host::Variant(int16_t{2}), host::Variant(9.0), host::Variant("")});
    EXPECT_THROW(model.Load(other), host::HostError);
    host::VariantStream badArea({host::Variant(int16_t{1}), host::Variant(0.0), host::Variant("")});
    EXPECT_THROW(model.Load(badArea), host::HostError);
    // Complete in length, but 3 is not one of the channel sources. The fault is in the last value,
    // so everything must be read and checked before the first setting is assigned.
    host::VariantStream badChannels(
        {host::Variant(int16_t{2}), host::Variant(9.0), host::Variant(""), host::Variant(int16_t{3})});
    EXPECT_THROW(model.Load(badChannels), host::HostError);
    // Still the values of the one load that succeeded, after three that threw.
    EXPECT_EQ(model.ThresholdAreaHa(), 3.0);
    EXPECT_EQ(model.FactorTableFile(), "/nowhere/f.json");
}

// The scripted window system calls OnShowForm from within ShowOptions, so the callback plays the
// user: it fills in boxes and clicks buttons while the form is open, and the checks after
// ShowOptions see what was applied.
TEST_F(SedimentModelerTest, OptionsFormChecksBeforeItApplies) {
    TempDir dir;
    const std::string bad = dir.Write("bad.json", "{");
    const std::string good = dir.Write("good.json", R"({"tread": {"baseRate": 10}})");
    std::vector<std::string> shown;
    ui->OnShowForm = [&](host::Form& form, bool modal) {
        // Casting to a reference throws if another form was shown, so the test fails instead of
        // reading the wrong controls.
        auto& f = dynamic_cast<frmSedModelOptions&>(form);
        EXPECT_TRUE(modal);
        shown.push_back(f.tboThreshold.Text + "|" + f.cboChannels.Text + "|" + f.tboFactorFile.Text + "|" +
                        f.lblFactorState.Caption);
        EXPECT_EQ(f.cboChannels.ListCount(), 3);
        // Chosen before the two refused clicks, so it also shows that a valid choice is held back
        // while another box is wrong.
        f.cboChannels.Select(2);
        f.tboThreshold.Text = "0";
        f.btnOK_Click();  // refused: not a positive area
        f.tboThreshold.Text = " 12.5 ";
        f.tboFactorFile.Text = bad;
        f.btnOK_Click();  // refused: the file is not a table
        EXPECT_TRUE(f.Visible());
        // By now the area of 12.5 is valid and only the file is wrong, yet the model still has its
        // default area: OK applies all the settings or none.
        EXPECT_EQ(model.ThresholdAreaHa(), kDefaultThresholdHa);
        EXPECT_EQ(model.GetChannelSource(), ChannelSource::MappedStreams);
        f.tboFactorFile.Text = good;
        f.btnOK_Click();
        EXPECT_FALSE(f.Visible());
    };
    model.ShowOptions();
    EXPECT_EQ(shown, std::vector<std::string>{
                         "5|the mapped streams (the stream layer)||In use: the built-in factor table"});
    EXPECT_EQ(model.GetChannelSource(), ChannelSource::Both);
    // One message for each refused click; the third click succeeds without one.
    ASSERT_EQ(ui->Messages.size(), 2u);
    EXPECT_EQ(ui->Messages[0].Text, "The stream threshold area must be a number of hectares greater than 0.");
    EXPECT_NE(ui->Messages[1].Text.find("Factor table " + bad + " is not valid JSON"), std::string::npos);
    EXPECT_EQ(model.ThresholdAreaHa(), 12.5);
    EXPECT_EQ(model.Factors().BaseRate, 10.0);

    // Cancel changes nothing; Use Built-in then OK goes back to the built-in table.
    ui->OnShowForm = [&](host::Form& form, bool) {
        auto& f = dynamic_cast<frmSedModelOptions&>(form);
        shown.push_back(f.tboThreshold.Text + "|" + f.tboFactorFile.Text + "|" + f.lblFactorState.Caption);
        f.tboThreshold.Text = "1";
        f.btnCancel_Click();
    };
    model.ShowOptions();
    EXPECT_EQ(shown.back(), "12.5|" + good + "|In use: " + good);
    EXPECT_EQ(model.ThresholdAreaHa(), 12.5);
    ui->OnShowForm = [&](host::Form& form, bool) {
        auto& f = dynamic_cast<frmSedModelOptions&>(form);
        // The button changes only the form; the model goes back to the built-in table when OK
        // applies it.
        f.btnBuiltIn_Click();
        f.btnOK_Click();
    };
    model.ShowOptions();
    EXPECT_EQ(model.FactorTableFile(), "");
    EXPECT_EQ(model.Factors(), FactorTable::Default());
}

// The command has to find the model that the application created from the registry. The fixture's
// own model takes no part here.
TEST_F(SedimentModelerTest, OptionsCommandOpensTheFormOfTheLoadedModel) {
    host::ClassRegistry registry;
    RegisterSedModel(registry);
    host::Application app(registry);
    app.Startup();
    int forms = 0;
    ui->OnShowForm = [&](host::Form& form, bool) {
        ++forms;
        EXPECT_EQ(form.FormName(), "frmSedModelOptions");
        // No button is clicked in this test, so the callback closes the form itself.
        form.Hide();
    };
    EXPECT_TRUE(app.Commands().Execute(host::UID{kOptionsCommandProgID}));
    EXPECT_EQ(forms, 1);
}

}  // namespace
}  // namespace sedmodel

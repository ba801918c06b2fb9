#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "forestgen/ForestGenerator.h"
#include "host/Errors.h"
#include "host/gdal/GdalIO.h"
#include "host/project/ProjectFile.h"

namespace forestgen {
namespace {

namespace fs = std::filesystem;
using host::Point;

struct Segment {
    Point a, b;
};

std::vector<host::Path> PartsOf(const host::Row& row, int shapePos) {
    return std::get<host::Polyline>(row.Values[static_cast<size_t>(shapePos)].AsGeometry()).Parts();
}

// Every line of a class as (feature, segment) pairs.
std::vector<std::pair<host::OID, Segment>> Segments(const host::FeatureClass& cls) {
    const int shape = cls.FindField(cls.ShapeFieldName());
    std::vector<std::pair<host::OID, Segment>> out;
    for (const auto& [id, row] : cls.Rows())
        for (const auto& part : PartsOf(row, shape))
            for (size_t i = 0; i + 1 < part.size(); ++i) out.push_back({id, {part[i], part[i + 1]}});
    return out;
}

double DistanceToSegment(Point p, const Segment& s) {
    const double dx = s.b.X - s.a.X, dy = s.b.Y - s.a.Y;
    const double l2 = dx * dx + dy * dy;
    const double t = l2 > 0 ? std::clamp(((p.X - s.a.X) * dx + (p.Y - s.a.Y) * dy) / l2, 0.0, 1.0) : 0.0;
    return std::hypot(p.X - (s.a.X + t * dx), p.Y - (s.a.Y + t * dy));
}

bool Cross(const Segment& r, const Segment& s) {
    const auto side = [](Point o, Point a, Point b) {
        return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
    };
    const double d1 = side(s.a, s.b, r.a), d2 = side(s.a, s.b, r.b);
    const double d3 = side(r.a, r.b, s.a), d4 = side(r.a, r.b, s.b);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0)) && d1 != 0 && d2 != 0 && d3 != 0 && d4 != 0;
}

double DistanceToRoads(Point p, const std::vector<std::pair<host::OID, Segment>>& roads) {
    double best = 1e300;
    for (const auto& [id, s] : roads) best = std::min(best, DistanceToSegment(p, s));
    return best;
}

class ForestGeneratorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_forest = new ForestData(GenerateForest(ForestParams::Small(7))); }
    static void TearDownTestSuite() {
        delete s_forest;
        s_forest = nullptr;
    }
    static const ForestData& Forest() { return *s_forest; }

private:
    static ForestData* s_forest;
};
ForestData* ForestGeneratorTest::s_forest = nullptr;

TEST_F(ForestGeneratorTest, SameSeedGivesTheSameData) {
    const ForestData again = GenerateForest(ForestParams::Small(7));
    const ForestData& first = Forest();
    EXPECT_EQ(again.dem.Data(), first.dem.Data());
    for (auto [a, b] : {std::pair{first.roads, again.roads}, std::pair{first.streams, again.streams},
                        std::pair{first.culverts, again.culverts}}) {
        ASSERT_EQ(a->Rows().size(), b->Rows().size()) << a->Name();
        for (auto ia = a->Rows().begin(), ib = b->Rows().begin(); ia != a->Rows().end(); ++ia, ++ib)
            ASSERT_TRUE(ia->second.Values == ib->second.Values) << a->Name() << " feature " << ia->first;
    }
    EXPECT_NE(GenerateForest(ForestParams::Small(8)).dem.Data(), first.dem.Data());
}

TEST_F(ForestGeneratorTest, DemIsTenMetreCellsInUtm) {
    const host::Raster& dem = Forest().dem;
    EXPECT_EQ(dem.Cols(), 400);
    EXPECT_EQ(dem.Rows(), 400);
    EXPECT_DOUBLE_EQ(dem.CellSize(), 10.0);
    EXPECT_EQ(dem.GetSpatialReference().MapUnits, host::Units::Meters);
    EXPECT_NE(dem.GetSpatialReference().Name.find("UTM zone 10N"), std::string::npos);
    const auto [lo, hi] = std::minmax_element(dem.Data().begin(), dem.Data().end());
    EXPECT_GT(*hi - *lo, 250.0f) << "a forest watershed has relief";
    for (const auto& cls : {Forest().roads, Forest().streams, Forest().culverts})
        EXPECT_TRUE(cls->GetSpatialReference().SameAs(dem.GetSpatialReference())) << cls->Name();
}

// A stream vertex is in a valley when the ground 100 m to either side of the
// stream is on average higher than the vertex.
TEST_F(ForestGeneratorTest, StreamsRunAlongValleyBottoms) {
    const host::Raster& dem = Forest().dem;
    const int shape = Forest().streams->FindField("Shape");
    int tested = 0, inValley = 0;
    for (const auto& [id, row] : Forest().streams->Rows()) {
        for (const auto& part : PartsOf(row, shape)) {
            for (size_t i = 2; i + 2 < part.size(); i += 2) {
                const double dx = part[i + 2].X - part[i - 2].X, dy = part[i + 2].Y - part[i - 2].Y;
                const double len = std::hypot(dx, dy);
                const Point left{part[i].X - dy / len * 100, part[i].Y + dx / len * 100};
                const Point right{part[i].X + dy / len * 100, part[i].Y - dx / len * 100};
                const auto z = dem.ValueAt(part[i]), zl = dem.ValueAt(left), zr = dem.ValueAt(right);
                if (!z || !zl || !zr) continue;
                ++tested;
                if (*z < (*zl + *zr) / 2) ++inValley;
            }
        }
    }
    ASSERT_GT(tested, 500);
    EXPECT_GT(inValley, 0.9 * tested) << inValley << " of " << tested;
}

TEST_F(ForestGeneratorTest, RoadsCrossStreamsButNeverAtAVertex) {
    const auto roads = Segments(*Forest().roads);
    const auto streams = Segments(*Forest().streams);
    int crossings = 0;
    for (const auto& [rid, r] : roads)
        for (const auto& [sid, s] : streams)
            if (Cross(r, s)) ++crossings;
    EXPECT_GE(crossings, 20);
    EXPECT_EQ(crossings, Forest().counts.crossings);
    const int shape = Forest().roads->FindField("Shape");
    for (const auto& [id, row] : Forest().roads->Rows())
        for (const auto& part : PartsOf(row, shape))
            for (const Point& v : part)
                for (const auto& [sid, s] : streams)
                    ASSERT_GT(DistanceToSegment(v, s), 0.5)
                        << "road " << id << " has a vertex on stream " << sid;
}

TEST_F(ForestGeneratorTest, RoadNetworkHasNodedAndUnnodedJunctionsAndMultipartRoads) {
    const host::FeatureClass& roads = *Forest().roads;
    const int shape = roads.FindField("Shape");
    const auto segments = Segments(roads);
    int unnoded = 0, multipart = 0;
    std::map<std::pair<double, double>, int> ends;
    for (const auto& [id, row] : roads.Rows()) {
        const auto parts = PartsOf(row, shape);
        if (parts.size() > 1) ++multipart;
        for (const Point& end : {parts.front().front(), parts.back().back()}) {
            ++ends[{end.X, end.Y}];
            for (const auto& [other, s] : segments) {
                if (other == id) continue;
                const auto dist = [](Point p, Point q) { return std::hypot(p.X - q.X, p.Y - q.Y); };
                if (DistanceToSegment(end, s) < 1e-6 && dist(end, s.a) > 0.5 && dist(end, s.b) > 0.5) {
                    ++unnoded;
                    break;
                }
            }
        }
    }
    const int noded = static_cast<int>(
        std::count_if(ends.begin(), ends.end(), [](const auto& e) { return e.second >= 3; }));
    EXPECT_GE(unnoded, 5) << "road ends on the inside of another road's segment";
    EXPECT_GE(noded, 5) << "points where a through road is split and a third road starts";
    EXPECT_GE(multipart, 1);
    EXPECT_EQ(unnoded, Forest().counts.unnodedJunctions);
    EXPECT_EQ(noded, Forest().counts.nodedJunctions);
    EXPECT_EQ(multipart, Forest().counts.multipartRoads);
}

TEST_F(ForestGeneratorTest, RoadFeaturesAreRealisticSegmentsWithPlausibleAttributes) {
    const host::FeatureClass& roads = *Forest().roads;
    const int shape = roads.FindField("Shape");
    const int surface = roads.FindField("SURFACE"), traffic = roads.FindField("TRAFFIC");
    const int width = roads.FindField("WIDTH"), age = roads.FindField("AGE");
    ASSERT_TRUE(surface >= 0 && traffic >= 0 && width >= 0 && age >= 0);
    const std::set<std::string> surfaces{"P", "DO", "G2", "G6", "N"}, traffics{"H", "M", "L", "A"};
    std::set<std::string> seenSurfaces, seenTraffic;
    for (const auto& [id, row] : roads.Rows()) {
        const auto& line = std::get<host::Polyline>(row.Values[static_cast<size_t>(shape)].AsGeometry());
        EXPECT_GE(line.Length(), 50.0) << id;
        EXPECT_LE(line.Length(), 520.0) << id;
        size_t vertices = 0;
        for (const auto& p : line.Parts()) vertices += p.size();
        EXPECT_GE(vertices, 3u) << id;
        const std::string s = row.Values[static_cast<size_t>(surface)].ToString();
        const std::string t = row.Values[static_cast<size_t>(traffic)].ToString();
        EXPECT_TRUE(surfaces.count(s)) << s;
        EXPECT_TRUE(traffics.count(t)) << t;
        seenSurfaces.insert(s);
        seenTraffic.insert(t);
        const double w = row.Values[static_cast<size_t>(width)].ToDouble();
        EXPECT_TRUE(w >= 4.0 && w <= 8.0) << w;
        const int a = row.Values[static_cast<size_t>(age)].ToInt32();
        EXPECT_TRUE(a == 0 || a == 3) << a;
    }
    EXPECT_EQ(seenSurfaces, surfaces);
    EXPECT_EQ(seenTraffic, traffics);
}

TEST_F(ForestGeneratorTest, CulvertsLieOnRoadsExceptAFewFarFromAny) {
    const auto roads = Segments(*Forest().roads);
    int near = 0, far = 0;
    for (const auto& [id, row] : Forest().culverts->Rows()) {
        const auto& p = std::get<host::Point>(
            row.Values[static_cast<size_t>(Forest().culverts->FindField("Shape"))].AsGeometry());
        const double d = DistanceToRoads(p, roads);
        if (d <= 5.0) ++near;
        if (d > 150.0) ++far;
    }
    const int total = static_cast<int>(Forest().culverts->Rows().size());
    EXPECT_GE(far, 1);
    EXPECT_LE(far, 2);
    EXPECT_EQ(near + far, total) << "every other culvert is within a few metres of a road";
    EXPECT_GT(Forest().counts.culvertsAtCrossings, 0);
    EXPECT_GT(Forest().counts.culvertsAlongRoads, 0);
}

TEST_F(ForestGeneratorTest, WrittenFilesOpenAgain) {
    const fs::path dir = fs::temp_directory_path() / ("forestgen-" + std::to_string(::getpid()));
    const ForestFiles files = WriteForest(Forest(), (dir / "out").string());

    const host::WorkspacePtr ws = host::gdal::OpenWorkspace(files.gpkg);
    for (const auto& cls : {Forest().roads, Forest().streams, Forest().culverts}) {
        const auto read = ws->OpenFeatureClass(cls->Name());
        ASSERT_EQ(read->Rows().size(), cls->Rows().size()) << cls->Name();
        const auto& a = read->Rows().begin()->second.Values[static_cast<size_t>(read->FindField("Shape"))];
        const auto& b = cls->Rows().begin()->second.Values[static_cast<size_t>(cls->FindField("Shape"))];
        EXPECT_TRUE(a == b) << cls->Name();
        EXPECT_TRUE(host::gdal::SameCrs(read->GetSpatialReference(), cls->GetSpatialReference()));
    }
    const auto roads = ws->OpenFeatureClass("roads");
    for (const char* field : {"SURFACE", "TRAFFIC", "WIDTH", "AGE"}) {
        const auto& read = roads->Rows().begin()->second.Values[static_cast<size_t>(roads->FindField(field))];
        const auto& made = Forest().roads->Rows().begin()->second.Values[static_cast<size_t>(
            Forest().roads->FindField(field))];
        EXPECT_EQ(read.ToString(), made.ToString()) << field;
    }

    const host::RasterPtr dem = host::gdal::OpenRaster(files.tif, true);
    EXPECT_EQ(dem->Data(), Forest().dem.Data());
    EXPECT_DOUBLE_EQ(dem->OriginX(), Forest().dem.OriginX());
    EXPECT_DOUBLE_EQ(dem->OriginY(), Forest().dem.OriginY());

    const host::ProjectContents project = host::ProjectFile::Read(files.project);
    EXPECT_TRUE(project.Warnings.empty());
    std::set<std::string> names;
    for (const auto& layer : project.Layers) names.insert(layer->Name());
    EXPECT_EQ(names, (std::set<std::string>{"roads", "streams", "culverts", "dem"}));
    EXPECT_EQ(project.MapUnits, host::Units::Meters);

    // Writing again replaces the files.
    EXPECT_NO_THROW(WriteForest(Forest(), (dir / "out").string()));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The benchmark layout hits its counts exactly; a small one shows it.
TEST(ForestGeneratorBench, GridLayoutHasTheWantedCounts) {
    const ForestData d = GenerateForest(ForestParams::Bench(3000, 80, 40, 3));
    EXPECT_EQ(d.counts.roadSegments, 3000);
    EXPECT_EQ(static_cast<int>(d.roads->Rows().size()), 3000);
    EXPECT_EQ(d.counts.crossings, 80);
    EXPECT_EQ(d.counts.culverts, 40);
    EXPECT_EQ(static_cast<int>(d.culverts->Rows().size()), 40);
    EXPECT_GT(d.counts.unnodedJunctions, 50);
    EXPECT_GT(d.counts.nodedJunctions, 50);
    EXPECT_GE(d.counts.culvertsFarFromRoads, 1);
    const host::Envelope area = d.dem.Extent();
    const int shape = d.roads->FindField("Shape");
    for (const auto& [id, row] : d.roads->Rows())
        for (const auto& part : PartsOf(row, shape))
            for (const Point& v : part) ASSERT_TRUE(area.Contains(v)) << "road " << id << " leaves the DEM";
}

TEST(ForestGeneratorParams, RefusesParametersItCannotGenerateFrom) {
    const auto with = [](auto change) {
        ForestParams p = ForestParams::Small(1);
        change(p);
        return p;
    };
    const std::vector<std::pair<const char*, ForestParams>> cases{
        {"too few columns", with([](ForestParams& p) { p.cols = 10; })},
        {"no cell size", with([](ForestParams& p) { p.cell = 0.0; })},
        {"grid without a road count", with([](ForestParams& p) { p.layout = RoadLayout::Grid; })},
    };
    for (const auto& [what, params] : cases) {
        try {
            (void)GenerateForest(params);
            ADD_FAILURE() << what << ": no error";
        } catch (const host::HostError& e) {
            EXPECT_EQ(e.Number, host::err::InvalidArg) << what;
        }
    }
}

}  // namespace
}  // namespace forestgen

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "host/Errors.h"
#include "host/gdal/GdalIO.h"
#include "tests/support/FaultyFileSystem.h"

namespace fs = std::filesystem;
using namespace host;

namespace host {
void PrintTo(const Value& v, std::ostream* os) { *os << (v.IsNull() ? std::string("null") : v.ToString()); }
}  // namespace host
using host::gdal::ListLayers;
using host::gdal::MakeSpatialReference;
using host::gdal::OpenRaster;
using host::gdal::OpenWorkspace;
using host::gdal::SameCrs;
using host::gdal::WriteGeoTiff;
using host::gdal::WriteNewDataSource;

namespace {

class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "gdalio-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    [[nodiscard]] std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    [[nodiscard]] const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file of a folder with its bytes: a save that failed (or wrote
// nothing) leaves this unchanged, and a save that worked leaves no stray files.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = Bytes(e.path());
    return out;
}

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

Polyline Line(std::initializer_list<Point> pts) { return Polyline(Path(pts)); }

// Roads: five lines (one of two parts), a text field with a null, a double and an integer.
FeatureClassPtr MakeRoads(const std::string& name = "roads") {
    auto cls = std::make_shared<FeatureClass>(name, ShapeType::Polyline);
    cls->AddField(Field{"NAME", FieldType::String, 40});
    cls->AddField(Field{"GRADE", FieldType::Double});
    cls->AddField(Field{"CLASS", FieldType::Integer});
    cls->SetSpatialReference(MakeSpatialReference("EPSG:32632"));
    const int name_ = cls->FindField("NAME"), grade = cls->FindField("GRADE"),
              klass = cls->FindField("CLASS");
    for (int i = 1; i <= 5; ++i) {
        auto f = cls->CreateFeature();
        f->PutValue(name_, i == 2 ? Value() : Value("road " + std::to_string(i)));
        f->PutValue(grade, 0.5 * i);
        f->PutValue(klass, i * 10);
        if (i == 4)
            f->SetShape(Polyline(std::vector<Path>{{{0, 0}, {1, 1}}, {{2, 2}, {3, 2}}}));
        else
            f->SetShape(Line({{100.0 * i, 0}, {100.0 * i + 50, 25.5}}));
        f->Store();
    }
    cls->MarkSaved();
    return cls;
}

FeatureClassPtr MakeCulverts(const std::string& name = "culverts") {
    auto cls = std::make_shared<FeatureClass>(name, ShapeType::Point);
    cls->AddField(Field{"DIAM", FieldType::Double});
    cls->SetSpatialReference(MakeSpatialReference("EPSG:32632"));
    for (int i = 1; i <= 3; ++i) {
        auto f = cls->CreateFeature();
        f->PutValue(cls->FindField("DIAM"), 0.3 * i);
        f->SetShape(Point{10.0 * i, 20.0 * i});
        f->Store();
    }
    return cls;
}

// The feature whose NAME is name (ids of a Shapefile change when it is rewritten).
FeaturePtr ByName(const FeatureClassPtr& cls, const std::string& name) {
    auto cursor = cls->Search(nullptr);
    const int pos = cls->FindField("NAME");
    while (auto f = cursor->NextFeature())
        if (f->GetValue(pos) == Value(name)) return f;
    return nullptr;
}

template <typename F>
HostError Catch(F&& f) {
    try {
        f();
    } catch (const HostError& e) {
        return e;
    }
    ADD_FAILURE() << "no HostError raised";
    return HostError(0, "", "");
}

// GDAL datasets made directly, for what WriteNewDataSource does not make.
GDALDatasetUniquePtr CreateDataset(const std::string& path, const char* driver) {
    GDALAllRegister();
    return GDALDatasetUniquePtr(
        GetGDALDriverManager()->GetDriverByName(driver)->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
}

void AddFeature(OGRLayer* layer, const char* wkt, const std::function<void(OGRFeature&)>& fill = {}) {
    OGRFeature f(layer->GetLayerDefn());
    OGRGeometry* g = nullptr;
    OGRGeometryFactory::createFromWkt(wkt, nullptr, &g);
    f.SetGeometryDirectly(g);
    if (fill) fill(f);
    ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
}

}  // namespace

// --- round trips ---------------------------------------------------------------

class RoundTrip : public ::testing::TestWithParam<const char*> {};

// A GeoPackage layer "codes" of n points whose CODE 1..n must stay unique, so
// that a save writing a duplicate fails in the middle.
void WriteCodes(const std::string& path, int n) {
    auto ds = CreateDataset(path, "GPKG");
    OGRLayer* layer = ds->CreateLayer("codes", nullptr, wkbPoint, nullptr);
    OGRFieldDefn code("CODE", OFTInteger);
    code.SetUnique(TRUE);
    layer->CreateField(&code);
    for (int i = 1; i <= n; ++i) AddFeature(layer, "POINT (1 2)", [i](OGRFeature& f) { f.SetField("CODE", i); });
}

TEST_P(RoundTrip, EditsSchemaAndFeaturesSurviveSaveAndReopen) {
    TempDir dir;
    const std::string ext = GetParam();
    const bool gpkg = ext == ".gpkg";
    const std::string path = dir / ("roads" + ext);
    std::vector<FeatureClassPtr> classes{MakeRoads()};
    if (gpkg) classes.push_back(MakeCulverts());
    WriteNewDataSource(path, classes);
    const auto namesBefore = Names(dir.Path());

    auto ws = OpenWorkspace(path);
    ASSERT_EQ(ws->ClassCount(), gpkg ? 2 : 1);
    auto roads = ws->OpenFeatureClass("roads");
    EXPECT_EQ(roads->ShapeFieldName(), "Shape");
    EXPECT_EQ(roads->GetShapeType(), ShapeType::Polyline);
    EXPECT_EQ(roads->OIDFieldName(), gpkg ? "OBJECTID" : "FID");
    EXPECT_EQ(roads->GetSpatialReference().MapUnits, Units::Meters);
    EXPECT_TRUE(SameCrs(roads->GetSpatialReference(), MakeSpatialReference("EPSG:32632")));
    EXPECT_EQ(roads->GetFields().GetField(roads->FindField("GRADE")).Type, FieldType::Double);
    EXPECT_EQ(roads->GetFields().GetField(roads->FindField("CLASS")).Type, FieldType::Integer);
    EXPECT_EQ(roads->GetFields().GetField(roads->FindField("NAME")).Type, FieldType::String);
    ASSERT_EQ(roads->FeatureCount(), 5);
    EXPECT_FALSE(ws->IsDirty());
    EXPECT_TRUE(roads->IndexesConsistent());
    EXPECT_EQ(roads->NextId(), roads->Rows().back().first + 1);
    const int name = roads->FindField("NAME"), grade = roads->FindField("GRADE"),
              klass = roads->FindField("CLASS");
    const OID first = roads->Rows().begin()->first;
    EXPECT_TRUE(roads->GetFeature(first + 1)->GetValue(name).IsNull());
    EXPECT_EQ(std::get<Polyline>(roads->GetFeature(first + 3)->Shape()).PartCount(), 2);

    // Schema outside the session, then edits inside it.
    roads->AddField(Field{"CULV", FieldType::Integer});
    const int culv = roads->FindField("CULV");
    ws->StartEditing(true);
    auto f = ByName(roads, "road 1");
    f->PutValue(grade, 9.25);
    f->PutValue(culv, 7);
    f->SetShape(Line({{1, 2}, {3, 4}, {5, 6}}));
    f->Store();
    ByName(roads, "road 3")->Delete();
    auto g = roads->CreateFeature();
    g->PutValue(name, "new road");
    g->SetShape(Line({{7, 7}, {8, 8}}));
    g->Store();
    auto gone = roads->CreateFeature();  // made and deleted before any save: the file never has it
    gone->Store();
    gone->Delete();
    ws->StopEditing(true);
    EXPECT_FALSE(ws->IsDirty());
    EXPECT_EQ(Names(dir.Path()), namesBefore);  // no temp files left, no sidecar lost

    // A second save on the same workspace finds the right features again.
    ws->StartEditing(false);
    auto h = ByName(roads, "road 5");
    h->PutValue(klass, 55);
    h->Store();
    ws->StopEditing(true);
    if (gpkg) {  // a class the GeoPackage does not have yet becomes a new layer
        ws->AddClass(MakeCulverts("wells"));
        ws->Save();
        EXPECT_EQ(ListLayers(path), (std::vector<std::string>{"roads", "culverts", "wells"}));
    }

    auto back = OpenWorkspace(path)->OpenFeatureClass("roads");
    ASSERT_EQ(back->FeatureCount(), 5);
    ASSERT_GE(back->FindField("CULV"), 0);
    EXPECT_EQ(back->GetFields().GetField(back->FindField("CULV")).Type, FieldType::Integer);
    const int bculv = back->FindField("CULV"), bgrade = back->FindField("GRADE"),
              bclass = back->FindField("CLASS");
    auto r1 = ByName(back, "road 1");
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->GetValue(bgrade), Value(9.25));
    EXPECT_EQ(r1->GetValue(bculv), Value(7));
    EXPECT_EQ(std::get<Polyline>(r1->Shape()), Line({{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(ByName(back, "road 3"), nullptr);
    auto r4 = ByName(back, "road 4"), r5 = ByName(back, "road 5");
    ASSERT_TRUE(r4 && r5);
    EXPECT_EQ(r4->GetValue(bculv), Value(0));  // a new field reads 0, in the file too
    EXPECT_EQ(r5->GetValue(bclass), Value(55));
    auto created = ByName(back, "new road");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetValue(bgrade), Value(0.0));
    EXPECT_EQ(std::get<Polyline>(created->Shape()), Line({{7, 7}, {8, 8}}));
    int nulls = 0;
    for (const auto& [id, row] : back->Rows())
        nulls += row.Values[static_cast<size_t>(back->FindField("NAME"))].IsNull();
    EXPECT_EQ(nulls, 1);  // road 2's null name survived both saves
    if (gpkg) {
        EXPECT_EQ(created->GetOID(), 6);
        auto culverts = OpenWorkspace(path)->OpenFeatureClass("culverts");
        EXPECT_EQ(culverts->FeatureCount(), 3);
        EXPECT_EQ(std::get<Point>(culverts->GetFeature(2)->Shape()), (Point{20, 40}));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Values(".gpkg", ".shp", ".geojson"),
                         [](const auto& info) { return std::string(info.param + 1); });

// --- saves of many rows ----------------------------------------------------------

// Many lines in one GeoPackage layer, ids 1..count.
std::string MakeLines(const TempDir& dir, const std::string& name, int count) {
    auto cls = std::make_shared<FeatureClass>("lines", ShapeType::Polyline);
    cls->AddField(Field{"GRADE", FieldType::Double});
    cls->SetSpatialReference(MakeSpatialReference("EPSG:32632"));
    for (int i = 1; i <= count; ++i) {
        auto f = cls->CreateFeature();
        f->PutValue(2, 0.5 * i);
        f->SetShape(Line({{10.0 * i, 0}, {10.0 * i + 5, 5}}));
        f->Store();
    }
    const std::string path = dir / name;
    WriteNewDataSource(path, {cls});
    return path;
}

// Rows of an SQL query on the file, each as one line of text.
std::vector<std::string> Sql(const std::string& path, const std::string& sql) {
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
    std::vector<std::string> rows;
    OGRLayer* result = ds->ExecuteSQL(sql.c_str(), nullptr, nullptr);
    if (result == nullptr) return rows;
    for (auto& f : *result) {
        std::string row;
        for (int i = 0; i < f->GetFieldCount(); ++i) row += std::string(i ? "|" : "") + f->GetFieldAsString(i);
        rows.push_back(row);
    }
    ds->ReleaseResultSet(result);
    return rows;
}

// The features, the spatial index and the schema of a layer, as the file holds them.
struct FileState {
    std::map<OID, std::vector<Value>> rows;
    std::vector<std::string> index, schema, counts;
    bool operator==(const FileState&) const = default;
};
FileState StateOf(const std::string& path) {
    FileState state;
    const FeatureClassPtr lines = OpenWorkspace(path)->OpenFeatureClass("lines");
    for (const auto& [id, row] : lines->Rows()) state.rows[id] = row.Values;
    state.index = Sql(path, "SELECT id, minx, maxx, miny, maxy FROM rtree_lines_Shape ORDER BY id");
    state.schema = Sql(path, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
    state.counts = Sql(path, "SELECT table_name, feature_count FROM gpkg_ogr_contents");
    return state;
}

// Edits of rows 1..upTo like those of the set-ups: every tenth deleted, every
// third moved, the others given a new value, and new lines.
void EditLines(const FeatureClassPtr& lines, int from, int upTo) {
    for (int i = from; i <= upTo; ++i) {
        if (!lines->Exists(i)) continue;
        auto f = lines->GetFeature(i);
        if (i % 10 == 0) {
            f->Delete();
            continue;
        }
        if (i % 3 == 0)
            f->SetShape(Line({{10.0 * i, 100}, {10.0 * i + 5, 90}}));
        else
            f->PutValue(lines->FindField("GRADE"), 0.25 * i);
        f->PutValue(lines->FindField("CULV"), i);
        f->Store();
        if (i % 4 == 0) {
            auto g = lines->CreateFeature();
            g->SetShape(Line({{-10.0 * i, 0}, {-10.0 * i, 5}}));
            g->Store();
        }
    }
}

// The same edits saved at once (many rows: the bulk way) and in saves of a
// few rows each (row by row, the index kept by its triggers) give the same
// file, index and triggers included: when most rows change (the index is
// built anew) and when a third of them do (the index is updated in place).
class BulkSaves : public ::testing::TestWithParam<int> {};

TEST_P(BulkSaves, ReadBackAsSavesOfFewRowsDo) {
    TempDir dir;
    constexpr int kCount = 900;
    const int edited = GetParam();
    const std::string once = MakeLines(dir, "once.gpkg", kCount);
    const std::string piecewise = MakeLines(dir, "piecewise.gpkg", kCount);
    const FileState original = StateOf(once);
    ASSERT_EQ(original.index.size(), static_cast<size_t>(kCount));

    auto a = OpenWorkspace(once);
    auto linesA = a->OpenFeatureClass("lines");
    linesA->AddField(Field{"CULV", FieldType::Integer});
    a->StartEditing(false);
    EditLines(linesA, 1, edited);
    ASSERT_GE(linesA->TouchedIds().size(), 256u);
    a->StopEditing(true);

    auto b = OpenWorkspace(piecewise);
    auto linesB = b->OpenFeatureClass("lines");
    linesB->AddField(Field{"CULV", FieldType::Integer});
    for (int from = 1; from <= edited; from += 100) {
        b->StartEditing(false);
        EditLines(linesB, from, std::min(edited, from + 99));
        ASSERT_LT(linesB->TouchedIds().size(), 256u);
        b->StopEditing(true);
    }

    const FileState bulk = StateOf(once), rowByRow = StateOf(piecewise);
    EXPECT_EQ(bulk.rows.size(), rowByRow.rows.size());
    EXPECT_TRUE(bulk.rows == rowByRow.rows);
    EXPECT_EQ(bulk.index, rowByRow.index);
    EXPECT_EQ(bulk.schema, rowByRow.schema);
    // The row count GDAL keeps is right, or left unknown (GDAL counts then).
    for (const FileState* state : {&bulk, &rowByRow})
        EXPECT_TRUE(state->counts == std::vector<std::string>{"lines|"} ||
                    state->counts == std::vector<std::string>{"lines|" + std::to_string(state->rows.size())})
            << state->counts.front();
    EXPECT_EQ(bulk.schema.size(), Sql(once, "SELECT 1 FROM sqlite_master").size());
    EXPECT_EQ(bulk.index.size(), bulk.rows.size());
    EXPECT_NE(bulk.rows, original.rows);
    EXPECT_EQ(Sql(once, "SELECT rtreecheck('rtree_lines_Shape')"), std::vector<std::string>{"ok"});
    // The triggers are back: a later edit of one row keeps the index current.
    auto f = linesA->GetFeature(1);
    f->SetShape(Line({{-5, -5}, {-6, -6}}));
    f->Store();
    a->Save();
    EXPECT_EQ(Sql(once, "SELECT minx, maxy FROM rtree_lines_Shape WHERE id = 1"), std::vector<std::string>{"-6|-5"});
}

INSTANTIATE_TEST_SUITE_P(Shares, BulkSaves, ::testing::Values(900, 300),
                         [](const auto& info) { return info.param == 900 ? "MostRows" : "AThird"; });

// Every row replaced by new ones in one save (as the flow set-up does when it
// cuts the roads): the table emptied at once, then refilled. The file reads
// back as memory holds it, its triggers are the ones it had (later edits keep
// the index and the row count), and a failure after the emptying leaves the
// file as it was.
TEST(GdalIO, SaveReplacingEveryRowReadsBackWithItsTriggers) {
    TempDir dir;
    const std::string path = MakeLines(dir, "lines.gpkg", 900);
    const FileState original = StateOf(path);
    auto ws = OpenWorkspace(path);
    auto lines = ws->OpenFeatureClass("lines");
    ws->StartEditing(false);
    for (OID id = 1; id <= 900; ++id) lines->GetFeature(id)->Delete();
    for (int i = 0; i < 950; ++i) {
        auto f = lines->CreateFeature();
        f->PutValue(lines->FindField("GRADE"), 0.1 * i);
        f->SetShape(Line({{3.0 * i, 7}, {3.0 * i + 2, 9}}));
        f->Store();
    }
    ws->StopEditing(true);
    const FileState saved = StateOf(path);  // reading checks the row count
    ASSERT_EQ(saved.rows.size(), 950u);
    for (const auto& [id, values] : saved.rows) EXPECT_TRUE(values == lines->FindRow(id)->Values) << id;
    EXPECT_EQ(saved.index.size(), 950u);
    EXPECT_EQ(saved.schema, original.schema);
    EXPECT_EQ(Sql(path, "SELECT rtreecheck('rtree_lines_Shape')"), std::vector<std::string>{"ok"});
    EXPECT_TRUE(saved.counts == std::vector<std::string>{"lines|"} ||
                saved.counts == std::vector<std::string>{"lines|950"})
        << saved.counts.front();
    // A later save of a few rows, through the triggers.
    lines->GetFeature(lines->Rows().begin()->first)->Delete();
    auto g = lines->CreateFeature();
    g->SetShape(Line({{-50, -50}, {-40, -45}}));
    g->Store();
    ws->Save();
    const FileState later = StateOf(path);
    EXPECT_EQ(later.rows.size(), 950u);
    EXPECT_EQ(later.index.size(), 950u);
    EXPECT_EQ(Sql(path, "SELECT rtreecheck('rtree_lines_Shape')"), std::vector<std::string>{"ok"});

    // Every code replaced, the last new one breaking the unique constraint.
    const std::string codesPath = dir / "codes.gpkg";
    WriteCodes(codesPath, 400);
    const auto before = Snapshot(dir.Path());
    auto codesWs = OpenWorkspace(codesPath);
    auto codes = codesWs->Class(0);
    codesWs->StartEditing(false);
    for (OID id = 1; id <= 400; ++id) codes->GetFeature(id)->Delete();
    for (int i = 0; i < 400; ++i) {
        auto f = codes->CreateFeature();
        f->SetShape(Point{static_cast<double>(i), 5});
        f->PutValue(codes->FindField("CODE"), i == 399 ? 1000 : 1000 + i);
        f->Store();
    }
    const HostError e = Catch([&] { codesWs->StopEditing(true); });
    EXPECT_EQ(e.Number, err::SaveFailed);
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST(GdalIO, FailedBulkSaveLeavesTheFileAndItsIndexTriggers) {
    TempDir dir;
    const std::string path = dir / "codes.gpkg";
    WriteCodes(path, 400);
    const auto before = Snapshot(dir.Path());
    auto ws = OpenWorkspace(path);
    auto codes = ws->Class(0);
    ws->StartEditing(false);
    for (OID id = 1; id <= 300; ++id) {
        if (id % 5 == 0) {
            codes->GetFeature(id)->Delete();
            continue;
        }
        auto f = codes->GetFeature(id);
        f->SetShape(Point{static_cast<double>(id), 5});
        f->PutValue(codes->FindField("CODE"), id == 300 - 1 ? 400 : static_cast<int32_t>(id) + 1000);
        f->Store();  // the last one breaks the unique constraint
    }
    const HostError e = Catch([&] { ws->StopEditing(true); });
    EXPECT_EQ(e.Number, err::SaveFailed);
    EXPECT_NE(e.Description.find("UNIQUE"), std::string::npos) << e.Description;
    EXPECT_TRUE(ws->IsBeingEdited());
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST(GdalIO, ShapefileSaveKeepsPrjAndCpgBytes) {
    TempDir dir;
    const std::string path = dir / "roads.shp";
    WriteNewDataSource(path, {MakeRoads()});
    // A .prj in another program's words (GDAL would write it differently).
    std::ofstream(dir / "roads.prj")
        << R"(PROJCS["WGS_1984_UTM_Zone_32N",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",9.0],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]])"
        << "\n";
    const std::string prj = Bytes(dir / "roads.prj"), cpg = Bytes(dir / "roads.cpg");
    for (const char* from : {"road 1", "Straße"}) {
        auto ws = OpenWorkspace(path);
        auto roads = ws->Class(0);
        EXPECT_EQ(roads->GetSpatialReference().Wkt,
                  MakeSpatialReference("EPSG:32632").Wkt);  // one WKT for one CRS
        auto f = ByName(roads, from);
        ASSERT_NE(f, nullptr) << from;
        f->PutValue(roads->FindField("NAME"), "Straße");  // UTF-8 text through the .cpg's encoding
        f->PutValue(roads->FindField("CLASS"), 1);
        f->Store();
        ws->Save();
        EXPECT_EQ(Bytes(dir / "roads.prj"), prj);
        EXPECT_EQ(Bytes(dir / "roads.cpg"), cpg);
    }
    EXPECT_NE(ByName(OpenWorkspace(path)->Class(0), "Straße"), nullptr);
}

TEST(GdalIO, ReadsOgrTypesAndKeepsWhatItDoesNotShow) {
    TempDir dir;
    const std::string path = dir / "lines.gpkg";
    {
        auto ds = CreateDataset(path, "GPKG");
        OGRSpatialReference srs;
        srs.importFromEPSG(2249);  // US survey feet
        OGRLayer* layer = ds->CreateLayer("lines", &srs, wkbMultiLineString25D, nullptr);
        OGRFieldDefn small("small64", OFTInteger64), big("big64", OFTInteger64), date("built", OFTDate);
        layer->CreateField(&small);
        layer->CreateField(&big);
        layer->CreateField(&date);
        AddFeature(layer, "MULTILINESTRING Z ((0 0 5,1 1 6),(2 2 7,3 3 8))", [](OGRFeature& f) {
            f.SetField("small64", GIntBig{42});
            f.SetField("big64", GIntBig{1} << 40);
            f.SetField("built", 2020, 5, 17);
        });
        AddFeature(layer, "MULTILINESTRING Z ((5 5 1,6 6 2))");
        OGRLayer* polys = ds->CreateLayer("parcels", &srs, wkbPolygon, nullptr);
        AddFeature(polys, "POLYGON ((0 0,1 0,1 1,0 0))");
    }
    EXPECT_EQ(ListLayers(path), std::vector<std::string>{"lines"});
    auto ws = OpenWorkspace(path);
    ASSERT_EQ(ws->ClassCount(), 1);  // the polygon layer is not a class...
    auto lines = ws->Class(0);
    EXPECT_EQ(lines->OIDFieldName(), "fid");
    EXPECT_EQ(lines->GetSpatialReference().MapUnits, Units::Feet);
    EXPECT_NEAR(lines->GetSpatialReference().MetersPerUnit, 0.3048006096, 1e-9);
    const Fields& fields = lines->GetFields();
    EXPECT_EQ(fields.GetField(lines->FindField("small64")).Type, FieldType::Integer);
    EXPECT_EQ(fields.GetField(lines->FindField("big64")).Type, FieldType::Double);
    EXPECT_EQ(fields.GetField(lines->FindField("built")).Type, FieldType::String);
    auto f = lines->GetFeature(1);
    EXPECT_EQ(f->GetValue(lines->FindField("small64")), Value(42));
    EXPECT_EQ(f->GetValue(lines->FindField("big64")), Value(static_cast<double>(GIntBig{1} << 40)));
    EXPECT_EQ(f->GetValue(lines->FindField("built")), Value("2020/05/17"));
    EXPECT_EQ(std::get<Polyline>(f->Shape()),
              Polyline(std::vector<Path>{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}));
    EXPECT_TRUE(lines->GetFeature(2)->GetValue(lines->FindField("small64")).IsNull());

    // An attribute edit leaves the Z values and the date as the file had them.
    f->PutValue(lines->FindField("small64"), 43);
    f->Store();
    ws->Save();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
    ASSERT_EQ(ds->GetLayerCount(), 2);  // ...and is still in the file
    OGRFeatureUniquePtr back(ds->GetLayerByName("lines")->GetFeature(1));
    EXPECT_EQ(back->GetFieldAsInteger64("small64"), 43);
    EXPECT_STREQ(back->GetFieldAsString("built"), "2020/05/17");
    const auto* mls = back->GetGeometryRef()->toMultiLineString();
    EXPECT_EQ(mls->getGeometryRef(1)->getZ(1), 8.0);
    EXPECT_EQ(ds->GetLayerByName("parcels")->GetFeatureCount(), 1);
}

TEST(GdalIO, StopEditingWithoutSavingWritesNothing) {
    TempDir dir;
    const std::string path = dir / "roads.gpkg";
    WriteNewDataSource(path, {MakeRoads(), MakeCulverts()});
    const auto before = Snapshot(dir.Path());
    auto ws = OpenWorkspace(path);
    auto roads = ws->OpenFeatureClass("roads");
    ws->StartEditing(true);
    auto f = roads->GetFeature(1);
    f->PutValue(roads->FindField("GRADE"), 3.0);
    f->Store();
    roads->GetFeature(2)->Delete();
    ws->StopEditing(false);
    EXPECT_EQ(Snapshot(dir.Path()), before);
    ws->StartEditing(false);
    ws->StopEditing(true);  // nothing pending: the file is not even opened
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// --- failed saves ---------------------------------------------------------------

// A Shapefile save writes the records of the common kind of layer itself:
// byte for byte what GDAL writes for the same edits, in every file. What it
// does not take (a text to recode, a value wider than its field) GDAL writes.
TEST(GdalIO, ShapefileRecordsAreTheBytesGdalWrites) {
    struct Case {
        const char* name;
        OGRwkbGeometryType type;
        const char* encoding;
        bool direct;  // the records are written without GDAL
        std::function<void(FeatureClass&)> edit;
        bool wide = false;  // the file has a field of 64-bit whole numbers
        bool twice = false;  // edited and saved again after the first save (which renumbers the features)
    };
    // Every kind of value: nulls, negatives, -0, halves, large and small
    // reals, texts up to their width, shapes of one and of two parts, none.
    const auto values = [](FeatureClass& cls, int i, FeaturePtr f) {
        const int name = cls.FindField("NAME"), count = cls.FindField("COUNT"), real = cls.FindField("REAL"),
                  added = cls.FindField("ADDED"), label = cls.FindField("LABEL");
        const double reals[] = {0.0, -0.0, 2.5, -1234.5625, 1e7 / 3, 1e-7, 0.0005, 9999999.999};
        f->PutValue(name, i % 5 == 0 ? Value() : Value(std::string("r") + std::to_string(i * 7919)));
        f->PutValue(count, i % 7 == 0 ? Value() : Value(int32_t((i % 2 ? -1 : 1) * i * 1031)));
        f->PutValue(real, i % 6 == 0 ? Value() : Value(reals[i % 8] * (i % 3 ? 1 : -1)));
        f->PutValue(added, Value(int32_t(i - 4)));
        f->PutValue(label, i % 4 == 0 ? Value() : Value(reals[(i + 3) % 8] + i));
        f->Store();
    };
    const auto editAll = [&values](FeatureClass& cls) {
        cls.AddField(Field{"ADDED", FieldType::Integer});
        cls.AddField(Field{"LABEL", FieldType::Double});
        std::vector<OID> ids;
        auto cursor = cls.Search(nullptr);
        while (auto f = cursor->NextFeature()) ids.push_back(f->GetOID());
        for (size_t i = 0; i < ids.size(); ++i) {
            auto f = cls.GetFeature(ids[i]);
            if (i == 3) {
                f->Delete();
                continue;
            }
            if (i == 5) f->SetShape(Geometry{});
            values(cls, static_cast<int>(i), f);
        }
        for (int i = 20; i < 24; ++i) {
            auto f = cls.CreateFeature();
            if (cls.GetShapeType() == ShapeType::Point)
                f->SetShape(Point{-5.25 * i, 1e6 + i});
            else if (i % 2)
                f->SetShape(Polyline(std::vector<Path>{{{0, 0}, {1, 1}}, {{2, 2}, {3, 2.5}, {-4, 7}}}));
            else
                f->SetShape(Line({{1.0 * i, -2}, {1.0 * i + 0.125, 3}}));
            values(cls, i, f);
        }
    };
    const auto setText = [](const char* text) {
        return [text](FeatureClass& cls) {
            auto f = cls.GetFeature(cls.Query(nullptr).front());
            f->PutValue(cls.FindField("NAME"), Value(text));
            f->Store();
        };
    };
    const auto setCount = [](int32_t v) {
        return [v](FeatureClass& cls) {
            auto f = cls.GetFeature(cls.Query(nullptr).back());
            f->PutValue(cls.FindField("COUNT"), Value(v));
            f->Store();
        };
    };
    const std::vector<Case> cases{
        {"lines, UTF-8", wkbLineString, "UTF-8", true, [&](FeatureClass& c) {
             editAll(c);
             setText("Straße")(c);
         }},
        {"points, UTF-8", wkbPoint, "UTF-8", true, editAll},
        {"lines, Latin-1, ASCII texts", wkbLineString, "ISO-8859-1", true, editAll},
        {"a text to recode", wkbLineString, "ISO-8859-1", false, setText("Straße")},
        {"a text wider than its field", wkbLineString, "UTF-8", false, setText("a text of 21 letters.")},
        {"a number wider than its field", wkbPoint, "UTF-8", false, setCount(-1234567)},
        {"nothing but a field", wkbPoint, "UTF-8", true, [](FeatureClass& c) {
             c.AddField(Field{"ADDED", FieldType::Integer});
         }},
        {"one text, the rest as read", wkbLineString, "UTF-8", true, setText("changed")},
        {"64-bit numbers read back from the file", wkbLineString, "UTF-8", true, editAll, true},
        {"saved again after a delete", wkbPoint, "UTF-8", true, editAll, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir / "source.shp";
        {
            auto ds = CreateDataset(source, "ESRI Shapefile");
            CPLStringList options;
            options.SetNameValue("ENCODING", c.encoding);
            OGRSpatialReference srs;
            srs.importFromEPSG(32632);
            OGRLayer* layer = ds->CreateLayer("source", &srs, c.type, options.List());
            OGRFieldDefn name("NAME", OFTString), count("COUNT", OFTInteger), real("REAL", OFTReal),
                big("BIG", OFTInteger64);
            name.SetWidth(12);
            count.SetWidth(7);
            real.SetWidth(18);
            real.SetPrecision(4);
            big.SetWidth(15);
            for (OGRFieldDefn* d : {&name, &count, &real}) layer->CreateField(d);
            if (c.wide) layer->CreateField(&big);
            for (int i = 0; i < 8; ++i) {
                const std::string wkt = c.type == wkbPoint
                                            ? "POINT (" + std::to_string(3 * i) + " " + std::to_string(-i) + ")"
                                            : "LINESTRING (" + std::to_string(i) + " 0, 5 " + std::to_string(i) + ")";
                AddFeature(layer, wkt.c_str(), [&c, i](OGRFeature& f) {
                    f.SetField("NAME", ("n" + std::to_string(i)).c_str());
                    f.SetField("COUNT", i * 3);
                    f.SetField("REAL", i / 3.0);
                    if (c.wide) f.SetField("BIG", GIntBig{123456789012} * (i - 3));
                });
            }
        }
        std::map<std::string, std::string> saved[2];
        for (const bool direct : {true, false}) {
            const fs::path folder = dir.Path() / (direct ? "direct" : "gdal");
            fs::create_directory(folder);
            for (const char* ext : {".shp", ".shx", ".dbf", ".prj", ".cpg"})
                fs::copy_file(dir.Path() / (std::string("source") + ext), folder / (std::string("roads") + ext));
            const bool before = host::gdal::WriteShapefileRecordsDirectly(direct);
            const int written = host::gdal::ShapefileLayersWrittenDirectly();
            auto ws = OpenWorkspace((folder / "roads.shp").string());
            c.edit(*ws->Class(0));
            ws->Save();
            if (c.twice) {
                setText("again")(*ws->Class(0));
                ws->Save();
            }
            host::gdal::WriteShapefileRecordsDirectly(before);
            EXPECT_EQ(host::gdal::ShapefileLayersWrittenDirectly() - written,
                      direct && c.direct ? (c.twice ? 2 : 1) : 0);
            saved[direct ? 0 : 1] = Snapshot(folder);
            // What was saved reads back as the workspace holds it.
            auto again = OpenWorkspace((folder / "roads.shp").string());
            EXPECT_EQ(again->Class(0)->FeatureCount(), ws->Class(0)->FeatureCount());
        }
        ASSERT_EQ(saved[0].size(), saved[1].size());
        for (const auto& [file, bytes] : saved[1]) EXPECT_TRUE(saved[0][file] == bytes) << file;
    }
}

TEST(GdalIO, ShapefileRefusesLongFieldNameBeforeWriting) {
    TempDir dir;
    const std::string path = dir / "roads.shp";
    WriteNewDataSource(path, {MakeRoads()});
    const auto before = Snapshot(dir.Path());
    auto ws = OpenWorkspace(path);
    ws->Class(0)->AddField(Field{"SEDIMENT_T", FieldType::Double});  // 10 characters: fine
    ws->Class(0)->AddField(Field{"SEDIMENT_TONS", FieldType::Double});
    const HostError e = Catch([&] { ws->Save(); });
    EXPECT_EQ(e.Number, err::SaveFailed);
    EXPECT_NE(e.Description.find("SEDIMENT_TONS"), std::string::npos) << e.Description;
    EXPECT_NE(e.Description.find("10 characters"), std::string::npos) << e.Description;
    EXPECT_NE(e.Description.find("roads.shp"), std::string::npos) << e.Description;
    EXPECT_EQ(Snapshot(dir.Path()), before);
    EXPECT_TRUE(ws->IsDirty());  // nothing lost in memory either
}

TEST(GdalIO, FailedGeoPackageSaveRollsBackEverything) {
    TempDir dir;
    const std::string path = dir / "codes.gpkg";
    WriteCodes(path, 3);
    const auto before = Snapshot(dir.Path());
    auto ws = OpenWorkspace(path);
    auto codes = ws->Class(0);
    codes->AddField(Field{"EXTRA", FieldType::Double});
    ws->StartEditing(false);
    auto a = codes->GetFeature(1);
    a->SetShape(Point{5, 5});  // written first, then rolled back
    a->Store();
    auto b = codes->GetFeature(3);
    b->PutValue(codes->FindField("CODE"), 2);  // breaks the file's unique constraint
    b->Store();
    const HostError e = Catch([&] { ws->StopEditing(true); });
    EXPECT_EQ(e.Number, err::SaveFailed);
    EXPECT_NE(e.Description.find("codes.gpkg"), std::string::npos) << e.Description;
    EXPECT_NE(e.Description.find("UNIQUE"), std::string::npos) << e.Description;
    EXPECT_TRUE(ws->IsBeingEdited());
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// The files cannot take the save: larger files than the process may write
// (which holds for root too, as the tests run in CI), and, for a user the
// system holds to permissions, a folder without write permission. The save
// fails with the file's name and every file stays as it was.
TEST(GdalIO, ASaveThatCannotWriteFailsCleanly) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> block;
        std::function<void(const fs::path&)> unblock;
    };
    struct rlimit sizeLimit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
    std::vector<Case> cases{
        {"files may not grow",
         [&](const fs::path&) {
             // The limit makes a write beyond it fail (EFBIG) instead of
             // stopping the process.
             std::signal(SIGXFSZ, SIG_IGN);
             struct rlimit tight = sizeLimit;
             tight.rlim_cur = 512;
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
         },
         [&](const fs::path&) {
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
             std::signal(SIGXFSZ, SIG_DFL);
         }},
    };
    if (::geteuid() != 0) {
        cases.push_back({"read-only folder",
                         [](const fs::path& folder) {
                             fs::permissions(folder,
                                             fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                             fs::perm_options::remove);
                         },
                         [](const fs::path& folder) {
                             fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
                         }});
    }
    for (const Case& c : cases) {
        for (const char* ext : {".gpkg", ".shp"}) {
            SCOPED_TRACE(std::string(c.name) + " " + ext);
            TempDir dir;
            const std::string path = dir / (std::string("roads") + ext);
            WriteNewDataSource(path, {MakeRoads()});
            auto ws = OpenWorkspace(path);
            auto f = ws->Class(0)->GetFeature(ws->Class(0)->Rows().begin()->first);
            f->PutValue(ws->Class(0)->FindField("CLASS"), 99);
            f->Store();
            // Enough new features that the save writes more than the limit.
            for (int i = 0; i < 200; ++i) {
                auto g = ws->Class(0)->CreateFeature();
                g->SetShape(Polyline(Path{{0.0, i * 1.0}, {50.0, i * 1.0 + 0.5}, {100.0, i * 1.0}}));
                g->Store();
            }
            const auto before = Snapshot(dir.Path());
            c.block(dir.Path());
            const HostError e = Catch([&] { ws->Save(); });
            c.unblock(dir.Path());
            EXPECT_EQ(e.Number, err::SaveFailed);
            EXPECT_NE(e.Description.find(path), std::string::npos) << e.Description;
            EXPECT_EQ(Snapshot(dir.Path()), before);
            EXPECT_TRUE(ws->IsDirty());  // nothing lost: the edits wait for the next save
        }
    }
}

// --- bad input -------------------------------------------------------------------

TEST(GdalIO, BadInputIsRefusedWithReason) {
    TempDir dir;
    WriteNewDataSource(dir / "good.shp", {MakeRoads("good")});
    const auto copyShapefile = [&](const std::string& stem) {
        for (const char* ext : {".shp", ".shx", ".dbf", ".prj", ".cpg"})
            fs::copy_file(dir / (std::string("good") + ext), dir / (stem + ext));
    };
    copyShapefile("noshx");
    fs::remove(dir / "noshx.shx");
    copyShapefile("truncated");
    fs::resize_file(dir / "truncated.shp", fs::file_size(dir / "truncated.shp") - 40);
    copyShapefile("empty");
    fs::resize_file(dir / "empty.shp", 0);
    std::ofstream(dir / "text.gpkg") << "not a database";
    {
        auto ds = CreateDataset(dir / "parcels.gpkg", "GPKG");
        AddFeature(ds->CreateLayer("parcels", nullptr, wkbPolygon, nullptr), "POLYGON ((0 0,1 0,1 1,0 0))");
        OGRLayer* mixed = ds->CreateLayer("mixed", nullptr, wkbUnknown, nullptr);
        AddFeature(mixed, "POINT (0 0)");
        AddFeature(mixed, "LINESTRING (0 0,1 1)");
    }
    {
        auto ds = CreateDataset(dir / "onlyparcels.gpkg", "GPKG");
        AddFeature(ds->CreateLayer("parcels", nullptr, wkbPolygon, nullptr), "POLYGON ((0 0,1 0,1 1,0 0))");
    }
    const auto before = Snapshot(dir.Path());

    struct Case {
        const char* file;
        int32_t number;
        const char* says;
    };
    const Case cases[] = {
        {"missing.gpkg", err::FileError, "not found"},
        {"text.gpkg", err::FileError, "cannot open"},
        {"noshx.shp", err::FileError, ".shx"},
        {"truncated.shp", err::FileError, "cannot be read"},
        {"empty.shp", err::FileError, "cannot open"},
        {"parcels.gpkg", err::WrongGeometryType, "mixed"},
        {"onlyparcels.gpkg", err::WrongGeometryType, "no point"},
    };
    for (const Case& c : cases) {
        const HostError e = Catch([&] { (void)OpenWorkspace(dir / c.file); });
        EXPECT_EQ(e.Number, c.number) << c.file << ": " << e.Description;
        EXPECT_NE(e.Description.find(c.file), std::string::npos) << e.Description;
        EXPECT_NE(e.Description.find(c.says), std::string::npos) << c.file << ": " << e.Description;
    }
    EXPECT_EQ(Catch([&] { (void)OpenRaster(dir / "good.shp"); }).Number, err::FileError);
    EXPECT_EQ(Catch([&] { (void)ListLayers(dir / "missing.gpkg"); }).Number, err::FileError);
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// --- rasters ---------------------------------------------------------------------

// Filling a DEM's voids writes no file: it works where no file may grow (a
// kill in the middle leaves nothing behind in the working folder either).
TEST(GdalIO, FillingVoidsWritesNoFile) {
    Raster dem(40, 30, 1000.0, 2000.0, 30.0, -9999.0);
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c) dem.Set(c, r, static_cast<float>(100 + r + 2 * c));
    for (int r = 10; r < 13; ++r)
        for (int c = 20; c < 23; ++c) dem.Set(c, r, -9999.0f);
    struct rlimit sizeLimit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = sizeLimit;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    int filled = -1;
    const HostError e = [&] {
        try {
            filled = host::gdal::FillVoids(dem, 10.0);
        } catch (const HostError& error) {
            return error;
        }
        return HostError(0, "", "");
    }();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(e.Number, 0) << e.Description;
    EXPECT_EQ(filled, 9);
    // Interpolated from the void's edges: between the values around it.
    EXPECT_GT(dem.At(21, 11), 100 + 9 + 2 * 19);
    EXPECT_LT(dem.At(21, 11), 100 + 13 + 2 * 23);
}

TEST(GdalIO, RasterRoundTripKeepsGridNoDataAndCrs) {
    TempDir dir;
    Raster dem(5, 4, 1000.0, 2000.0, 30.0, -9999.0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) dem.Set(c, r, static_cast<float>(100 + 10 * r + c) + 0.5f);
    dem.Set(2, 1, -9999.0f);
    dem.SetSpatialReference(MakeSpatialReference("EPSG:32632"));
    const std::string path = dir / "dem.tif";
    WriteGeoTiff(dem, path);
    WriteGeoTiff(dem, path);  // over an existing file
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"dem.tif"});

    auto back = OpenRaster(path, true);
    EXPECT_EQ(back->Cols(), 5);
    EXPECT_EQ(back->Rows(), 4);
    EXPECT_EQ(back->OriginX(), 1000.0);
    EXPECT_EQ(back->OriginY(), 2000.0);
    EXPECT_EQ(back->CellSize(), 30.0);
    EXPECT_EQ(back->NoData(), std::optional<double>(-9999.0));
    EXPECT_FALSE(back->IsIntegral());
    EXPECT_EQ(back->Name(), "dem");
    EXPECT_EQ(back->PathName(), path);
    EXPECT_EQ(back->Data(), dem.Data());
    EXPECT_EQ(back->GetSpatialReference().Wkt, dem.GetSpatialReference().Wkt);
    EXPECT_EQ(back->Identify(Point{1000.0 + 45, 2000.0 - 15}), std::optional<std::string>("101.5"));
    EXPECT_FALSE(back->Identify(Point{1000.0 + 75, 2000.0 - 45}).has_value());  // NoData cell
}

TEST(GdalIO, MapUnitsComeFromTheCrs) {
    TempDir dir;
    struct Case {
        const char* definition;
        Units units;
        double metersPerUnit;
    };
    const Case cases[] = {
        {"EPSG:32632", Units::Meters, 1.0},
        {"EPSG:4326", Units::DecimalDegrees, 0.0},
        {"EPSG:2249", Units::Feet, 0.3048006096012192},  // US survey foot
        {"EPSG:2326", Units::Meters, 1.0},
        {"", Units::Unknown, 0.0},
    };
    for (const Case& c : cases) {
        Raster r(2, 2, 0.0, 2.0, 1.0);
        if (*c.definition != '\0') r.SetSpatialReference(MakeSpatialReference(c.definition));
        const std::string path = dir / "r.tif";
        WriteGeoTiff(r, path);
        const SpatialReference srs = OpenRaster(path)->GetSpatialReference();
        EXPECT_EQ(srs.MapUnits, c.units) << c.definition;
        EXPECT_NEAR(srs.MetersPerUnit, c.metersPerUnit, 1e-9) << c.definition;
        EXPECT_EQ(srs.IsEmpty(), *c.definition == '\0');
        if (*c.definition == '\0') {
            const HostError e = Catch([&] { (void)OpenRaster(path, true); });
            EXPECT_EQ(e.Number, err::NoCrs);
            EXPECT_NE(e.Description.find("r.tif"), std::string::npos) << e.Description;
        }
    }
    EXPECT_EQ(MakeSpatialReference("EPSG:32632").Name, "WGS 84 / UTM zone 32N");
    EXPECT_FALSE(SameCrs(MakeSpatialReference("EPSG:32632"), MakeSpatialReference("EPSG:32633")));
    EXPECT_EQ(Catch([] { (void)MakeSpatialReference("/etc/passwd"); }).Number, err::InvalidArg);
}

TEST(GdalIO, RasterTypesAndGeoreferencing) {
    TempDir dir;
    struct Case {
        const char* file;
        GDALDataType type;
        double gt[6];
        int32_t error;  // 0: opens
        bool integral;
    };
    const Case cases[] = {
        {"int16.tif", GDT_Int16, {0, 10, 0, 100, 0, -10}, 0, true},
        {"byte.tif", GDT_Byte, {0, 10, 0, 100, 0, -10}, 0, true},
        {"float64.tif", GDT_Float64, {0, 10, 0, 100, 0, -10}, 0, false},
        {"rotated.tif", GDT_Float32, {0, 10, 1, 100, 1, -10}, err::FileError, false},
        {"oblong.tif", GDT_Float32, {0, 10, 0, 100, 0, -20}, err::FileError, false},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.file;
        {
            GDALAllRegister();
            GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
                path.c_str(), 3, 3, 1, c.type, nullptr));
            double gt[6];
            std::copy(std::begin(c.gt), std::end(c.gt), gt);
            ds->SetGeoTransform(gt);
            ds->GetRasterBand(1)->Fill(7);
        }
        if (c.error != 0) {
            const HostError e = Catch([&] { (void)OpenRaster(path); });
            EXPECT_EQ(e.Number, c.error) << c.file;
            EXPECT_NE(e.Description.find(c.file), std::string::npos) << e.Description;
            continue;
        }
        auto r = OpenRaster(path);
        EXPECT_EQ(r->IsIntegral(), c.integral) << c.file;
        EXPECT_EQ(r->At(1, 1), 7.0f);
        EXPECT_FALSE(r->NoData().has_value());
        EXPECT_EQ(r->Identify(Point{15, 85}), std::optional<std::string>("7"));
    }
}

// --- real data (when the shared folder is there) -----------------------------------

TEST(GdalIO, RealData) {
    const fs::path root = fs::path(KESTRUNE_SHARED_DIR) / "realdata" / "bayreuth";
    if (!fs::exists(root)) GTEST_SKIP() << root << " is not there";
    auto gpkg = OpenWorkspace((root / "roads.gpkg").string());
    auto shp = OpenWorkspace((root / "shp" / "roads.shp").string());
    ASSERT_EQ(gpkg->ClassCount(), 1);
    auto a = gpkg->Class(0), b = shp->Class(0);
    EXPECT_GE(a->FeatureCount(), 835);
    EXPECT_EQ(a->FeatureCount(), b->FeatureCount());
    EXPECT_EQ(a->GetShapeType(), ShapeType::Polyline);
    EXPECT_EQ(a->OIDFieldName(), "fid");
    EXPECT_EQ(b->OIDFieldName(), "FID");
    EXPECT_EQ(a->GetSpatialReference().MapUnits, Units::Meters);
    EXPECT_EQ(a->GetSpatialReference().Wkt, b->GetSpatialReference().Wkt);
    EXPECT_EQ(a->GetFields().FieldCount(), b->GetFields().FieldCount());
    auto dem = OpenRaster((root / "dem_30m.tif").string(), true);
    EXPECT_EQ(dem->GetSpatialReference().MapUnits, Units::Meters);
    EXPECT_TRUE(SameCrs(dem->GetSpatialReference(), a->GetSpatialReference()));
    EXPECT_NEAR(dem->CellSize(), 30.0, 1e-6);
    EXPECT_EQ(dem->Name(), "dem_30m");
}

// --- interrupted saves ---------------------------------------------------------------

namespace {

// Every feature as one line (sorted by NAME): its values and its shape, so
// that a row attached to another feature's shape shows.
std::string Content(const std::string& path) {
    auto cls = OpenWorkspace(path)->Class(0);
    std::vector<std::string> rows;
    const auto cursor = cls->Search(nullptr);
    while (auto f = cursor->NextFeature()) {
        std::string row;
        for (int i = 0; i < cls->GetFields().FieldCount(); ++i) {
            const Field& field = cls->GetFields().GetField(i);
            if (field.Type == FieldType::OID) continue;
            const Value v = f->GetValue(i);
            if (field.Type == FieldType::Geometry) {
                const Geometry shape = f->Shape();
                const auto* line = std::get_if<Polyline>(&shape);
                if (line == nullptr) row += "no shape";
                for (const Path& part : line ? line->Parts() : std::vector<Path>{})
                    for (const Point& p : part) row += std::to_string(p.X) + " " + std::to_string(p.Y) + ",";
            } else {
                row += field.Name + "=" + (v.IsNull() ? "null" : v.ToString()) + ";";
            }
        }
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const auto& r : rows) out += r + "\n";
    return out;
}

// Opens the file set, changes its schema and features and saves it.
void EditAndSave(const std::string& path) {
    auto ws = OpenWorkspace(path);
    auto roads = ws->Class(0);
    roads->AddField(Field{"CULV", FieldType::Integer});
    ws->StartEditing(false);
    auto f = ByName(roads, "road 1");
    f->PutValue(roads->FindField("GRADE"), 9.25);
    f->SetShape(Line({{1, 2}, {3, 4}, {5, 6}}));
    f->Store();
    ByName(roads, "road 3")->Delete();
    auto g = roads->CreateFeature();
    g->PutValue(roads->FindField("NAME"), "new road");
    g->PutValue(roads->FindField("CULV"), 4);
    g->SetShape(Line({{7, 7}, {8, 8}}));
    g->Store();
    ws->StopEditing(true);
}

}  // namespace

// Killed at any write of its commit (or failing there), a Shapefile or
// GeoJSON save leaves, once the file is opened again, the old data or the
// new, every row on its own shape, and nothing else in the folder.
TEST(GdalIO, SaveKilledOrFailingAtEveryStepReopensOldOrNew) {
    using test_support::FaultyFileSystem;
    for (const std::string ext : {".shp", ".geojson"}) {
        const auto fresh = [&](TempDir& dir) {
            const std::string path = dir / ("roads" + ext);
            WriteNewDataSource(path, {MakeRoads()});
            if (ext == ".shp") std::ofstream(dir / "roads.sbn") << "another program's index";
            return path;
        };
        std::string oldContent, newContent;
        std::set<std::string> oldNames, newNames;
        int calls = 0;
        {
            TempDir dir;
            const std::string path = fresh(dir);
            oldContent = Content(path);
            oldNames = Names(dir.Path());
            FaultyFileSystem counting(-1, FaultyFileSystem::Mode::Kill);
            {
                test_support::UseFileSystem use(counting);
                EditAndSave(path);
            }
            calls = counting.Calls();
            newContent = Content(path);
            newNames = Names(dir.Path());
        }
        ASSERT_NE(oldContent, newContent);
        ASSERT_GE(calls, ext == ".shp" ? 10 : 2) << ext;
        for (const auto mode : {FaultyFileSystem::Mode::Kill, FaultyFileSystem::Mode::Error}) {
            for (int n = 1; n <= calls; ++n) {
                TempDir dir;
                const std::string path = fresh(dir);
                FaultyFileSystem faulty(n, mode, ENOSPC);
                bool failed = false;
                {
                    test_support::UseFileSystem use(faulty);
                    try {
                        EditAndSave(path);
                    } catch (const HostError& e) {
                        failed = true;
                        EXPECT_EQ(e.Number, err::SaveFailed);
                        if (mode == FaultyFileSystem::Mode::Error) {
                            EXPECT_NE(e.Description.find("No space left on device"), std::string::npos)
                                << e.Description;
                        }
                    }
                }
                const std::string step = ext + " step " + std::to_string(n) + " (" + faulty.Log()[n - 1] + ")";
                test_support::NextProgram next;
                test_support::UseFileSystem use(next);
                const std::string content = Content(path);
                EXPECT_TRUE(content == oldContent || content == newContent) << step << "\n" << content;
                if (mode == FaultyFileSystem::Mode::Error) {
                    EXPECT_EQ(content, failed ? oldContent : newContent) << step;
                }
                EXPECT_EQ(Names(dir.Path()), content == oldContent ? oldNames : newNames) << step;
            }
        }
    }
}

// A GeoPackage whose writer was killed in a transaction (a hot journal left
// beside it) opens with its last committed data, and saves again.
TEST(GdalIO, GeoPackageWithAHotJournalOpensWithItsCommittedData) {
    TempDir dir;
    const std::string path = dir / "roads.gpkg";
    WriteNewDataSource(path, {MakeRoads()});
    const std::string before = Content(path);
    const pid_t child = ::fork();
    if (child == 0) {
        GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        // A tiny page cache makes SQLite write changed pages into the file before the commit.
        ds->ExecuteSQL("PRAGMA cache_size = 1", nullptr, nullptr);
        ds->ExecuteSQL("BEGIN", nullptr, nullptr);
        for (const char* trigger : {"rtree_roads_Shape_update1", "rtree_roads_Shape_update2", "rtree_roads_Shape_update3",
                                    "rtree_roads_Shape_update4", "rtree_roads_Shape_delete"})
            ds->ExecuteSQL(("DROP TRIGGER IF EXISTS " + std::string(trigger)).c_str(), nullptr, nullptr);
        ds->ExecuteSQL("UPDATE roads SET NAME = 'half written', Shape = NULL", nullptr, nullptr);
        ds->ExecuteSQL("DELETE FROM roads WHERE OBJECTID > 2", nullptr, nullptr);
        ::_exit(0);  // killed before the commit
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(fs::exists(path + "-journal"));
    ASSERT_GT(fs::file_size(path + "-journal"), 0u);
    EXPECT_EQ(Content(path), before);
    EXPECT_FALSE(fs::exists(path + "-journal") && fs::file_size(path + "-journal") > 0);
    EditAndSave(path);
    EXPECT_NE(Content(path), before);
}

// A GeoPackage with a write-ahead log not yet folded into it: read for
// copying, the file and its log stay byte for byte as they were, and what
// the log holds is read.
TEST(GdalIO, ReadingAGeoPackageWithAWriteAheadLogWritesNothing) {
    TempDir dir;
    const std::string path = dir / "roads.gpkg";
    WriteNewDataSource(path, {MakeRoads()});
    const pid_t child = ::fork();
    if (child == 0) {
        GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        ds->ExecuteSQL("PRAGMA journal_mode = WAL", nullptr, nullptr);
        ds->ExecuteSQL("PRAGMA wal_autocheckpoint = 0", nullptr, nullptr);
        ds->ExecuteSQL("UPDATE roads SET CLASS = 77", nullptr, nullptr);
        ::_exit(0);  // gone before the log is folded in
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(fs::exists(path + "-wal"));
    const auto before = Snapshot(dir.Path());
    auto ws = OpenWorkspace(path, kDefaultXYTolerance, host::gdal::Access::Reading);
    auto roads = ws->OpenFeatureClass("roads");
    EXPECT_EQ(roads->GetFeature(roads->Rows().begin()->first)->GetValue(roads->FindField("CLASS")), Value(77));
    ws.reset();
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// Z and M values follow the vertices: through a reversal, a cut (the new
// vertex interpolated), an attribute edit and a moved point; a new point
// has none to take.
TEST(GdalIO, ZAndMSurviveEditsOfTheShapes) {
    for (const std::string ext : {".gpkg", ".shp"}) {
        TempDir dir;
        const std::string roadsPath = dir / ("roads" + ext), culvertsPath = dir / ("culverts" + ext);
        {
            GDALAllRegister();
            const char* driver = ext == ".gpkg" ? "GPKG" : "ESRI Shapefile";
            auto ds = CreateDataset(roadsPath, driver);
            OGRLayer* layer = ds->CreateLayer("roads", nullptr, wkbLineStringZM, nullptr);
            OGRFieldDefn name("NAME", OFTString);
            layer->CreateField(&name);
            AddFeature(layer, "LINESTRING ZM (0 0 100 0,10 0 90 10,20 0 70 20)",
                       [](OGRFeature& f) { f.SetField("NAME", "cut"); });
            AddFeature(layer, "LINESTRING ZM (0 5 50 0,10 5 60 10)", [](OGRFeature& f) { f.SetField("NAME", "turn"); });
            AddFeature(layer, "LINESTRING ZM (0 9 7 1,10 9 8 2)", [](OGRFeature& f) { f.SetField("NAME", "named"); });
            auto cds = CreateDataset(culvertsPath, driver);
            OGRLayer* points = cds->CreateLayer("culverts", nullptr, wkbPoint25D, nullptr);
            AddFeature(points, "POINT Z (1 1 33)");
        }
        {
            auto ws = OpenWorkspace(roadsPath);
            auto roads = ws->Class(0);
            ws->StartEditing(false);
            auto cut = ByName(roads, "cut");
            auto piece = roads->CreateFeature();
            piece->SetShape(Line({{15, 0}, {20, 0}}));
            piece->PutValue(roads->FindField("NAME"), "piece");
            piece->Store();
            cut->SetShape(Line({{0, 0}, {10, 0}, {15, 0}}));
            cut->Store();
            auto turn = ByName(roads, "turn");
            turn->SetShape(Line({{10, 5}, {0, 5}}));
            turn->Store();
            auto named = ByName(roads, "named");
            named->PutValue(roads->FindField("NAME"), "renamed");
            named->Store();
            ws->StopEditing(true);
            auto cws = OpenWorkspace(culvertsPath);
            auto culverts = cws->Class(0);
            auto moved = culverts->GetFeature(culverts->Rows().begin()->first);
            moved->SetShape(Point{2, 2});
            moved->Store();
            auto added = culverts->CreateFeature();
            added->SetShape(Point{5, 5});
            added->Store();
            cws->Save();
        }
        GDALDatasetUniquePtr ds(GDALDataset::Open(roadsPath.c_str(), GDAL_OF_VECTOR));
        OGRLayer* layer = ds->GetLayer(0);
        EXPECT_TRUE(wkbHasZ(layer->GetGeomType()) && wkbHasM(layer->GetGeomType())) << ext;
        std::map<std::string, std::string> zm;
        for (auto& f : *layer) {
            std::string text;
            const OGRLineString* line = f->GetGeometryRef()->toLineString();
            for (int i = 0; i < line->getNumPoints(); ++i)
                text += std::to_string(static_cast<int>(line->getZ(i))) + "/" + std::to_string(static_cast<int>(line->getM(i))) + " ";
            zm[f->GetFieldAsString("NAME")] = text;
        }
        EXPECT_EQ(zm["cut"], "100/0 90/10 80/15 ") << ext;
        EXPECT_EQ(zm["piece"], "80/15 70/20 ") << ext;
        EXPECT_EQ(zm["turn"], "60/10 50/0 ") << ext;
        EXPECT_EQ(zm["renamed"], "7/1 8/2 ") << ext;
        GDALDatasetUniquePtr cds(GDALDataset::Open(culvertsPath.c_str(), GDAL_OF_VECTOR));
        std::vector<double> z;
        for (auto& f : *cds->GetLayer(0)) z.push_back(f->GetGeometryRef()->toPoint()->getZ());
        EXPECT_EQ(z, (std::vector<double>{33, 0})) << ext;
    }
}

// A coordinate system without an EPSG code (a PROJ string in feet) read from
// a GeoTIFF and from a GeoPackage is one coordinate system to the host.
TEST(GdalIO, OneCoordinateSystemWithoutACodeIsTheSameInEveryFormat) {
    TempDir dir;
    OGRSpatialReference feet;
    feet.SetFromUserInput("+proj=utm +zone=32 +datum=WGS84 +units=ft +no_defs");
    {
        auto ds = CreateDataset(dir / "roads.gpkg", "GPKG");
        AddFeature(ds->CreateLayer("roads", &feet, wkbLineString, nullptr), "LINESTRING (0 0,10 10)");
        GDALDatasetUniquePtr tif(
            GetGDALDriverManager()->GetDriverByName("GTiff")->Create((dir / "dem.tif").c_str(), 2, 2, 1, GDT_Float32,
                                                                     nullptr));
        double gt[6] = {0, 10, 0, 20, 0, -10};
        tif->SetGeoTransform(gt);
        tif->SetSpatialRef(&feet);
    }
    const SpatialReference roads = OpenWorkspace(dir / "roads.gpkg")->Class(0)->GetSpatialReference();
    const SpatialReference dem = OpenRaster(dir / "dem.tif")->GetSpatialReference();
    EXPECT_TRUE(roads.SameAs(dem)) << roads.Wkt << "\n" << dem.Wkt;
    EXPECT_EQ(roads.MapUnits, Units::Feet);
}

// A raster too large for memory is refused by its size before it is read.
TEST(GdalIO, RasterTooLargeToReadIsRefusedBeforeReading) {
    TempDir dir;
    const std::string path = dir / "huge.tif";
    {
        GDALAllRegister();
        const char* options[] = {"SPARSE_OK=TRUE", "TILED=YES", "BIGTIFF=YES", nullptr};
        GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            path.c_str(), 400000, 400000, 1, GDT_Float32, const_cast<char**>(options)));
        double gt[6] = {0, 10, 0, 4000000, 0, -10};
        ds->SetGeoTransform(gt);
    }
    const HostError e = Catch([&] { (void)OpenRaster(path); });
    EXPECT_EQ(e.Number, err::FileError);
    EXPECT_NE(e.Description.find("is too large to read: 400000 x 400000 cells"), std::string::npos) << e.Description;
}

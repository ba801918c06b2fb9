// The check of the user's input files: what it accepts and how it resolves the
// layers, and that a refused input names its problem in one line and leaves
// every file as it was (in copy mode and with --in-place alike).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/Inputs.h"
#include "cli/Stage.h"
#include "cli/Workflow.h"
#include "host/framework/Application.h"
#include "host/map/FeatureLayer.h"
#include "host/data/Workspace.h"
#include "host/gdal/GdalIO.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Builds a folder of small GeoPackages and a DEM, passes sets of them to the input check and
// compares the answer, or the error, with what is expected. The fixture's Set turns one file into
// four sources in the order roads, streams, culverts, DEM. Its Snapshot, taken before and after a
// check, shows whether a file was touched. The last test carries a checked result on through a
// stage and AddLayers, to see which workspace the map ends up with.
constexpr double kX = 500000, kY = 4900000;

// Offsets are metres from the corner (kX, kY). Two numbers with a space between make a vertex, and
// callers join vertices with ", ": At(20, 100) gives "500020.000000 4900100.000000".
std::string At(double dx, double dy) { return std::to_string(kX + dx) + " " + std::to_string(kY + dy); }

// Roads, streams and culverts in one GeoPackage, in UTM zone 10N.
void WriteLayers(const fs::path& file, const std::array<std::string, 3>& names,
                 const std::vector<std::string>& roads) {
    host::Workspace ws;
    const host::SpatialReference srs = host::gdal::MakeSpatialReference("EPSG:32610");
    std::vector<host::FeatureClassPtr> classes{
        test_support::AddLineClass(ws, names[0], roads),
        test_support::AddLineClass(ws, names[1], {At(60, 10) + ", " + At(60, 190)}),
        test_support::AddPointClass(ws, names[2], {At(140, 70)})};
    // All three layers get the same system as the DEM, so that a refusal in these tests comes from
    // the flaw a case sets up and not from differing coordinate systems.
    for (const auto& cls : classes) cls->SetSpatialReference(srs);
    // The order of the classes becomes the order of the layers in the file. The expected messages
    // rely on it, as in "(lanes, creeks, pipes)".
    host::gdal::WriteNewDataSource(file.string(), classes);
}

// 200 m x 200 m: two roads meeting (80 m and 100 m), a stream across them, one
// culvert, a DEM under all of it; and the same files in the shapes the check
// refuses.
class InputFiles {
public:
    // The order of the steps matters: good.gpkg comes first because three other files are copies
    // of it, and each copy is made before its permissions, links or fields are changed, so
    // good.gpkg itself stays usable in both modes.
    InputFiles() {
        // The second road runs 80 m east and 60 m south, which makes 100 m. With the 80 m of the
        // first that is 180 m, the 0.18 km the accepting test expects.
        const std::vector<std::string> roads{At(20, 100) + ", " + At(100, 100),
                                             At(100, 100) + ", " + At(180, 40)};
        WriteLayers(Good(), {"roads", "streams", "culverts"}, roads);
        WriteLayers(Path("named.gpkg"), {"lanes", "creeks", "pipes"}, roads);
        WriteLayers(Path("empty.gpkg"), {"roads", "streams", "culverts"}, {});
        test_support::DemOptions o;
        o.OriginX = kX;
        // The origin is the upper left corner and rows run south from it, hence the 200 m added to
        // kY.
        o.OriginY = kY + 200;
        o.CellSize = 10;
        // Falls 1 m for each 10 m eastwards, from 300 m at the west edge to 280 m at the east
        // edge.
        o.Elevation = [](double x, double) { return 300.0 - (x - kX) / 10.0; };
        const host::RasterPtr dem = test_support::MakeDem(o);
        dem->SetSpatialReference(host::gdal::MakeSpatialReference("EPSG:32610"));
        host::gdal::WriteGeoTiff(*dem, Dem().string());
        fs::copy_file(Good(), Path("readonly.gpkg"));
        fs::permissions(Path("readonly.gpkg"),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::copy_file(Good(), Path("linked.gpkg"));
        // Both names now share one file whose link count is 2. That count is what the in-place
        // case expects to be told.
        fs::create_hard_link(Path("linked.gpkg"), Path("second-name.gpkg"));
        // Culverts as a run leaves them: numbered, with its fields.
        fs::copy_file(Good(), Path("earlier.gpkg"));
        auto ws = host::gdal::OpenWorkspace(Path("earlier.gpkg").string());
        auto culverts = ws->OpenFeatureClass("culverts");
        for (const char* f : {"KTVID", "REMCD"}) culverts->AddField(host::Field{f, host::FieldType::Integer});
        for (const char* f : {"DELPOT", "SED"}) culverts->AddField(host::Field{f, host::FieldType::Double});
        auto c = culverts->GetFeature(culverts->Rows().begin()->first);
        // KTVID of the single culvert is the one value filled in. It accounts for the "1 of its 1
        // culverts" in the expected message.
        c->PutValue(culverts->FindField("KTVID"), 1);
        c->Store();
        ws->Save();
    }
    [[nodiscard]] fs::path Path(const std::string& name) const { return m_dir.Path() / name; }
    [[nodiscard]] fs::path Good() const { return Path("good.gpkg"); }
    [[nodiscard]] fs::path Dem() const { return Path("dem.tif"); }
    [[nodiscard]] cli::InputSet Set(const fs::path& file, const std::string& roads = "roads",
                                    const std::string& streams = "streams",
                                    const std::string& culverts = "culverts") const {
        // The position gives the role: 0 roads, 1 streams, 2 culverts, 3 DEM. The DEM's layer is
        // left empty because a raster given one is refused.
        return {cli::InputSource{file.string(), roads}, cli::InputSource{file.string(), streams},
                cli::InputSource{file.string(), culverts}, cli::InputSource{Dem().string(), ""}};
    }

    // Every file of the folder with its bytes and time of last change.
    [[nodiscard]] std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(m_dir.Path())) {
            // The time is part of the entry so that a file rewritten with the very same bytes
            // still counts as changed.
            const auto when = fs::last_write_time(e.path()).time_since_epoch().count();
            out[e.path().filename().string()] = test_support::Read(e.path()) + "@" + std::to_string(when);
        }
        return out;
    }

private:
    TempDir m_dir;
};

TEST(ParseSource, APathThatExistsIsWholeOtherwiseTheLastColonNamesTheLayer) {
    TempDir dir;
    test_support::Write(dir.Path() / "a:b.gpkg", "");
    struct Case {
        std::string text, path, layer;
    };
    // A name with a colon of its own shows why the last colon counts: "a:b.gpkg:roads" does not
    // exist as a whole, so it splits into "a:b.gpkg" and "roads". The forest.gpkg rows show that
    // the split does not need the file to exist. With nothing before the colon, as in ":roads",
    // the text stays a path.
    const std::vector<Case> cases{
        {dir / "a:b.gpkg", dir / "a:b.gpkg", ""},
        {dir / "a:b.gpkg:roads", dir / "a:b.gpkg", "roads"},
        {"forest.gpkg:roads", "forest.gpkg", "roads"},
        {"forest.gpkg", "forest.gpkg", ""},
        {":roads", ":roads", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const cli::InputSource s = cli::ParseSource(c.text);
        EXPECT_EQ(s.Path, c.path) << c.text;
        EXPECT_EQ(s.Layer, c.layer) << c.text;
    }
}

TEST(CheckInputs, TakesLayersNamedLikeTheirRolesAndCountsTheRoads) {
    InputFiles files;
    const auto before = files.Snapshot();
    for (const bool inPlace : {false, true}) {
        cli::CheckOptions options;
        options.InPlace = inPlace;
        // The layer names are left empty although the file holds three layers, so each role has to
        // be matched by name. In named.gpkg, where no layer is called roads, the same omission is
        // refused.
        const cli::CheckedInputs in = cli::CheckInputs(files.Set(files.Good(), "", "", ""), options);
        EXPECT_EQ(in.Layers[0].Layer, "roads");
        EXPECT_EQ(in.Layers[1].Layer, "streams");
        EXPECT_EQ(in.Layers[2].Layer, "culverts");
        for (const cli::CheckedInput& layer : in.Layers) EXPECT_TRUE(layer.Path.is_absolute()) << layer.Path;
        // A raster has no layer to take a name from; the expected name is the file name without
        // its extension.
        EXPECT_EQ(in.Layers[3].MapName, "dem");
        EXPECT_EQ(in.RoadFeatures, 2);
        EXPECT_NEAR(in.RoadKm, 0.18, 1e-9);
        EXPECT_NE(in.CrsName.find("zone 10N"), std::string::npos) << in.CrsName;
        ASSERT_NE(in.Dem, nullptr);
        EXPECT_EQ(in.DemCellsFilled, 0);
        EXPECT_FALSE(in.UseExistingGradeField);
        EXPECT_EQ(files.Snapshot(), before) << (inPlace ? "in place" : "copy");
    }
}

TEST(CheckInputs, RefusedInputNamesTheProblemInOneLineAndWritesNothing) {
    InputFiles files;
    // The set is taken by value, so each case changes its own copy. Index 3 is the DEM.
    const auto withDem = [&](cli::InputSet set, const std::string& dem, const std::string& layer = "") {
        set[3] = {dem, layer};
        return set;
    };
    struct Case {
        const char* name;
        cli::InputSet inputs;
        bool inPlace;
        // In the cases below, 2 goes with a choice the user has to make or correct (which layer,
        // the same layer twice, no DEM), and 1 with files or contents that cannot be used.
        int status;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases{
        {"missing file",
         files.Set(files.Path("none.gpkg")),
         false,
         1,
         {"roads: ", "none.gpkg: no such file"}},
        {"several layers, none named",
         files.Set(files.Path("named.gpkg"), "", "creeks", "pipes"),
         false,
         2,
         {"holds several layers (lanes, creeks, pipes)", "name one as"}},
        {"layer not in the file",
         files.Set(files.Good(), "lanes"),
         false,
         1,
         {"has no layer \"lanes\" (it has: roads, streams, culverts)"}},
        {"one layer for two roles",
         files.Set(files.Good(), "roads", "roads"),
         false,
         2,
         {"the same layer is given as roads and as streams"}},
        {"no roads", files.Set(files.Path("empty.gpkg")), false, 1, {"holds no roads"}},
        {"a raster given a layer",
         withDem(files.Set(files.Good()), files.Dem().string(), "band1"),
         false,
         2,
         {"a raster has no layers"}},
        {"no DEM", withDem(files.Set(files.Good()), ""), false, 2, {"no dem layer is given"}},
        {"read-only input in place",
         files.Set(files.Path("readonly.gpkg")),
         true,
         1,
         {"readonly.gpkg is read-only (mode 0444)", "--in-place would replace it"}},
        {"the culverts of an earlier run",
         files.Set(files.Path("earlier.gpkg")),
         false,
         1,
         {"culverts: layer \"culverts\"", "is the culvert layer of an earlier run (1 of its 1 culverts"}},
        {"input with two names in place",
         files.Set(files.Path("linked.gpkg")),
         true,
         1,
         {"linked.gpkg has 2 names (hard links)"}},
    };
    const auto before = files.Snapshot();
    for (const Case& c : cases) {
        cli::CheckOptions options;
        options.InPlace = c.inPlace;
        try {
            (void)cli::CheckInputs(c.inputs, options);
            // Reached only when the check returned without throwing. ADD_FAILURE records that and
            // lets the remaining cases run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const cli::CliError& e) {
            const std::string what = e.what();
            EXPECT_EQ(e.Status(), c.status) << c.name << ": " << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << c.name << ": " << what;
            for (const std::string& s : c.says)
                EXPECT_NE(what.find(s), std::string::npos) << c.name << ": " << what;
        }
        EXPECT_EQ(files.Snapshot(), before) << c.name;
    }
    // The same files in copy mode: a copy is made of them, so they may be
    // read-only or have other names.
    for (const char* name : {"readonly.gpkg", "linked.gpkg"})
        EXPECT_NO_THROW((void)cli::CheckInputs(files.Set(files.Path(name)))) << name;
    EXPECT_EQ(files.Snapshot(), before);
}

// The run's map takes over the workspaces the checks read for the staged
// copies (the copies are not read again) and saves go to the copy; a file
// that changed between the check and its copy is read again, from the copy.
TEST(CheckInputs, TheRunTakesTheCheckedFilesOverForTheirCopiesUnlessOneChangedMeanwhile) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed after the check" : "unchanged");
        InputFiles files;
        const cli::CheckedInputs in = cli::CheckInputs(files.Set(files.Good()));
        // Three layers come from one file, which is entered once, under its path.
        ASSERT_EQ(in.Read.count(files.Good()), 1u);
        const host::WorkspacePtr read = in.Read.at(files.Good()).Workspace;
        if (changed) {
            // Another program adds a road.
            auto ws = host::gdal::OpenWorkspace(files.Good().string());
            auto f = ws->OpenFeatureClass("roads")->CreateFeature();
            f->SetShape(host::Polyline(host::Path{{kX + 10, kY + 10}, {kX + 20, kY + 20}}));
            f->Store();
            ws->Save();
        }
        // Read after the other program's edit, so the comparison further down shows only what the
        // run itself does to the file.
        const auto original = test_support::Read(files.Good());
        TempDir out;
        cli::Stage stage(out.Path() / "out");
        const fs::path copy = stage.CopyIn(files.Good(), "roads");
        // The GeoPackage is copied once and its copy serves three roles, in the same order as the
        // checked layers. Copying it for each role would give each layer a file of its own.
        const std::array<fs::path, 4> paths{copy, copy, copy, stage.CopyIn(files.Dem(), "dem")};

        host::ClassRegistry registry;
        host::Application app(registry);
        cli::AddLayers(app, in, paths, &stage);
        const auto roads =
            std::dynamic_pointer_cast<host::IFeatureLayer>(app.GetDocument()->GetMap()->Layer(0))->FeatureClass();
        host::Workspace* ws = roads->GetWorkspace();
        // Compared by address: the same object means the checked workspace was taken over, another
        // one means the copy was opened.
        EXPECT_EQ(ws == read.get(), !changed);
        EXPECT_EQ(ws->PathName(), copy.string());
        // The added road went through a separate workspace, so the one read by the check still
        // holds two. Three can only come from reading the copy again.
        EXPECT_EQ(roads->FeatureCount(), changed ? 3 : 2);

        roads->AddField(host::Field{"CHECKED", host::FieldType::Integer});
        ws->Save();
        EXPECT_EQ(test_support::Read(files.Good()), original);  // the original is left alone
        // Opened afresh from disk, so the field is found only if the save reached the copy; a
        // position of 0 or more means found.
        EXPECT_GE(host::gdal::OpenWorkspace(copy.string())->OpenFeatureClass("roads")->FindField("CHECKED"), 0);
    }
}

}  // namespace

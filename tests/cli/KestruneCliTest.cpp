// The kestrune command line, run as the user runs it: the program with its
// arguments, its output, its exit status and the files it leaves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "forestgen/ForestGenerator.h"
#include "host/data/Workspace.h"
#include "host/gdal/GdalIO.h"
#include "host/gdal/LayerStyles.h"
#include "tests/support/Fixtures.h"

// The tests start the built program as a child process, then look at its exit status, its two
// captured streams and the files it leaves, reopening the GeoPackages to compare printed figures
// with saved data. ForestInput supplies a generated forest with the arguments that name its
// layers, With appends a test's own options and Kestrune runs the result. Snapshot and
// ExpectNothingWritten serve the cases where files must stay as they were. Some tests chain runs,
// so a later one depends on what an earlier one left.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;

// A path set at build time wins. Otherwise /proc/self/exe, the Linux link to the running binary,
// is followed, so the result does not depend on the working directory. The three parent_path calls
// strip the binary's name, cli and tests.
fs::path Program() {
#ifdef KESTRUNE_CLI
    return KESTRUNE_CLI;
#else
    // <build>/tests/cli/cli_tests -> <build>/cli/kestrune
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "cli" / "kestrune";
#endif
}

struct Outcome {
    // Stays -1 if the program could not be started, which no exit status (0 to 255) can be
    // mistaken for.
    int Status = -1;
    std::string Out, Err;
};

using test_support::ReadText;

// Runs the program with the arguments (no shell), its output into files.
Outcome Kestrune(const std::vector<std::string>& args) {
    // A new folder for each call keeps the outputs of successive runs apart. Files also let the
    // child write any amount while the parent just waits; with pipes that nobody reads, a long
    // output would block it. The folder must outlive the reads at the end.
    TempDir capture;
    const std::string out = capture / "stdout", err = capture / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions are carried out in the child before the program starts, so the test's own
    // stdout and stderr are not redirected.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string program = Program().string();
    // By convention the first argument is the program itself; the caller's arguments follow it.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, which therefore must not grow or change until
    // the child has been started. The copy is needed as well because argv takes pointers to
    // non-const characters.
    for (std::string& a : all) argv.push_back(a.data());
    // The argument array has to end with a null pointer; that is how its length is known.
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome o;
    // posix_spawn returns 0 on success and takes the path as it is, without searching PATH.
    // Passing environ gives the child the environment of the test.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting for the end of the child also ensures that both output files are complete before
        // they are read.
        waitpid(pid, &status, 0);
        // A child ended by a signal gets 128 plus the signal's number, as shells report it: 139
        // for signal 11. A crash can thus not pass for the expected status 1 or 2.
        o.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    o.Out = ReadText(out);
    o.Err = ReadText(err);
    return o;
}

// Opens the file anew, so the sum is of what was saved and not of what a run printed. A value that
// is empty or not a number counts as 0. The field has to exist, since its position is used without
// a check.
double SumOf(const fs::path& file, const std::string& layer, const std::string& field) {
    const host::FeatureClassPtr cls = host::gdal::OpenWorkspace(file.string())->OpenFeatureClass(layer);
    const int position = cls->FindField(field);
    double sum = 0.0;
    const host::FeatureCursorPtr cursor = cls->Search(nullptr, false);
    while (const host::FeaturePtr f = cursor->NextFeature()) sum += f->GetValue(position).TryToDouble().value_or(0.0);
    return sum;
}

int CountOf(const fs::path& file, const std::string& layer) {
    return host::gdal::OpenWorkspace(file.string())->OpenFeatureClass(layer)->FeatureCount();
}

// Every file below the folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    // Keys are paths relative to the folder, so files in subfolders count too and an added or
    // missing file makes two snapshots differ. Times are not kept: a file rewritten with the same
    // bytes compares equal.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadText(e.path());
    return files;
}

// Nothing a run leaves behind: no output folder, no working folder beside it.
void ExpectNothingWritten(const fs::path& out) {
    EXPECT_FALSE(fs::exists(out)) << out;
    // The parent folder has to exist, or the iterator throws. rfind with position 0 looks for the
    // prefix at the start of the name alone, so npos means the name does not begin with it.
    for (const auto& e : fs::directory_iterator(out.parent_path()))
        EXPECT_EQ(e.path().filename().string().rfind(".kestrune-", 0), std::string::npos) << e.path();
}

// The generated small forest, as the demo writes it, untouched by the workflow.
struct ForestInput {
    // The forest goes into the subfolder "in", which leaves room beside it for output folders and
    // lets a test take a snapshot of the inputs alone. The same seed gives the same forest, which
    // the test of a second in-place run uses to get the original roads back.
    explicit ForestInput(uint64_t seed = 2) {
        files = forestgen::WriteForest(forestgen::GenerateForest(forestgen::ForestParams::Small(seed)),
                                       (dir / "in"));
    }
    // The order of the entries matters to callers: index 2 is the value of --roads, which one test
    // replaces.
    std::vector<std::string> Layers() const {
        return {"run", "--roads", files.gpkg + ":roads", "--streams", files.gpkg + ":streams",
                "--culverts", files.gpkg + ":culverts", "--dem", files.tif};
    }
    // Holds the files that the paths in `files` lead to, so a ForestInput has to live as long as
    // its paths are used.
    TempDir dir;
    forestgen::ForestFiles files;
};

// The midpoint of the longest road line.
host::Point LongestRoadMidpoint(const std::string& gpkg) {
    const host::FeatureClassPtr roads = host::gdal::OpenWorkspace(gpkg)->OpenFeatureClass("roads");
    // Starts as an empty line of length 0, so the first single-part line with a length replaces
    // it. Of two equally long lines the earlier one is kept.
    host::Polyline longest;
    const host::FeatureCursorPtr cursor = roads->Search(nullptr, false);
    while (const host::FeaturePtr f = cursor->NextFeature()) {
        const host::Geometry shape = f->Shape();
        const auto* line = std::get_if<host::Polyline>(&shape);
        if (line && line->PartCount() == 1 && line->Length() > longest.Length()) longest = *line;
    }
    // The end of the first half is the midpoint measured along the line, bends included, so it
    // lies on the road. The middle between the two end points of a bent road need not.
    return longest.GetSubcurve(0.0, longest.Length() / 2).ToPoint();
}

// The first list is taken by value, so a base such as Layers() or `ok` can be extended again and
// again without being changed.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(KestruneCli, HelpOnEverySubcommand) {
    // The first list spells out its type because the element type is deduced from it; the two
    // others can then be plain braces.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"demo", "--help"}, {"run", "--help"}}) {
        const Outcome o = Kestrune(args);
        EXPECT_EQ(o.Status, 0) << args.front();
        EXPECT_NE(o.Out.find("--"), std::string::npos);
    }
    EXPECT_NE(Kestrune({"run", "--help"}).Out.find("--add-culvert"), std::string::npos);
    EXPECT_NE(Kestrune({"demo", "--help"}).Out.find("--seed"), std::string::npos);
    // Read as an unsigned number, -1 would wrap round to a huge seed. It has to be refused as bad
    // usage instead, with status 2.
    const Outcome negative = Kestrune({"demo", "--seed", "-1", "--out", "/nonexistent/demo"});
    EXPECT_EQ(negative.Status, 2);
    EXPECT_NE(negative.Err.find("--seed: must be a whole number from 0 up"), std::string::npos) << negative.Err;
}

// The demo end to end at its small size: every step runs, three relief
// culverts are placed, one moved and one removed; the totals it prints are
// the sums of the saved data; the same seed prints the same again.
TEST(KestruneCli, DemoRunsTheWholeWorkflowAndPrintsTheSavedTotals) {
    TempDir dir;
    const fs::path out = dir.Path() / "demo";
    const Outcome json1 = Kestrune({"demo", "--out", out.string(), "--seed", "3", "--json"});
    ASSERT_EQ(json1.Status, 0) << json1.Err;
    EXPECT_EQ(json1.Err, "");  // no progress bar when stderr is not a terminal
    // The whole of stdout has to be one JSON document: parse throws if other text is mixed in.
    const json doc = json::parse(json1.Out);

    std::vector<std::string> steps;
    for (const json& s : doc["steps"]) steps.push_back(s["name"]);
    EXPECT_EQ(steps, (std::vector<std::string>{"Options", "Start", "Road SetUp", "Flow SetUp", "Analyze Sed",
                                               "Relief culverts"}));
    const json& counts = doc["counts"];
    EXPECT_EQ(counts["reliefPlaced"], 3);
    EXPECT_EQ(counts["reliefMoved"], 1);
    EXPECT_EQ(counts["reliefRemoved"], 1);
    // Set-up cuts roads into more segments, so the count has to rise strictly.
    EXPECT_GT(counts["segmentsAfterSetUp"].get<int>(), counts["segmentsBefore"].get<int>());
    EXPECT_GT(counts["streamCrossings"].get<int>(), 0);
    EXPECT_GT(counts["culvertsCreated"].get<int>(), 0);

    const fs::path gpkg = out / "forest.gpkg";
    EXPECT_TRUE(fs::exists(out / "forest.ktp"));
    EXPECT_EQ(counts["segmentsAfter"], CountOf(gpkg, "roads"));
    EXPECT_EQ(counts["culvertsAfter"], CountOf(gpkg, "culverts"));
    // Three placed and one removed leaves two more than after set-up. The moved culvert does not
    // change the count.
    EXPECT_EQ(counts["culvertsAfter"].get<int>(), counts["culvertsAfterSetUp"].get<int>() + 2);
    const double saved = SumOf(gpkg, "culverts", "SED");
    // The tolerance is relative, a millionth of the total, so it suits small and large forests
    // alike. The values come from two routes: the program's own total and a sum over the reopened
    // file.
    EXPECT_NEAR(doc["totals"]["after"].get<double>(), saved, 1e-6 * saved);
    EXPECT_NEAR(doc["totals"]["shown"].get<double>(), saved, 1e-6 * saved);
    EXPECT_EQ(doc["units"], "t/yr");
    // Each relief culvert's change adds up to the whole change, and the
    // placements' estimates are exact.
    double change = 0.0;
    for (const json& a : doc["relief"]["actions"]) {
        change += a["totalAfter"].get<double>() - a["totalBefore"].get<double>();
        if (a["action"] == "placed") {
            // The estimate has the sign of the change, after minus before, so a placement that
            // lowers the total from 50 to 45 has to carry -5.
            EXPECT_NEAR(a["estimate"].get<double>(), a["totalAfter"].get<double>() - a["totalBefore"].get<double>(),
                        1e-6 * saved);
        }
    }
    // The changes chain: with totals 50, 45 and 43 the actions give -5 and -2, and 50 - 7 is 43
    // again. A change made between two actions without being reported would break the sum.
    EXPECT_NEAR(doc["totals"]["before"].get<double>() + change, saved, 1e-6 * saved);
    EXPECT_LT(saved, doc["totals"]["before"].get<double>());
    // The ten with the most SED, most first; the first holds the layer's largest SED.
    ASSERT_EQ(doc["topCulverts"].size(), 10u);
    for (size_t i = 1; i < 10; ++i)
        EXPECT_GE(doc["topCulverts"][i - 1]["SED"].get<double>(), doc["topCulverts"][i]["SED"].get<double>());

    // Text: the totals as printed, twice the same for the same seed (the
    // second run replaces the first's files).
    const Outcome text1 = Kestrune({"demo", "--out", out.string(), "--seed", "3"});
    // Uses the same output folder as the two runs before it, so replacing an earlier demo is
    // tested along with the repeatability.
    const Outcome text2 = Kestrune({"demo", "--out", out.string(), "--seed", "3"});
    ASSERT_EQ(text1.Status, 0) << text1.Err;
    EXPECT_EQ(text1.Out, text2.Out);
    // The match keeps iterators into the searched text, so that text has to be a string that lives
    // on, here text1.Out.
    std::smatch m;
    // Group 1 is the total after the analysis and group 2 the one at the end. The escaped
    // parentheses are literal text and form no groups.
    const std::regex totals(R"(\(sum of SED\): ([0-9.]+) after the analysis, ([0-9.]+) at the end)");
    ASSERT_TRUE(std::regex_search(text1.Out, m, totals)) << text1.Out;
    // The printed number is rounded, so the tolerance is absolute: 0.0005 is the most that
    // rounding to three decimals can shift it, as from 12.3456 to 12.346.
    EXPECT_NEAR(std::stod(m[2]), SumOf(gpkg, "culverts", "SED"), 0.0005);
    EXPECT_NEAR(std::stod(m[1]), doc["totals"]["before"].get<double>(), 0.0005);
    for (const char* step : {"== Start", "== Road SetUp", "== Flow SetUp", "== Analyze Sed", "== Relief culverts",
                             "set unique ids True", "Raster analysis complete", "placed culvert", "moved culvert",
                             "removed culvert", "The ten culverts with the most sediment",
                             "SEDPROD, SED and the totals in t/yr"})
        EXPECT_NE(text1.Out.find(step), std::string::npos) << step;
    // Counts the entries beside the demo folder: the one allowed is that folder, so a working
    // folder left by one of the three runs would show here.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// `run` on the demo's files: the copies in --out are edited, the inputs stay
// byte for byte as they were, and the relief culvert is placed where asked.
TEST(KestruneCli, RunEditsCopiesAndPlacesTheGivenCulvert) {
    ForestInput input;
    const auto before = Snapshot(input.dir.Path() / "in");
    // Taken from the input roads, so the point is known to lie on a road and the placement has a
    // segment to cut.
    const host::Point at = LongestRoadMidpoint(input.files.gpkg);
    const fs::path out = input.dir.Path() / "out";
    const Outcome o = Kestrune(With(input.Layers(), {"--out", out.string(), "--json", "--add-culvert",
                                                     std::to_string(at.X) + "," + std::to_string(at.Y)}));
    ASSERT_EQ(o.Status, 0) << o.Err;
    const json doc = json::parse(o.Out);
    EXPECT_EQ(Snapshot(input.dir.Path() / "in"), before);

    // forest.gpkg and dem.tif are the copies of the inputs; dem_dist2strm.tif and kestrune.ktp are
    // new files made by the run.
    for (const char* f : {"forest.gpkg", "dem.tif", "dem_dist2strm.tif", "kestrune.ktp"})
        EXPECT_TRUE(fs::exists(out / f)) << f;
    // Has to stop the test when it fails, since the next line takes the first action.
    ASSERT_EQ(doc["relief"]["actions"].size(), 1u);
    const json& placed = doc["relief"]["actions"][0];
    // The placed point may differ slightly from the one asked for, so anything within 1 m of it is
    // accepted.
    EXPECT_LT(std::hypot(placed["x"].get<double>() - at.X, placed["y"].get<double>() - at.Y), 1.0);
    {  // The segment told is the one whose ditch now ends at the culvert.
        const host::FeatureClassPtr roads =
            host::gdal::OpenWorkspace((out / "forest.gpkg").string())->OpenFeatureClass("roads");
        const int ktvid = roads->FindField("KTVID"), culv = roads->FindField("CULV");
        host::FeaturePtr segment;
        const host::FeatureCursorPtr cursor = roads->Search(nullptr, false);
        while (const host::FeaturePtr f = cursor->NextFeature())
            if (f->GetValue(ktvid) == host::Value(placed["segment"].get<int32_t>())) segment = f;
        // Guards the uses below: the pointer stays null if the segment number told in the JSON is
        // not in the saved road layer.
        ASSERT_NE(segment, nullptr);
        EXPECT_EQ(segment->GetValue(culv), host::Value(placed["culvert"].get<int32_t>()));
        // The last vertex of the segment has to be the culvert's place. Both come from the same
        // run, so the tolerance is a micrometre here and not the metre allowed above.
        const host::Point end = std::get<host::Polyline>(segment->Shape()).ToPoint();
        EXPECT_LT(std::hypot(end.X - placed["x"].get<double>(), end.Y - placed["y"].get<double>()), 1e-6);
    }
    EXPECT_EQ(doc["counts"]["culvertsAfter"].get<int>(), doc["counts"]["culvertsAfterSetUp"].get<int>() + 1);
    EXPECT_EQ(doc["counts"]["culvertsAfter"], CountOf(out / "forest.gpkg", "culverts"));
    EXPECT_NEAR(doc["totals"]["after"].get<double>(), SumOf(out / "forest.gpkg", "culverts", "SED"), 1e-6);
    // The saved project opens on the copies.
    EXPECT_NE(ReadText(out / "kestrune.ktp").find("\"forest.gpkg\""), std::string::npos);

    // The same layers named in a project file give the same analysis.
    const Outcome project = Kestrune({"run", "--project", input.files.project, "--roads", "roads", "--streams",
                                      "streams", "--culverts", "culverts", "--dem", "dem", "--out",
                                      input.dir / "from-project", "--json"});
    ASSERT_EQ(project.Status, 0) << project.Err;
    // Compares the totals before relief because this second run places no culvert, so its final
    // total would differ. Equality is exact: the same data read by another route has to give the
    // same number.
    EXPECT_EQ(json::parse(project.Out)["totals"]["before"], doc["totals"]["before"]);
}

// What a program driving `run` gets: progress as JSON lines on stderr, where
// every result is, and results that carry their look (roads with their flow
// arrows, culverts in classes of SED with zero a class of its own, streams).
TEST(KestruneCli, RunTellsProgressAndWhereTheStyledResultsAre) {
    ForestInput input;
    const fs::path out = input.dir.Path() / "out";
    const Outcome o = Kestrune(With(input.Layers(), {"--out", out.string(), "--json", "--progress-json"}));
    ASSERT_EQ(o.Status, 0) << o.Err;

    std::istringstream lines(o.Err);
    std::string line;
    std::map<std::string, int> begun, finished;
    while (std::getline(lines, line)) {
        // Each line of stderr has to be a JSON document with a "progress" object. A plain message
        // between them would make parse throw and fail the test.
        const json p = json::parse(line)["progress"];
        const std::string step = p["step"];
        const int done = p["done"], total = p["total"];
        // A total of 0 is accepted with any `done`; otherwise the work done may not exceed the
        // total.
        EXPECT_TRUE(total == 0 || done <= total) << line;
        if (p.contains("finished")) {
            ++finished[step];
        } else if (done == 0 && !p.contains("note")) {
            // A line at 0 that carries a note is not counted, since it would otherwise look like a
            // second start of the same step.
            ++begun[step];
        }
    }
    for (const char* step : {"Checking the inputs", "Road SetUp", "Flow SetUp", "Analyze Sed", "Saving"})
        EXPECT_EQ(begun[step], 1) << step;
    // Equal maps mean that each step ended as often as it began, including steps not listed above.
    // One that began without finishing would be missing from the other map or have another count.
    EXPECT_EQ(begun, finished);

    const json doc = json::parse(o.Out);
    const json& outputs = doc["outputs"];
    for (const char* role : {"roads", "streams", "culverts", "dem", "distance", "project"})
        EXPECT_TRUE(fs::exists(outputs[role]["path"].get<std::string>())) << role;
    // Compared as paths, not just by name, so the result has to be the copy in the output folder
    // and not the input of the same name.
    EXPECT_EQ(fs::path(outputs["roads"]["path"].get<std::string>()), out / "forest.gpkg");
    EXPECT_EQ(outputs["culverts"]["layer"], "culverts");
    EXPECT_EQ(fs::path(outputs["project"]["path"].get<std::string>()), out / "kestrune.ktp");

    std::map<std::string, host::gdal::StoredStyle> styles;
    for (const host::gdal::StoredStyle& s : host::gdal::ReadLayerStyles((out / "forest.gpkg").string()))
        styles[s.Layer] = s;
    // The map is keyed by layer, so three entries mean three different layers with a style.
    ASSERT_EQ(styles.size(), 3u);
    for (const auto& [layer, s] : styles) EXPECT_TRUE(s.Default && s.Name == "Kestrune") << layer;
    EXPECT_NE(styles["roads"].Qml.find("MarkerLine"), std::string::npos);
    EXPECT_NE(styles["roads"].Qml.find("filled_arrowhead"), std::string::npos);
    const std::string& culverts = styles["culverts"].Qml;
    EXPECT_NE(culverts.find("type=\"graduatedSymbol\" attr=\"SED\""), std::string::npos);
    EXPECT_NE(culverts.find("t/yr"), std::string::npos);
    EXPECT_NE(culverts.find("lower=\"0\" upper=\"0\""), std::string::npos);  // this forest has culverts of SED 0
    EXPECT_NE(styles["culverts"].Sld.find("<ogc:PropertyName>SED</ogc:PropertyName>"), std::string::npos);
}

// --junctions FILE.csv: the table's choices are the ones taken; a junction it
// leaves out ends the run with nothing written.
TEST(KestruneCli, RunTakesTheJunctionChoicesOfATable) {
    ForestInput input;
    // The first run gets no --junctions option and so shows the default choice. Its action texts
    // supply the junctions and their candidates for the table.
    const Outcome lowest = Kestrune(With(input.Layers(), {"--out", (input.dir.Path() / "a").string(), "--json"}));
    ASSERT_EQ(lowest.Status, 0) << lowest.Err;
    // Choose another candidate than the lowest everywhere.
    std::ofstream csv(input.dir / "junctions.csv");
    csv << "upstream,child\n";
    std::map<std::string, std::string> expected;
    // For "junction: segment 12 drains into 7 (candidates 5, 7)" the groups are 12, 7 and "5, 7".
    // The table then sends 12 to 5, the first candidate that is not 7.
    const std::regex decision(R"(junction: segment (\d+) drains into (\d+) \(candidates ([0-9, ]+)\))");
    std::string firstRow;
    const json lowestDoc = json::parse(lowest.Out);
    for (const json& step : lowestDoc["steps"]) {
        for (const json& action : step["actions"]) {
            std::smatch m;
            const std::string text = action;
            // The whole text has to match, so the other actions of a step are passed over.
            if (!std::regex_match(text, m, decision)) continue;
            // Commas become spaces because the stream splits at white space; "5," would otherwise
            // be read as one word and not equal the number 5.
            std::istringstream ids(std::regex_replace(m[3].str(), std::regex(","), " "));
            std::string id, other;
            while (ids >> id)
                if (id != m[2] && other.empty()) other = id;
            expected[m[1]] = other;
            csv << m[1] << "," << other << "\n";
            if (firstRow.empty()) firstRow = m[1];
        }
    }
    // The table has to be closed, and thereby flushed, before another process reads it.
    csv.close();
    // Without a junction in the forest the checks below would compare nothing and pass.
    ASSERT_FALSE(expected.empty());

    const Outcome table = Kestrune(With(input.Layers(), {"--out", (input.dir.Path() / "b").string(), "--json",
                                                         "--junctions", input.dir / "junctions.csv"}));
    ASSERT_EQ(table.Status, 0) << table.Err;
    int taken = 0;
    const json tableDoc = json::parse(table.Out);
    for (const json& step : tableDoc["steps"]) {
        for (const json& action : step["actions"]) {
            std::smatch m;
            const std::string text = action;
            // Searches for the front part alone, so the text may go on in another way than in the
            // first run.
            if (!std::regex_search(text, m, std::regex(R"(junction: segment (\d+) drains into (\d+))"))) continue;
            // A junction that was not in the first run finds no entry, gets an empty string and
            // fails the comparison.
            EXPECT_EQ(expected[m[1]], m[2].str()) << text;
            ++taken;
        }
    }
    // The comparison in the loop says nothing about junctions left out; the count does, as it has
    // to equal the number of rows in the table.
    EXPECT_EQ(taken, static_cast<int>(expected.size()));

    std::ofstream partial(input.dir / "partial.csv");
    // The file holds a single comment line and no row, so the first junction met is already
    // without a choice. That is the segment the error has to name.
    partial << "# nothing for segment " << firstRow << "\n";
    partial.close();
    const fs::path out = input.dir.Path() / "c";
    const Outcome missing =
        Kestrune(With(input.Layers(), {"--out", out.string(), "--junctions", input.dir / "partial.csv"}));
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("names no child for segment " + firstRow), std::string::npos) << missing.Err;
    ExpectNothingWritten(out);
}

// More junctions than a 16-bit count holds: 32,800 places where a segment
// ends where two segments start, three segments each, on a plane falling
// eastwards. The run decides every one and goes to the end.
TEST(KestruneCli, RunDecidesMoreThan32767Junctions) {
    // A signed 16-bit count ends at 32,767, which 32,800 passes by 33. In 205 columns the groups
    // fill 160 full rows.
    constexpr int kGroups = 32'800, kColumns = 205;
    constexpr double kX0 = 500'000, kY0 = 5'000'000;
    TempDir dir;
    const host::SpatialReference utm = host::gdal::MakeSpatialReference("EPSG:32632");
    host::Workspace ws;
    std::vector<std::string> lines;
    lines.reserve(3 * kGroups);
    for (int g = 0; g < kGroups; ++g) {
        // Groups stand 40 m apart and measure 20 m by 20 m, so no two touch and each keeps its own
        // junction. Group 0 starts at (500050, 5000050), group 205 begins the second row at
        // (500050, 5000090).
        const int x = static_cast<int>(kX0) + 50 + (g % kColumns) * 40;
        const int y = static_cast<int>(kY0) + 50 + (g / kColumns) * 40;
        // Whole numbers are used so that the shared vertex is written with the same digits in all
        // three lines and the ends meet exactly.
        const auto at = [](int px, int py) { return std::to_string(px) + " " + std::to_string(py); };
        lines.push_back(at(x, y) + ", " + at(x + 10, y));
        // Both candidates start at x + 10 and end at x + 20. The plane depends on x alone, so they
        // end at the same height and neither is the lower one; the run is told to take the first.
        lines.push_back(at(x + 10, y) + ", " + at(x + 20, y + 10));
        lines.push_back(at(x + 10, y) + ", " + at(x + 20, y - 10));
    }
    const auto roads = test_support::AddLineClass(ws, "roads", lines);
    // The stream runs along y = kY0 + 10, while the lowest road vertex is at kY0 + 40. It crosses
    // no road, so no crossing adds a culvert to the expected count.
    const auto streams = test_support::AddLineClass(
        ws, "streams", {std::to_string(kX0 + 10) + " " + std::to_string(kY0 + 10) + ", " +
                        std::to_string(kX0 + 8300) + " " + std::to_string(kY0 + 10)});
    // The culvert layer starts empty, so all culverts counted at the end were created by the run.
    const auto culverts = test_support::AddPointClass(ws, "culverts", {});
    for (const auto& cls : {roads, streams, culverts}) cls->SetSpatialReference(utm);
    host::gdal::WriteNewDataSource(dir / "in.gpkg", {roads, streams, culverts});
    test_support::DemOptions plane;
    plane.Cols = 840;
    plane.Rows = 660;
    plane.CellSize = 10;
    plane.OriginX = kX0;
    // The DEM is anchored at its upper edge. It covers 8,400 m by 6,600 m, and the groups reach
    // 8,230 m east and 6,420 m north of the corner, so all road ends lie on it.
    plane.OriginY = kY0 + plane.Rows * plane.CellSize;
    plane.Elevation = [](double x, double) { return 1000.0 - 0.05 * (x - kX0); };
    const host::RasterPtr dem = test_support::MakeDem(plane);
    dem->SetSpatialReference(utm);
    host::gdal::WriteGeoTiff(*dem, dir / "dem.tif");

    const Outcome o = Kestrune({"run", "--roads", dir / "in.gpkg:roads", "--streams", dir / "in.gpkg:streams",
                                "--culverts", dir / "in.gpkg:culverts", "--dem", dir / "dem.tif", "--junctions",
                                "first", "--out", dir / "out", "--json"});
    // The message is cut to 2,000 characters because the errors of so large a run could be very
    // long.
    ASSERT_EQ(o.Status, 0) << o.Err.substr(0, 2000);
    const json doc = json::parse(o.Out);
    EXPECT_EQ(doc["counts"]["junctionsDecided"].get<int>(), kGroups);
    // Each group's upstream segment and chosen candidate end in one culvert,
    // the other candidate in its own.
    EXPECT_EQ(CountOf(dir.Path() / "out" / "in.gpkg", "culverts"), 2 * kGroups) << doc["counts"].dump();
}

// --in-place edits the inputs themselves; the project in --out names them.
TEST(KestruneCli, RunInPlaceEditsTheInputs) {
    ForestInput input;
    // Kept as bytes, since the run may work on the DEM file directly here and the test has to show
    // that it was left alone.
    const std::string demBefore = ReadText(input.files.tif);
    const fs::path out = input.dir.Path() / "out";
    const Outcome o = Kestrune(With(input.Layers(), {"--out", out.string(), "--in-place"}));
    ASSERT_EQ(o.Status, 0) << o.Err;
    // Looks in the input file itself: the field was added there and not to a copy. A position of 0
    // or more means it is present.
    EXPECT_GE(host::gdal::OpenWorkspace(input.files.gpkg)->OpenFeatureClass("roads")->FindField("KTVID"), 0);
    EXPECT_GT(SumOf(input.files.gpkg, "culverts", "SED"), 0.0);
    EXPECT_EQ(ReadText(input.files.tif), demBefore);  // nothing to change there
    EXPECT_FALSE(fs::exists(out / "forest.gpkg"));
    // The saved project has to contain the input's own path, because in this mode there is no copy
    // beside it to point to.
    EXPECT_NE(ReadText(out / "kestrune.ktp").find(input.files.gpkg), std::string::npos);
    // The edited layers carry their styles; nothing is put beside the user's files.
    EXPECT_EQ(host::gdal::ReadLayerStyles(input.files.gpkg).size(), 3u);
}

// A run again on what an --in-place run left: its roads are cut at the
// crossings and its culvert layer holds the culverts it created, from which a
// new run would build another network. Refused, naming both, nothing written.
TEST(KestruneCli, RunInPlaceTwice) {
    ForestInput input;
    const Outcome first = Kestrune(With(input.Layers(), {"--out", input.dir / "out", "--in-place"}));
    ASSERT_EQ(first.Status, 0) << first.Err;
    // Taken after the first run, which changed the inputs on purpose; the refused second run must
    // leave them as the first one did.
    const auto before = Snapshot(input.dir.Path() / "in");
    const Outcome again = Kestrune(With(input.Layers(), {"--out", input.dir / "out", "--in-place"}));
    EXPECT_EQ(again.Status, 1);
    EXPECT_NE(again.Err.find("is the road layer of an earlier run"), std::string::npos) << again.Err;
    EXPECT_NE(again.Err.find("give the road layer that run was given"), std::string::npos) << again.Err;
    EXPECT_EQ(Snapshot(input.dir.Path() / "in"), before);

    // The roads as they were given, with the first run's culverts.
    std::vector<std::string> layers = input.Layers();
    // Seed 2 is also the default of ForestInput, so these are the roads the first run received,
    // before it cut them. They pass the check, which lets the culvert layer be the one refused.
    const forestgen::ForestFiles given = forestgen::WriteForest(
        forestgen::GenerateForest(forestgen::ForestParams::Small(2)), input.dir / "given");
    layers[2] = given.gpkg + ":roads";
    const Outcome culverts = Kestrune(With(layers, {"--out", input.dir / "out2"}));
    EXPECT_EQ(culverts.Status, 1);
    EXPECT_NE(culverts.Err.find("is the culvert layer of an earlier run"), std::string::npos) << culverts.Err;
}

// --in-place replaces only files the user may write and that have no other
// names; through a symbolic link it writes the file the link points to.
TEST(KestruneCli, RunInPlaceReplacesOnlyWhatItMay) {
    // A row without `prepare` stands for the symbolic link, which needs changes to the arguments
    // as well as to the files. A row without `says` is expected to succeed.
    struct Case {
        const char* name;
        std::function<void(const fs::path& gpkg)> prepare;
        const char* says;  // nullptr: the run goes through
    };
    const std::vector<Case> cases{
        {"read-only file", [](const fs::path& gpkg) { fs::permissions(gpkg, fs::perms(0444)); },
         "is read-only (mode 0444)"},
        {"hard link", [](const fs::path& gpkg) { fs::create_hard_link(gpkg, gpkg.parent_path() / "other.gpkg"); },
         "has 2 names (hard links)"},
        {"symbolic link", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Each case gets a forest of its own, since a case changes permissions, adds links or lets
        // the run edit the files.
        ForestInput input;
        fs::path gpkg = input.files.gpkg;
        std::vector<std::string> layers = input.Layers();
        if (c.prepare) {
            c.prepare(gpkg);
        } else {  // the inputs reached through a link in another folder
            fs::create_directories(input.dir.Path() / "links");
            const fs::path link = input.dir.Path() / "links" / "forest.gpkg";
            fs::create_symlink(gpkg, link);
            // Replaces just the path at the start, so "<path>:roads" keeps its layer. The DEM
            // argument starts differently and stays as it is.
            for (std::string& a : layers)
                if (a.rfind(gpkg.string(), 0) == 0) a.replace(0, gpkg.string().size(), link.string());
            // From here on `gpkg` is the link, which the check after the run needs; the real file
            // is still reached through input.files.
            gpkg = link;
        }
        // Taken after the preparation, so the added hard link is part of the expected state.
        const auto before = Snapshot(input.dir.Path() / "in");
        const Outcome o = Kestrune(With(layers, {"--out", input.dir / "out", "--in-place"}));
        if (c.says != nullptr) {
            EXPECT_EQ(o.Status, 1) << c.name;
            EXPECT_NE(o.Err.find(c.says), std::string::npos) << c.name << ": " << o.Err;
            EXPECT_EQ(Snapshot(input.dir.Path() / "in"), before) << c.name;
            ExpectNothingWritten(input.dir.Path() / "out");
            continue;
        }
        ASSERT_EQ(o.Status, 0) << c.name << ": " << o.Err;
        // A run that put its new file in place of the link would leave a regular file here. The
        // sum on the next line then shows that the edits reached the link's target.
        EXPECT_TRUE(fs::is_symlink(gpkg));
        EXPECT_GT(SumOf(input.files.gpkg, "culverts", "SED"), 0.0);
    }
}

// Bad input: one clear line, exit status 1 (2 for bad usage), nothing written.
TEST(KestruneCli, BadInputGetsOneLineAndWritesNothing) {
    TempDir dir;
    // Writes one GeoPackage with the three layers under their usual names, so a case varies the
    // coordinate system or the shapes without having to name layers.
    const auto write = [&](const std::string& file, const std::string& crs, const std::vector<std::string>& roads,
                           const std::vector<std::string>& streams, const std::vector<std::string>& culverts) {
        host::Workspace ws;
        const host::SpatialReference srs = host::gdal::MakeSpatialReference(crs);
        std::vector<host::FeatureClassPtr> classes{test_support::AddLineClass(ws, "roads", roads),
                                                   test_support::AddLineClass(ws, "streams", streams),
                                                   test_support::AddPointClass(ws, "culverts", culverts)};
        for (const auto& cls : classes) cls->SetSpatialReference(srs);
        host::gdal::WriteNewDataSource(dir / file, classes);
    };
    // A DEM falling eastwards; cells where hole(x, y) holds have no data.
    const auto dem = [&](const std::string& file, const std::string& crs, double x0, double y0, double cell,
                         const std::function<bool(double, double)>& hole = {}) {
        test_support::DemOptions o;
        o.OriginX = x0;
        o.OriginY = y0;
        o.CellSize = cell;
        // The same number the lambda below returns for a hole; were they to differ, holes would be
        // read as real elevations of -9999.
        o.NoData = -9999.0;
        o.Elevation = [x0, cell, hole](double x, double y) {
            // The function is tested before it is called because it is empty by default, and
            // calling an empty std::function throws. Without a hole the height drops 1 m per cell
            // eastwards.
            return hole && hole(x, y) ? -9999.0 : 300.0 - (x - x0) / cell;
        };
        const host::RasterPtr r = test_support::MakeDem(o);
        r->SetSpatialReference(host::gdal::MakeSpatialReference(crs));
        host::gdal::WriteGeoTiff(*r, dir / file);
    };
    // Two roads meeting, a stream across them, one culvert: 200 m x 200 m in UTM.
    const double x = 500000, y = 4900000;
    const auto at = [&](double dx, double dy) { return std::to_string(x + dx) + " " + std::to_string(y + dy); };
    write("good.gpkg", "EPSG:32610", {at(20, 100) + ", " + at(100, 100), at(100, 100) + ", " + at(180, 40)},
          {at(60, 10) + ", " + at(60, 190)}, {at(140, 70)});
    dem("dem.tif", "EPSG:32610", x, y + 200, 10);
    dem("corner.tif", "EPSG:32610", x, y + 200, 4);  // 80 m x 80 m: most of the roads lie outside
    // The coordinates are those of the good layers and only the zone differs, so the refusal has
    // to come from comparing the systems and not from the positions.
    write("other.gpkg", "EPSG:32611", {at(20, 100) + ", " + at(100, 100)}, {at(60, 10) + ", " + at(60, 190)},
          {at(140, 70)});
    write("geo.gpkg", "EPSG:4326", {"11.50 50.00, 11.51 50.00"}, {"11.505 49.99, 11.505 50.01"}, {"11.508 50.00"});
    // 20 cells of 0.002 degrees cover 11.49 to 11.53 east and 49.98 to 50.02 north, which holds
    // all three layers. Coverage is thus in order, and the refusal is about the units.
    dem("geo.tif", "EPSG:4326", 11.49, 50.02, 0.002);
    { std::ofstream(dir / "junk.gpkg") << "not a GeoPackage"; }
    // DEMs without data: none at all; none over the west third, where a road ends.
    dem("nodata.tif", "EPSG:32610", x, y + 200, 10, [](double, double) { return true; });
    dem("west.tif", "EPSG:32610", x, y + 200, 10, [x](double px, double) { return px < x + 150; });
    // Roads that cannot be used: a feature without a shape, a line of one vertex.
    const auto writeRoads = [&](const std::string& file, const std::function<void(host::FeatureClass&)>& add) {
        host::Workspace ws;
        const host::SpatialReference srs = host::gdal::MakeSpatialReference("EPSG:32610");
        // The one usable road comes first, so the feature a caller adds is the second. The
        // expected messages name it as OBJECTID 2.
        auto roads = test_support::AddLineClass(ws, "roads", {at(20, 100) + ", " + at(100, 100)});
        auto streams = test_support::AddLineClass(ws, "streams", {at(60, 10) + ", " + at(60, 190)});
        auto culverts = test_support::AddPointClass(ws, "culverts", {at(140, 70)});
        add(*roads);
        for (const auto& cls : {roads, streams, culverts}) cls->SetSpatialReference(srs);
        host::gdal::WriteNewDataSource(dir / file, {roads, streams, culverts});
    };
    // Stored without a shape being set, which gives a row with no geometry.
    writeRoads("noshape.gpkg", [](host::FeatureClass& roads) { roads.CreateFeature()->Store(); });
    writeRoads("onevertex.gpkg", [&](host::FeatureClass& roads) {
        const auto f = roads.CreateFeature();
        f->SetShape(host::Polyline(host::Path{{x + 30, y + 30}}));
        f->Store();
    });
    // User fields named like the set-up's: a text SED on the culverts, a road CHILD; and a road field "highway".
    write("clash.gpkg", "EPSG:32610", {at(20, 100) + ", " + at(100, 100)}, {at(60, 10) + ", " + at(60, 190)},
          {at(140, 70)});
    {
        auto ws = host::gdal::OpenWorkspace(dir / "clash.gpkg");
        test_support::AddFieldWithValues(ws->OpenFeatureClass("culverts"), "SED", host::FieldType::String, {"high"});
        test_support::AddFieldWithValues(ws->OpenFeatureClass("roads"), "CHILD", host::FieldType::String, {"none"});
        test_support::AddFieldWithValues(ws->OpenFeatureClass("roads"), "highway", host::FieldType::String,
                                         {"track"});
        // The fields were added to a workspace opened from the file, so they must be saved before
        // the program can see them.
        ws->Save();
    }
    // A Shapefile whose .dbf lost its last record.
    {
        host::Workspace ws;
        auto roads = test_support::AddLineClass(ws, "short", {at(20, 100) + ", " + at(100, 100),
                                                             at(100, 100) + ", " + at(180, 40)});
        test_support::AddFieldWithValues(roads, "NAME", host::FieldType::String, {"a", "b"});
        roads->SetSpatialReference(host::gdal::MakeSpatialReference("EPSG:32610"));
        host::gdal::WriteNewDataSource(dir / "short.shp", {roads});
        // Opening for both reading and writing keeps the contents; for writing alone the file
        // would be emptied. Binary mode keeps the bytes as they are.
        std::fstream dbf(dir / "short.dbf", std::ios::in | std::ios::out | std::ios::binary);
        char header[12];
        dbf.read(header, sizeof header);
        // A .dbf header keeps its own length in bytes 8 and 9 and the record length in 10 and 11,
        // low byte first. The casts matter where char is signed: a byte of 0xE1 would otherwise
        // become -31 instead of 225.
        const unsigned headerLength = static_cast<unsigned char>(header[8]) | static_cast<unsigned char>(header[9]) << 8;
        const unsigned recordLength =
            static_cast<unsigned char>(header[10]) | static_cast<unsigned char>(header[11]) << 8;
        // Byte 4 is the low byte of the record count. The table has 2 records, so the higher bytes
        // are already 0 and writing 1 here is enough.
        header[4] = 1;
        // Goes back to the start to overwrite the header. A file stream also needs a seek between
        // reading and writing.
        dbf.seekp(0);
        dbf.write(header, sizeof header);
        dbf.close();
        // Cuts the file after the header and one record, so length and count agree with each
        // other. What remains wrong is the disagreement with the .shx, which still lists 2 shapes.
        fs::resize_file(dir / "short.dbf", headerLength + recordLength);
    }
    // The literal is split because a hex escape takes all hex digits that follow, and "e" is one.
    // The byte 0xDF opens a two-byte sequence in UTF-8 and "e" cannot continue it, so the name is
    // not valid UTF-8.
    fs::copy_file(dir / "good.gpkg", dir / "Stra\xdf" "e.gpkg");

    const std::string good = dir / "good.gpkg";
    const auto layers = [&](const std::string& roads, const std::string& streams, const std::string& culverts,
                            const std::string& demFile) {
        return std::vector<std::string>{"run",       "--roads", roads,   "--streams", streams,
                                        "--culverts", culverts, "--dem", demFile};
    };
    // The arguments of a good run. Cases about options extend them, so the inputs there are known
    // to be in order.
    const std::vector<std::string> ok = layers(good + ":roads", good + ":streams", good + ":culverts", dir / "dem.tif");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> says;
    };
    // Status 2 goes with options that are missing, unknown or badly given, and 1 with inputs or
    // requests that fail on their contents. The culvert 2,000 m east of the corner is such a case:
    // its syntax is right, but the nearest road end is 1,820 m away.
    const std::vector<Case> cases{
        {"missing file", layers(dir / "none.gpkg", good + ":streams", good + ":culverts", dir / "dem.tif"), 1,
         {"roads", "none.gpkg", "no such file"}},
        {"unreadable file", layers(dir / "junk.gpkg", good + ":streams", good + ":culverts", dir / "dem.tif"), 1,
         {"junk.gpkg", "GDAL cannot open"}},
        {"unreadable raster", layers(good + ":roads", good + ":streams", good + ":culverts", dir / "junk.gpkg"), 1,
         {"dem", "GDAL cannot open"}},
        {"layer not in the file", layers(good + ":lanes", good + ":streams", good + ":culverts", dir / "dem.tif"), 1,
         {"no layer \"lanes\"", "roads, streams, culverts"}},
        {"lines for points", layers(good + ":roads", good + ":streams", good + ":streams", dir / "dem.tif"), 1,
         {"holds lines", "must be points"}},
        {"DEM short of the roads", layers(good + ":roads", good + ":streams", good + ":culverts", dir / "corner.tif"),
         1, {"does not cover the roads", "km of roads", "lie outside"}},
        {"different CRSs",
         layers(good + ":roads", dir / "other.gpkg:streams", good + ":culverts", dir / "dem.tif"), 1,
         {"different coordinate systems", "zone 10N", "zone 11N"}},
        {"geographic coordinates",
         layers(dir / "geo.gpkg:roads", dir / "geo.gpkg:streams", dir / "geo.gpkg:culverts", dir / "geo.tif"), 1,
         {"Map units must be set and/or in a road applicable system", "decimal degrees", "reproject"}},
        {"culvert off the roads", With(ok, {"--add-culvert", std::to_string(x + 2000) + "," + std::to_string(y)}), 1,
         {"could not be placed", "no road"}},
        {"grade field not there", With(ok, {"--grade-field", "SLOPE"}), 1, {"no field \"SLOPE\""}},
        {"bad point", With(ok, {"--add-culvert", "12,north"}), 2, {"--add-culvert"}},
        {"option value not offered", With(ok, {"--road-traffic", "Z"}), 2, {"traffic \"Z\""}},
        {"layer missing", {"run", "--roads", good, "--dem", dir / "dem.tif"}, 2, {"--streams"}},
        {"unknown option", With(ok, {"--colour", "red"}), 2, {"--colour"}},
        {"DEM without data", layers(good + ":roads", good + ":streams", good + ":culverts", dir / "nodata.tif"), 1,
         {"holds no elevations", "400 cells are NoData"}},
        {"road ends without elevation",
         layers(good + ":roads", good + ":streams", good + ":culverts", dir / "west.tif"), 1,
         {"dem: 1 road end lies", "without data", "gdal_fillnodata"}},
        {"road without a shape",
         layers(dir / "noshape.gpkg:roads", good + ":streams", good + ":culverts", dir / "dem.tif"), 1,
         {"1 feature that cannot be used", "OBJECTID 2 (no geometry)"}},
        {"road of one vertex",
         layers(dir / "onevertex.gpkg:roads", good + ":streams", good + ":culverts", dir / "dem.tif"), 1,
         {"OBJECTID 2 (a line of a single vertex)"}},
        {"short .dbf", layers(dir / "short.shp", good + ":streams", good + ":culverts", dir / "dem.tif"), 1,
         {"the Shapefile is damaged", "short.dbf holds 1 records", "short.shx 2 shapes"}},
        {"fields the set-up replaces",
         layers(dir / "clash.gpkg:roads", dir / "clash.gpkg:streams", dir / "clash.gpkg:culverts", dir / "dem.tif"),
         1, {"roads CHILD (text), culverts SED (text)", "--replace-fields"}},
        {"a grade field to create that exists",
         With(layers(dir / "clash.gpkg:roads", dir / "clash.gpkg:streams", dir / "clash.gpkg:culverts",
                     dir / "dem.tif"),
              {"--replace-fields", "--create-grade-field", "highway"}),
         2, {"already has a field \"highway\"", "--grade-field highway"}},
        {"file name not UTF-8",
         layers(dir / "Stra\xdf" "e.gpkg:roads", good + ":streams", good + ":culverts", dir / "dem.tif"), 1,
         {"is not UTF-8 text", "Stra\\xDFe.gpkg"}},
    };
    // Taken once all input files exist. The later comparisons cover the whole folder, so a stray
    // new file counts as well as a changed one.
    const auto inputsBefore = Snapshot(dir.Path());
    for (const Case& c : cases) {
        // The output folder is two levels down and its parent does not exist either. A refused run
        // must not leave even that parent, which is what the check in the loop looks at.
        const fs::path out = dir.Path() / "out" / "run";
        const Outcome o = Kestrune(With(c.args, {"--out", out.string()}));
        EXPECT_EQ(o.Status, c.status) << c.name << ": " << o.Err;
        EXPECT_EQ(o.Err.rfind("kestrune: ", 0), 0u) << c.name << ": " << o.Err;
        // Exactly one line break means a single line that is also ended. Usage text or a second
        // message would raise the count.
        EXPECT_EQ(std::count(o.Err.begin(), o.Err.end(), '\n'), 1) << c.name << ": " << o.Err;
        for (const std::string& s : c.says) EXPECT_NE(o.Err.find(s), std::string::npos) << c.name << ": " << o.Err;
        ExpectNothingWritten(dir.Path() / "out");
        EXPECT_EQ(Snapshot(dir.Path()), inputsBefore) << c.name;
    }
    // The good inputs go through; so do the clashing fields when the user says so.
    const Outcome o = Kestrune(With(ok, {"--out", (dir.Path() / "fine").string()}));
    EXPECT_EQ(o.Status, 0) << o.Err;
    const Outcome replaced = Kestrune({"run", "--roads", dir / "clash.gpkg:roads", "--streams",
                                       dir / "clash.gpkg:streams", "--culverts", dir / "clash.gpkg:culverts", "--dem",
                                       dir / "dem.tif", "--replace-fields", "--out", dir / "replaced"});
    EXPECT_EQ(replaced.Status, 0) << replaced.Err;
}

// A DEM with a small void under a road end: the void is filled (and told)
// before the elevations are read.
TEST(KestruneCli, RunFillsSmallDemVoids) {
    ForestInput input;
    const host::RasterPtr dem = host::gdal::OpenRaster(input.files.tif);
    const host::FeatureClassPtr roads = host::gdal::OpenWorkspace(input.files.gpkg)->OpenFeatureClass("roads");
    // The start point of the first road, so the void made below lies under a place where the run
    // needs an elevation.
    const host::Point end = std::get<host::Polyline>(roads->GetFeature(roads->Rows().begin()->first)->Shape()).FromPoint();
    const auto cell = dem->CellOf(end);
    // The point might lie outside the raster and then has no cell, so this has to be settled
    // before the cell is used.
    ASSERT_TRUE(cell);
    // Blanks the cell and its eight neighbours. The expected count of 9 holds as long as the road
    // end is not at the edge of the DEM and none of these cells was empty before.
    for (int dc = -1; dc <= 1; ++dc)
        for (int dr = -1; dr <= 1; ++dr) dem->Set(cell->first + dc, cell->second + dr, std::nanf(""));
    host::gdal::WriteGeoTiff(*dem, input.files.tif);
    const Outcome o = Kestrune(With(input.Layers(), {"--out", input.dir / "out", "--json"}));
    ASSERT_EQ(o.Status, 0) << o.Err;
    EXPECT_EQ(json::parse(o.Out)["demCellsFilled"], 9);
}

// The real Bayreuth area: OSM roads, streams and culverts on the SRTM DEM.
TEST(KestruneCli, RunOnBayreuth) {
    // The folder is set at build time. Where the data is not there, the test is skipped and not
    // failed.
    const fs::path area = fs::path(KESTRUNE_SHARED_DIR) / "realdata" / "bayreuth";
    if (!fs::exists(area / "roads.gpkg")) GTEST_SKIP() << "no real data at " << area;
    TempDir dir;
    // The files are given without a layer name, unlike the generated forest, and each role has a
    // file of its own.
    const Outcome o = Kestrune({"run", "--roads", area / "roads.gpkg", "--streams", area / "streams.gpkg",
                                "--culverts", area / "culverts.gpkg", "--dem", area / "dem_30m.tif", "--out",
                                dir / "out", "--json"});
    ASSERT_EQ(o.Status, 0) << o.Err;
    const json doc = json::parse(o.Out);
    const json& counts = doc["counts"];
    // These two counts are those of the input data, so they hold for this data set alone. The
    // figures the run produces are compared with the saved layers or tested for a bound.
    EXPECT_EQ(counts["segmentsBefore"], 1621);
    EXPECT_EQ(counts["culvertsExisting"], 47);
    EXPECT_GT(counts["segmentsAfter"].get<int>(), 1621);
    EXPECT_GT(counts["streamCrossings"].get<int>(), 0);
    // Inputs from separate files are copied to separate files under their own names, so roads and
    // culverts are read back from two places.
    const fs::path roads = dir.Path() / "out" / "roads.gpkg";
    const fs::path culverts = dir.Path() / "out" / "culverts.gpkg";
    EXPECT_EQ(counts["segmentsAfter"], CountOf(roads, "roads"));
    const double saved = SumOf(culverts, "culverts", "SED");
    EXPECT_GT(saved, 0.0);
    EXPECT_NEAR(doc["totals"]["after"].get<double>(), saved, 1e-6 * saved);
    // Every segment's ditch reaches a culvert, and no more sediment arrives
    // than the roads produce.
    const host::FeatureClassPtr cls = host::gdal::OpenWorkspace(roads.string())->OpenFeatureClass("roads");
    const int culv = cls->FindField("CULV");
    const host::FeatureCursorPtr cursor = cls->Search(nullptr, false);
    while (const host::FeaturePtr f = cursor->NextFeature()) ASSERT_GT(f->GetValue(culv).ToInt32(), 0);
    // The small factor allows for rounding in two long sums. Beyond that, more sediment at the
    // culverts than the roads yield would mean that some was counted twice.
    EXPECT_LE(saved, SumOf(roads, "roads", "SEDPROD") * (1 + 1e-9));
}

// --- the report --------------------------------------------------------------------

double ColumnSum(const fs::path& csv, const std::string& column, const std::string& where = "",
                 const std::string& equals = "") {
    std::istringstream in(ReadText(csv));
    std::string line;
    std::getline(in, line);
    // Splits at each comma and knows no quotes, so it suits tables without commas inside a cell.
    // An empty last cell is dropped; asking for it makes at() throw.
    const auto split = [](const std::string& l) {
        std::vector<std::string> cells;
        std::stringstream s(l);
        for (std::string c; std::getline(s, c, ',');) cells.push_back(c);
        return cells;
    };
    const std::vector<std::string> header = split(line);
    // An unknown column gives the position just past the header, which at() then rejects for a row
    // as long as the header, so a renamed column fails the test instead of adding up the wrong
    // numbers.
    const auto col = [&](const std::string& name) {
        return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    double sum = 0.0;
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = split(line);
        // With a filter, only rows whose cell equals the text exactly are added. It is compared as
        // text, so "-1" does not match "-1.0".
        if (!where.empty() && cells.at(col(where)) != equals) continue;
        sum += std::stod(cells.at(col(column)));
    }
    return sum;
}

// `run --report` writes the report of the saved results; `kestrune report`
// writes it again from the project, with a plan; the sums of the tables agree.
TEST(KestruneCli, ReportOfARunAndOfItsProject) {
    ForestInput input;
    const fs::path out = input.dir.Path() / "out", rep = input.dir.Path() / "report";
    const Outcome o = Kestrune(With(input.Layers(), {"--out", out.string(), "--report", rep.string(), "--json"}));
    ASSERT_EQ(o.Status, 0) << o.Err;
    const json doc = json::parse(o.Out);
    const json& r = doc["report"];
    // Compares the whole list, order included, so an extra report file fails the test as a missing
    // one does.
    EXPECT_EQ(r["files"], json({"culverts.csv", "culverts.geojson", "reaches.csv", "reaches.gpkg", "report.html"}));
    EXPECT_EQ(r["units"], "t/yr");
    const double total = doc["totals"]["after"].get<double>();
    EXPECT_NEAR(r["totalSed"].get<double>(), total, 1e-6 * total);
    // The three destinations have to share out the total without gap or overlap: with 30, 5 and 15
    // the total must be 50.
    EXPECT_NEAR(r["toReaches"].get<double>() + r["toUnmappedChannels"].get<double>() + r["toNoStream"].get<double>(),
                total, 1e-6 * total);
    EXPECT_GT(r["toReaches"].get<double>(), 0.0);
    EXPECT_EQ(r["culverts"], doc["counts"]["culvertsAfter"]);
    EXPECT_EQ(r["kinds"]["existing"], doc["counts"]["culvertsExisting"]);
    EXPECT_EQ(r["kinds"]["created"], doc["counts"]["culvertsCreated"]);
    // The reaches receive what the culverts whose path meets a mapped stream deliver.
    const double received = ColumnSum(rep / "reaches.csv", "RECSED");
    EXPECT_NEAR(received, r["toReaches"].get<double>(), 1e-6 * total);
    // Comes to the same amount from the culverts' side, taking just the rows whose DELIVERY is
    // "reach". The two tables are thus checked against each other and not just against the JSON.
    EXPECT_NEAR(ColumnSum(rep / "culverts.csv", "SED", "DELIVERY", "reach"), received, 1e-6 * total);
    EXPECT_NEAR(ColumnSum(rep / "reaches.csv", "ACCSED", "DOWNID", "-1"), received, 1e-6 * total);
    const std::string page = ReadText(rep / "report.html");
    // The page has to work on its own: no address, script or linked style sheet may occur in its
    // text.
    for (const char* outside : {"http:", "https:", "<script", "<link"}) EXPECT_EQ(page.find(outside), std::string::npos);
    // The map is optional, but the flag in the JSON and the picture embedded in the page have to
    // agree either way.
    EXPECT_EQ(r["map"].get<bool>(), page.find("data:image/png;base64,") != std::string::npos);

    const fs::path plan = input.dir.Path() / "plan";
    fs::create_directories(plan);
    // A plan made by hand with nothing but a curve of two points, the second at 80 % of the total.
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program reads it.
    std::ofstream(plan / "budget_curve.csv") << "k,total\n0," << total << "\n1," << total * 0.8 << "\n";
    const fs::path again = input.dir.Path() / "again";
    const Outcome p = Kestrune({"report", "--project", (out / "kestrune.ktp").string(), "--plan", plan.string(),
                                "--out", again.string(), "--json"});
    ASSERT_EQ(p.Status, 0) << p.Err;
    const json pd = json::parse(p.Out);
    EXPECT_TRUE(pd["plan"].get<bool>());
    // Exact equality is asked for because both reports are worked out from the same saved results.
    EXPECT_EQ(pd["toReaches"], r["toReaches"]);
    EXPECT_EQ(ReadText(again / "reaches.csv"), ReadText(rep / "reaches.csv"));
    EXPECT_NE(ReadText(again / "report.html").find("Budget curve"), std::string::npos);
}

TEST(KestruneCli, ReportRefusesWhatItCannotReport) {
    ForestInput input;
    const fs::path out = input.dir.Path() / "out";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // The second row uses the project as the generator wrote it, before any run, so it opens but
    // has no results to report.
    const std::vector<Case> cases{
        {"no such project", {"report", "--project", input.dir / "none.ktp", "--out", out.string()}, 1, "no such file"},
        {"not analysed", {"report", "--project", input.files.project, "--out", out.string()}, 1, "not been analysed"},
        {"no --out", {"report", "--project", input.files.project}, 2, "--out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Kestrune(c.args);
        EXPECT_EQ(o.Status, c.status);
        EXPECT_NE(o.Err.find(c.says), std::string::npos) << o.Err;
        // The folder holding `out` exists already, as the forest is in it, so it can be searched
        // for leftovers.
        ExpectNothingWritten(out);
    }
}

namespace {

// Used to compare header lines. A file that cannot be opened gives an empty string, which fails
// the comparison.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The plan of an analysed project: the files and the JSON agree, the curve
// falls, and placing the first suggestions with the add culvert tool saves
// the total the plan predicted.
TEST(KestruneCli, PlanWritesItsFilesAndApplyingGivesThePredictedTotal) {
    TempDir dir;
    const fs::path demo = dir.Path() / "demo";
    const Outcome ran = Kestrune({"demo", "--out", demo.string(), "--seed", "4", "--json"});
    ASSERT_EQ(ran.Status, 0) << ran.Err;
    const json demoDoc = json::parse(ran.Out);
    // The demo's relief culverts are the optimiser's, and it prints the curve.
    const json& curve3 = demoDoc["relief"]["curve"];
    // Three placements give four points, since the curve starts with the total for no culvert.
    ASSERT_EQ(curve3.size(), 4u);
    // Point 3 of the curve is the total after the third placement, which is action 2 counted from
    // 0. This relies on the demo placing all three before it moves or removes one.
    EXPECT_NEAR(curve3[3].get<double>(), demoDoc["relief"]["actions"][2]["totalAfter"].get<double>(),
                1e-9 * curve3[0].get<double>());

    const fs::path project = demo / "forest.ktp", out = dir.Path() / "plan";
    // Runs without --apply, so the project is the same when the plan is made again further down.
    // Six suggestions make a curve of seven points, for 0 to 6 culverts.
    const Outcome planned = Kestrune({"plan", "--project", project.string(), "--budget", "6", "--out", out.string(), "--json"});
    ASSERT_EQ(planned.Status, 0) << planned.Err;
    const json doc = json::parse(planned.Out);
    EXPECT_EQ(doc["units"], "t/yr");
    ASSERT_EQ(doc["suggested"].size(), 6u);
    ASSERT_EQ(doc["curve"].size(), 7u);
    for (size_t k = 1; k < 7; ++k) EXPECT_LE(doc["curve"][k]["total"].get<double>(), doc["curve"][k - 1]["total"].get<double>());
    // The indices are one apart: suggestion 5 is the sixth, and the curve has the total for six at
    // 6.
    EXPECT_NEAR(doc["suggested"][5]["total_after"].get<double>(), doc["curve"][6]["total"].get<double>(),
                1e-9 * doc["totalBefore"].get<double>());
    EXPECT_EQ(FirstLine(out / "suggested_culverts.csv"), "rank,x,y,ktvid,position,delpot,captured,total_after");
    EXPECT_EQ(FirstLine(out / "budget_curve.csv"), "k,total");
    EXPECT_EQ(FirstLine(out / "spacing_check.csv"),
              "run,source_ktvid,culvert,length_m,max_grade,max_spacing_m,extra_culverts,extra_points");
    EXPECT_EQ(CountOf(out / "plan.gpkg", "suggested culverts"), 6);
    EXPECT_EQ(static_cast<size_t>(CountOf(out / "plan.gpkg", "spacing check")), doc["spacing"]["tooLong"].size());

    // Gives the same budget again, so the first four suggestions have to be the ones already read.
    // The prediction to meet is therefore that of suggestion 3.
    const Outcome applied = Kestrune({"plan", "--project", project.string(), "--budget", "6", "--apply", "4", "--out",
                                      out.string(), "--json"});
    ASSERT_EQ(applied.Status, 0) << applied.Err;
    const double predicted = doc["suggested"][3]["total_after"].get<double>();
    // Summed from the demo's own GeoPackage, as applying a plan edits the project's layers and not
    // files in the plan's folder.
    const double saved = SumOf(demo / "forest.gpkg", "culverts", "SED");
    EXPECT_NEAR(saved, predicted, 1e-9 * predicted);
    EXPECT_NEAR(json::parse(applied.Out)["applied"]["totalAfter"].get<double>(), predicted, 1e-9 * predicted);

    // Usage and targets.
    const auto status = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"plan", "--project", project.string(), "--out", (dir.Path() / "p2").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Kestrune(args).Status;
    };
    EXPECT_EQ(status({}), 2) << "neither a budget nor a target";
    EXPECT_EQ(status({"--target", "150%"}), 2);
    EXPECT_EQ(status({"--target", "lots"}), 2);
    EXPECT_EQ(status({"--budget", "3", "--target", "10%"}), 2);
    // Correct usage this time, so the status is 1 and not 2: the target is understood but cannot
    // be reached.
    EXPECT_EQ(status({"--target", "100%"}), 1) << "no plan takes every tonne";
    const Outcome target = Kestrune({"plan", "--project", project.string(), "--target", "20%", "--out",
                                     (dir.Path() / "p3").string(), "--json"});
    ASSERT_EQ(target.Status, 0) << target.Err;
    const json t = json::parse(target.Out);
    // Taken from this plan and not from the earlier one, because the four applied culverts have
    // lowered the total meanwhile.
    const double before = t["totalBefore"].get<double>();
    // A target of 20% means a cut by a fifth: from 50 to 40 or less. The tiny factor allows for
    // rounding.
    EXPECT_LE(t["totalPlanned"].get<double>(), 0.8 * before * (1 + 1e-12));
    const int k = t["budget"].get<int>();
    // Must hold before the next line looks at the point before k; with k = 0 the index would wrap
    // round.
    ASSERT_GE(k, 1);
    // Together with the bound above this shows that k is the smallest number of culverts that
    // reaches the target.
    EXPECT_GT(t["curve"][k - 1]["total"].get<double>(), 0.8 * before) << "one fewer does not reach it";
}

}  // namespace

namespace {

// `run --plan K` plans after the run and writes the plan's files beside the results.
TEST(KestruneCli, RunWithPlanWritesThePlanIntoTheResults) {
    ForestInput input;
    const fs::path out = input.dir.Path() / "out";
    std::vector<std::string> args = input.Layers();
    args.insert(args.end(), {"--out", out.string(), "--plan", "4", "--json"});
    const Outcome o = Kestrune(args);
    ASSERT_EQ(o.Status, 0) << o.Err;
    const json doc = json::parse(o.Out);
    ASSERT_TRUE(doc.contains("plan"));
    EXPECT_EQ(doc["plan"]["suggested"].size(), 4u);
    // The plan has to start from the total the run ended with, which shows that it was made on the
    // finished results.
    EXPECT_NEAR(doc["plan"]["totalBefore"].get<double>(), doc["totals"]["after"].get<double>(),
                1e-9 * doc["totals"]["after"].get<double>());
    // The plan's files lie in the same folder as the project, which also has to be there, so
    // neither part of the run replaces the other's output.
    for (const char* f : {"plan.gpkg", "suggested_culverts.csv", "budget_curve.csv", "spacing_check.csv", "kestrune.ktp"})
        EXPECT_TRUE(fs::exists(out / f)) << f;
}

}  // namespace

// The staging folder of a run: its copies of the inputs with their companion
// files, its one commit of the results (and, with --in-place, of the edited
// inputs), killed or failing at every step; a failed run that leaves no trace;
// the lock on --out; the leftovers of killed runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/Stage.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::FaultyFileSystem;
using test_support::TempDir;
using test_support::Read;
using test_support::Write;

// Inputs (a Shapefile and a GeoPackage with its write-ahead log) and an
// output folder of an earlier run; a run that edits the copies of both and
// writes a new project and raster.
class RunFiles {
public:
    RunFiles() {
        for (const char* f : {"roads.shp", "roads.shx", "roads.dbf", "roads.prj", "culverts.gpkg", "culverts.gpkg-wal"})
            Write(In() / f, std::string("old ") + f);
        Write(Out() / "kestrune.ktp", "old project");
        Write(Out() / "dist.tif", "old raster");
        Write(Out() / "notes.txt", "the user's");
    }
    [[nodiscard]] fs::path In() const { return m_dir.Path() / "in"; }
    [[nodiscard]] fs::path Out() const { return m_dir.Path() / "out"; }
    [[nodiscard]] const fs::path& Dir() const { return m_dir.Path(); }

    // What the run does in its stage.
    void Edit(cli::Stage& stage) const {
        stage.CopyIn(In() / "roads.shp", "roads");
        stage.CopyIn(In() / "culverts.gpkg", "culverts");
        for (const char* f : {"roads.shp", "roads.shx", "roads.dbf", "culverts.gpkg"})
            Write(stage.Dir() / f, std::string("new ") + f);
        fs::remove(stage.Dir() / "culverts.gpkg-wal");  // folded into the database
        Write(stage.Dir() / "kestrune.ktp", "new project");
        Write(stage.Dir() / "dist.tif", "new raster");
    }

    // "old", "new" or the mix.
    [[nodiscard]] std::string State() const {
        std::map<std::string, std::string> now, old, fresh;
        for (const char* f : {"roads.shp", "roads.shx", "roads.dbf", "roads.prj", "culverts.gpkg", "culverts.gpkg-wal"}) {
            now[f] = Read(In() / f);
            old[f] = std::string("old ") + f;
            fresh[f] = std::string("new ") + f;
        }
        fresh["roads.prj"] = "old roads.prj";  // unchanged
        fresh["culverts.gpkg-wal"] = "<missing>";
        for (const char* f : {"kestrune.ktp", "dist.tif", "notes.txt"}) now[f] = Read(Out() / f);
        old["kestrune.ktp"] = "old project";
        old["dist.tif"] = "old raster";
        fresh["kestrune.ktp"] = "new project";
        fresh["dist.tif"] = "new raster";
        old["notes.txt"] = fresh["notes.txt"] = "the user's";
        if (now == old) return "old";
        if (now == fresh) return "new";
        std::string mix;
        for (const auto& [k, v] : now) mix += k + "=" + v + "; ";
        return mix;
    }
    [[nodiscard]] std::vector<std::string> Leftovers() const {
        std::vector<std::string> out;
        for (const fs::path& folder : {Dir(), In(), Out()})
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename().string()[0] == '.') out.push_back(e.path().string());
        return out;
    }

private:
    TempDir m_dir;
};

// What the next run does before it reads anything: its stage deals with the
// out folder, opening the inputs with their folder.
void NextRun(const RunFiles& files) {
    test_support::NextProgram next;
    test_support::UseFileSystem use(next);
    (void)host::files::RecoverFolder(files.In());
    cli::Stage stage(files.Out());
}

int CallsOfACleanRun() {
    RunFiles files;
    FaultyFileSystem counting(-1, FaultyFileSystem::Mode::Kill);
    test_support::UseFileSystem use(counting);
    cli::Stage stage(files.Out());
    files.Edit(stage);
    stage.Commit(true);
    EXPECT_EQ(files.State(), "new");
    return counting.Calls();
}

}  // namespace

TEST(Stage, InPlaceRunKilledOrFailingAtEveryStepLeavesEverythingOldOrNew) {
    const int calls = CallsOfACleanRun();
    ASSERT_GT(calls, 20);
    std::map<std::string, int> seen;
    for (const auto mode : {FaultyFileSystem::Mode::Kill, FaultyFileSystem::Mode::Error}) {
        for (int n = 1; n <= calls; ++n) {
            RunFiles files;
            FaultyFileSystem faulty(n, mode, EACCES);
            bool failed = false;
            {
                test_support::UseFileSystem use(faulty);
                try {
                    cli::Stage stage(files.Out());
                    files.Edit(stage);
                    stage.Commit(true);
                } catch (const cli::CliError& e) {
                    failed = true;
                    if (mode == FaultyFileSystem::Mode::Error) {
                        EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
                    }
                }
            }
            const std::string step = std::to_string(n) + " (" + faulty.Log()[static_cast<size_t>(n - 1)] + ")";
            if (mode == FaultyFileSystem::Mode::Error) {
                EXPECT_EQ(files.State(), failed ? "old" : "new") << step;
            }
            NextRun(files);
            const std::string state = files.State();
            EXPECT_TRUE(state == "old" || state == "new") << step << ": " << state;
            EXPECT_EQ(files.Leftovers(), std::vector<std::string>{}) << step;
            ++seen[state];
        }
    }
    EXPECT_GT(seen["old"], 0);
    EXPECT_GT(seen["new"], 0);
}

TEST(Stage, InputChangedByAnotherProgramIsNotReplaced) {
    RunFiles files;
    cli::Stage stage(files.Out());
    files.Edit(stage);
    // Another program writes the .dbf while the run works.
    Write(files.In() / "roads.dbf.tmp", "theirs");
    fs::rename(files.In() / "roads.dbf.tmp", files.In() / "roads.dbf");
    try {
        stage.Commit(true);
        FAIL() << "no error";
    } catch (const cli::CliError& e) {
        EXPECT_NE(std::string(e.what()).find("roads.dbf was changed by another program"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(Read(files.In() / "roads.dbf"), "theirs");
    EXPECT_EQ(Read(files.In() / "roads.shp"), "old roads.shp");
    EXPECT_EQ(Read(files.Out() / "kestrune.ktp"), "old project");
}

TEST(Stage, OneRunAtATimeWritesIntoAFolderAndLeftoversOfKilledRunsGo) {
    TempDir dir;
    const fs::path out = dir.Path() / "out";
    // A killed run's working folder, and another of a run into another folder
    // that is still at work.
    Write(dir.Path() / ".kestrune-out-Ab12Cd" / "roads.gpkg", "half written");
    Write(dir.Path() / ".kestrune-other-Ef34Gh" / "roads.gpkg", "being written");
    Write(dir.Path() / ".kestrune-gone-lock", "");
    const auto busy = host::files::FileLock::TryLock(dir.Path() / ".kestrune-other-lock");
    ASSERT_NE(busy, nullptr);
    {
        cli::Stage first(out);
        EXPECT_FALSE(fs::exists(dir.Path() / ".kestrune-out-Ab12Cd"));
        EXPECT_FALSE(fs::exists(dir.Path() / ".kestrune-gone-lock"));
        EXPECT_TRUE(fs::exists(dir.Path() / ".kestrune-other-Ef34Gh" / "roads.gpkg"));
        try {
            cli::Stage second(out);
            FAIL() << "a second run went ahead";
        } catch (const cli::CliError& e) {
            EXPECT_NE(std::string(e.what()).find("another kestrune run is writing into"), std::string::npos)
                << e.what();
        }
    }
    cli::Stage third(out);  // the first has finished
    EXPECT_TRUE(fs::exists(third.Dir()));
}

// A run clears what killed runs left beside its --out before anything else
// (it may stop at its input check); a run at work, into that very folder too,
// keeps its working folder.
TEST(Stage, LeftoversOfKilledRunsGoBeforeTheRunTakesItsFolder) {
    TempDir dir;
    const fs::path out = dir.Path() / "out";
    Write(dir.Path() / ".kestrune-gone-Ab12Cd" / "roads.gpkg", "half written");
    Write(dir.Path() / ".kestrune-gone-lock", "");
    cli::Stage::RemoveLeftovers(out);
    EXPECT_FALSE(fs::exists(dir.Path() / ".kestrune-gone-Ab12Cd"));
    EXPECT_FALSE(fs::exists(dir.Path() / ".kestrune-gone-lock"));
    {
        cli::Stage working(out);
        Write(working.Dir() / "roads.gpkg", "being written");
        cli::Stage::RemoveLeftovers(out);
        EXPECT_TRUE(fs::exists(working.Dir() / "roads.gpkg"));
    }
    cli::Stage::RemoveLeftovers(out);  // nothing there, and no folder made
    EXPECT_FALSE(fs::exists(out));
}

TEST(Stage, CopiesTakeTheirCompanionsAndASecondFileOfTheSameNameItsPrefix) {
    TempDir dir;
    for (const char* folder : {"a", "b"})
        for (const char* f : {"roads.shp", "roads.shx", "roads.dbf", "roads.prj"})
            Write(dir.Path() / folder / f, std::string(folder) + " " + f);
    Write(dir.Path() / "a" / "roadside.shp", "not a companion");
    const fs::path out = dir.Path() / "out";
    {
        cli::Stage stage(out);
        EXPECT_EQ(stage.CopyIn(dir.Path() / "a" / "roads.shp", "roads"), stage.Dir() / "roads.shp");
        EXPECT_EQ(stage.CopyIn(dir.Path() / "b" / "roads.shp", "streams"), stage.Dir() / "streams-roads.shp");
        const auto copies = stage.Copies();
        ASSERT_EQ(copies.size(), 8u);
        EXPECT_EQ(copies[0], std::make_pair(stage.Dir() / "roads.shp", dir.Path() / "a" / "roads.shp"));
        EXPECT_EQ(copies[4],
                  std::make_pair(stage.Dir() / "streams-roads.shp", dir.Path() / "b" / "roads.shp"));
        stage.Commit();
    }
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(out)) written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"roads.dbf", "roads.prj", "roads.shp", "roads.shx",
                                                 "streams-roads.dbf", "streams-roads.prj",
                                                 "streams-roads.shp", "streams-roads.shx"}));
    EXPECT_EQ(Read(out / "streams-roads.dbf"), "b roads.dbf");
    EXPECT_EQ(Read(dir.Path() / "a" / "roads.shp"), "a roads.shp");
}

TEST(Stage, AFailedRunLeavesNoTraceNotEvenTheFoldersMadeForIt) {
    TempDir dir;
    Write(dir.Path() / "in" / "roads.gpkg", "the user's");
    {
        cli::Stage stage(dir.Path() / "new" / "runs" / "out");
        stage.CopyIn(dir.Path() / "in" / "roads.gpkg", "roads");
        Write(stage.Dir() / "roads.gpkg", "edited");
        Write(stage.Dir() / "kestrune.ktp", "project");
        // no commit: the run failed
    }
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
        left.push_back(fs::relative(e.path(), dir.Path()).string());
    EXPECT_EQ(left, (std::vector<std::string>{"in", "in/roads.gpkg"}));
    EXPECT_EQ(Read(dir.Path() / "in" / "roads.gpkg"), "the user's");
}

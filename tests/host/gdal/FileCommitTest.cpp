// The commit of a set of files: killed or failing at every single write it
// makes, the set opens again (after recovery) as all old or all new.

#include "host/gdal/FileCommit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "host/Errors.h"
#include "tests/support/FaultyFileSystem.h"

namespace fs = std::filesystem;
using namespace host::files;
using test_support::FaultyFileSystem;
using test_support::NextProgram;
using test_support::SimulatedKill;
using test_support::Read;
using test_support::Write;

namespace {

class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "commit-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    [[nodiscard]] fs::path operator/(const std::string& name) const { return m_path / name; }
    [[nodiscard]] const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// A set over two folders and a staging folder: roads.shp and roads.dbf
// replaced, roads.cpg created, roads.sbn removed, culverts.shp (another
// folder) replaced by a copy, and a data folder replaced by a folder.
class FileSet {
public:
    FileSet() {
        Write(m_dir / "a" / "roads.shp", "old shp");
        Write(m_dir / "a" / "roads.dbf", "old dbf");
        Write(m_dir / "a" / "roads.sbn", "old sbn");
        Write(m_dir / "a" / "lake.gdb" / "table", "old table");
        Write(m_dir / "b" / "culverts.shp", "old culverts");
        Write(m_dir / "stage" / "roads.shp", "new shp");
        Write(m_dir / "stage" / "roads.dbf", "new dbf");
        Write(m_dir / "stage" / "roads.cpg", "new cpg");
        Write(m_dir / "stage" / "lake.gdb" / "table", "new table");
        Write(m_dir / "stage" / "culverts.shp", "new culverts");
    }
    void AddTo(FileCommit& commit) const {
        for (const char* name : {"roads.shp", "roads.dbf", "roads.cpg", "lake.gdb"})
            commit.Replace(m_dir / "stage" / name, m_dir / "a" / name);
        commit.Remove(m_dir / "a" / "roads.sbn");
        commit.CopyOver(m_dir / "stage" / "culverts.shp", m_dir / "b" / "culverts.shp");
    }
    [[nodiscard]] std::vector<fs::path> Folders() const { return {m_dir / "a", m_dir / "b"}; }
    // "old", "new", or what the mix is.
    [[nodiscard]] std::string State() const {
        const std::map<std::string, std::string> now{
            {"roads.shp", Read(m_dir / "a" / "roads.shp")},   {"roads.dbf", Read(m_dir / "a" / "roads.dbf")},
            {"roads.cpg", Read(m_dir / "a" / "roads.cpg")},   {"roads.sbn", Read(m_dir / "a" / "roads.sbn")},
            {"table", Read(m_dir / "a" / "lake.gdb" / "table")}, {"culverts", Read(m_dir / "b" / "culverts.shp")}};
        const std::map<std::string, std::string> old{{"roads.shp", "old shp"},   {"roads.dbf", "old dbf"},
                                                     {"roads.cpg", "<missing>"}, {"roads.sbn", "old sbn"},
                                                     {"table", "old table"},     {"culverts", "old culverts"}};
        const std::map<std::string, std::string> fresh{{"roads.shp", "new shp"},   {"roads.dbf", "new dbf"},
                                                       {"roads.cpg", "new cpg"},   {"roads.sbn", "<missing>"},
                                                       {"table", "new table"},     {"culverts", "new culverts"}};
        if (now == old) return "old";
        if (now == fresh) return "new";
        std::string mix;
        for (const auto& [k, v] : now) mix += k + "=" + v + "; ";
        return mix;
    }
    // Files of the commit that are left over in the two folders.
    [[nodiscard]] std::vector<std::string> Leftovers() const {
        std::vector<std::string> out;
        for (const fs::path& folder : Folders())
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename().string()[0] == '.') out.push_back(e.path().filename().string());
        return out;
    }

private:
    TempDir m_dir;
};

void RecoverAll(const FileSet& set) {
    NextProgram next;
    for (const fs::path& f : set.Folders()) (void)RecoverFolder(f, next);
}

int CallsOfACleanCommit() {
    FileSet set;
    FaultyFileSystem counting(-1, FaultyFileSystem::Mode::Kill);
    FileCommit commit(counting);
    set.AddTo(commit);
    commit.Commit();
    EXPECT_EQ(set.State(), "new");
    EXPECT_TRUE(set.Leftovers().empty());
    return counting.Calls();
}

}  // namespace

TEST(FileCommit, KilledAtEveryWriteTheSetReopensAllOldOrAllNew) {
    const int calls = CallsOfACleanCommit();
    ASSERT_GT(calls, 15);
    int old = 0, fresh = 0;
    for (int n = 1; n <= calls; ++n) {
        FileSet set;
        FaultyFileSystem killed(n, FaultyFileSystem::Mode::Kill);
        try {
            FileCommit commit(killed);
            set.AddTo(commit);
            commit.Commit();
        } catch (const SimulatedKill&) {
        } catch (const host::HostError&) {
        }
        const std::string what = killed.Log().empty() ? "" : killed.Log().back();
        RecoverAll(set);
        const std::string state = set.State();
        EXPECT_TRUE(state == "old" || state == "new") << "killed at " << n << " (" << what << "): " << state;
        EXPECT_EQ(set.Leftovers(), std::vector<std::string>{}) << "killed at " << n << " (" << what << ")";
        (state == "old" ? old : fresh)++;
    }
    // Killed before the record is in place the old set stays; after, the new one wins.
    EXPECT_GT(old, 3);
    EXPECT_GT(fresh, 3);
}

TEST(FileCommit, FailingAtEveryWriteLeavesTheOldSetOrCommitsWholly) {
    const int calls = CallsOfACleanCommit();
    for (int error : {EIO, ENOSPC, EACCES}) {
        for (int n = 1; n <= calls; ++n) {
            FileSet set;
            FaultyFileSystem failing(n, FaultyFileSystem::Mode::Error, error);
            bool failed = false;
            try {
                FileCommit commit(failing);
                set.AddTo(commit);
                commit.Commit();
            } catch (const host::HostError& e) {
                failed = true;
                EXPECT_EQ(e.Number, host::err::SaveFailed);
                // The message says why, in the system's words.
                EXPECT_NE(e.Description.find(std::generic_category().message(error)), std::string::npos)
                    << e.Description;
            }
            const std::string what = failing.Log()[static_cast<size_t>(n - 1)];
            EXPECT_EQ(set.State(), failed ? "old" : "new") << "failed at " << n << " (" << what << ")";
            RecoverAll(set);  // anything left to tidy goes now
            EXPECT_EQ(set.State(), failed ? "old" : "new") << "failed at " << n << " (" << what << ")";
            EXPECT_EQ(set.Leftovers(), std::vector<std::string>{}) << "failed at " << n << " (" << what << ")";
        }
    }
}

TEST(FileCommit, TargetChangedByAnotherProgramIsLeftAlone) {
    TempDir dir;
    Write(dir / "roads.shp", "read");
    Write(dir / "roads.dbf", "read");
    const auto read = RealFileSystem().Identify(dir / "roads.shp");
    Write(dir / "new.shp", "mine");
    Write(dir / "new.dbf", "mine");
    // Another program writes the file after it was read (a new inode).
    fs::remove(dir / "roads.shp");
    Write(dir / "roads.shp", "theirs");
    FileCommit commit;
    commit.Replace(dir / "new.shp", dir / "roads.shp", read);
    commit.CopyOver(dir / "new.dbf", dir / "roads.dbf");
    try {
        commit.Commit();
        FAIL() << "no error";
    } catch (const host::HostError& e) {
        EXPECT_NE(e.Description.find("changed by another program"), std::string::npos) << e.Description;
        EXPECT_NE(e.Description.find("roads.shp"), std::string::npos) << e.Description;
    }
    EXPECT_EQ(Read(dir / "roads.shp"), "theirs");
    EXPECT_EQ(Read(dir / "roads.dbf"), "read");
}

// A recovery that runs while a commit is at work (another program opening
// the folder) leaves that commit alone; it goes on and completes.
TEST(FileCommit, RecoveryLeavesACommitOfALiveProgramAlone) {
    const int calls = CallsOfACleanCommit();
    for (int n = 1; n <= calls; ++n) {
        FileSet set;
        FaultyFileSystem fs(n, FaultyFileSystem::Mode::Kill);
        fs.AtFailure = [&] {
            for (const fs::path& f : set.Folders()) EXPECT_TRUE(RecoverFolder(f).empty()) << n;
        };
        FileCommit commit(fs);
        set.AddTo(commit);
        commit.Commit();
        EXPECT_EQ(set.State(), "new") << n;
        EXPECT_TRUE(set.Leftovers().empty()) << n;
    }
}

TEST(FileCommit, RecoveryRemovesTheLeftoversOfProgramsThatAreGone) {
    TempDir dir;
    long dead = 4'000'000;
    while (ProcessAlive(dead)) --dead;
    const std::string gone = std::to_string(dead), alive = std::to_string(::getpid());
    const std::vector<std::string> removed{
        ".roads.shp.kestrune-" + gone + "-0badf00d-3.new",  // a copy beside its target
        ".roads.kestrune-" + gone + "-0badf00d-1.dbf",      // a file a save was writing
        ".kestrune-commit-" + gone + "-0badf00d-7.tmp",     // a record never completed
    };
    const std::vector<std::string> kept{
        ".roads.shp.kestrune-" + alive + "-0badf00d-3.new",  // its program is at work
        ".kestrune-2024-AbC123",                             // not ours
        "roads.shp",
        ".hidden.kestrune-" + gone + "-x",  // not a name we make
    };
    for (const auto& n : removed) Write(dir / n, "x");
    for (const auto& n : kept) Write(dir / n, "x");
    fs::create_directories(dir / (".lake.gdb.kestrune-" + gone + "-0badf00d-2.old"));
    Write(dir / (".lake.gdb.kestrune-" + gone + "-0badf00d-2.old") / "table", "x");
    // A record that was torn (its checksum does not hold) was never acted on.
    Write(dir / (".kestrune-commit-" + gone + "-0badf00d-9"), "kestrune-commit 1\nfolder /x\nsum 0\n");
    (void)RecoverFolder(dir.Path());
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.Path())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>(kept.begin(), kept.end()));
}

TEST(FileCommit, NamesCarryTheirOwner) {
    const fs::path temp = TempBeside("/data/roads.shp", ".new");
    EXPECT_EQ(temp.parent_path(), fs::path("/data"));
    EXPECT_EQ(OwnerOf(temp.filename().string()), ::getpid());
    EXPECT_EQ(OwnerOf(".roads.kestrune-12-0123abcd-4.shp"), 12);
    EXPECT_EQ(OwnerOf(".kestrune-commit-77-0123abcd-1"), 77);
    EXPECT_EQ(OwnerOf(".kestrune-out-Ab12Cd"), std::nullopt);
    EXPECT_EQ(OwnerOf("roads.kestrune-12-0123abcd-4.shp"), std::nullopt);  // not hidden: the user's
    EXPECT_NE(TempBeside("/data/roads.shp", ""), TempBeside("/data/roads.shp", ""));
}

TEST(FileCommit, PathsOfAnyBytesSurviveTheRecord) {
    TempDir dir;
    const std::string odd = "Stra\xdf" "e %41 mit\nZeile";  // Latin-1, a percent sign, a line break
    Write(dir / (odd + ".shp"), "old");
    Write(dir / (odd + ".dbf"), "old");
    Write(dir / "n.shp", "new");
    Write(dir / "n.dbf", "new");
    FaultyFileSystem killed(-1, FaultyFileSystem::Mode::Kill);
    // Count, then kill right after the record is in place.
    {
        FileCommit commit(killed);
        commit.Replace(dir / "n.shp", dir / (odd + ".shp"));
        commit.Replace(dir / "n.dbf", dir / (odd + ".dbf"));
        commit.Commit();
    }
    EXPECT_EQ(Read(dir / (odd + ".shp")), "new");
    int afterRecord = 0;
    for (size_t i = 0; i < killed.Log().size(); ++i)
        if (killed.Log()[i].rfind("rename .kestrune-commit-", 0) == 0) afterRecord = static_cast<int>(i) + 3;
    ASSERT_GT(afterRecord, 0);
    Write(dir / (odd + ".shp"), "old");
    Write(dir / (odd + ".dbf"), "old");
    Write(dir / "n.shp", "newer");
    Write(dir / "n.dbf", "newer");
    FaultyFileSystem kill(afterRecord, FaultyFileSystem::Mode::Kill);
    try {
        FileCommit commit(kill);
        commit.Replace(dir / "n.shp", dir / (odd + ".shp"));
        commit.Replace(dir / "n.dbf", dir / (odd + ".dbf"));
        commit.Commit();
    } catch (const host::HostError&) {
    }
    EXPECT_FALSE(RecoverFolder(dir.Path()).empty());
    EXPECT_EQ(Read(dir / (odd + ".shp")), "newer");
    EXPECT_EQ(Read(dir / (odd + ".dbf")), "newer");
}

TEST(FileCommit, LockIsHeldUntilReleased) {
    TempDir dir;
    const fs::path path = dir / "out.lock";
    EXPECT_FALSE(FileLock::IsHeld(path));
    {
        auto lock = FileLock::TryLock(path);
        ASSERT_NE(lock, nullptr);
        EXPECT_TRUE(FileLock::IsHeld(path));
        EXPECT_EQ(FileLock::TryLock(path), nullptr);
    }
    EXPECT_FALSE(FileLock::IsHeld(path));
    EXPECT_NE(FileLock::TryLock(path), nullptr);
}

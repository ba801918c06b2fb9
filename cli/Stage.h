#pragma once
// The staging folder in which every output is written before it is moved into
// place, so that a failed run leaves the inputs and earlier outputs as they were.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/CliError.h"
#include "host/gdal/FileCommit.h"

namespace cli {

namespace fs = std::filesystem;

// A fresh folder beside outDir (in its parent) that the outputs are written
// into; removed with its contents unless committed. While it lives no other
// run may write into outDir (CliError when one does); working folders of
// runs that were killed, and their half-done commits, are dealt with first.
class Stage {
public:
    explicit Stage(fs::path outDir);
    // What runs into folders beside outDir left when they were killed (their
    // working folders and lock files, once their half-done commits are dealt
    // with), removed without taking outDir: a run does this first, so that
    // it cleans up even when it stops at its input check.
    static void RemoveLeftovers(const fs::path& outDir);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    [[nodiscard]] const fs::path& Dir() const { return m_dir; }
    [[nodiscard]] const fs::path& OutDir() const { return m_out; }

    // Copies the data file (with its companion files: a Shapefile's .dbf,
    // .shx, .prj ..., a raster's .aux.xml ...) into the stage and returns the
    // copy's path. A second file of the same name gets the prefix.
    fs::path CopyIn(const fs::path& file, const std::string& prefixOnClash);
    // The staged copies and their originals (staged copy, original).
    [[nodiscard]] std::vector<std::pair<fs::path, fs::path>> Copies() const;
    // The originals copied with the copy CopyIn returned, each as it was
    // right before it was copied.
    [[nodiscard]] std::map<fs::path, host::files::FileIdentity> CopiedWith(const fs::path& copy) const;

    // Moves every file of the stage into outDir (created when missing),
    // replacing files of the same names and leaving other files there
    // alone. With writeBack, the staged copies go over their originals
    // instead (each must still be the file that was copied). One commit: a
    // failure leaves every file as it was, a kill leaves them all old or
    // (once the next run or open has finished the commit) all new.
    void Commit(bool writeBack = false);

private:
    struct Copy {
        fs::path Staged, Original;
        fs::path Target;                 // the original with symbolic links resolved
        host::files::FileIdentity Read;  // the original as it was copied
        fs::path Main;                   // what CopyIn returned for it
    };
    fs::path m_out;
    fs::path m_dir;
    fs::path m_made;  // the outermost folder created for the stage
    bool m_committed = false;
    std::vector<Copy> m_copies;
    std::unique_ptr<host::files::FileLock> m_lock;  // on outDir
    std::unique_ptr<host::files::FileLock> m_owner;  // in the stage: its run is at work
};

}  // namespace cli

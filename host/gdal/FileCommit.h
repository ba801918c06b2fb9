#pragma once
// Replacing a set of files as one: every target takes its new contents, or
// none does, even when the program is killed or the machine stops half way.
//
// The order of writes is that of a multi-file database commit:
//   1. the new files are written and synced beside their targets;
//   2. each old file is kept under a second name (a hard link);
//   3. an intent record (which new file goes where, and the identities of
//      the old and new files) is written, synced and renamed into every
//      folder that holds a target, and the folders are synced — from here on
//      the commit is decided;
//   4. the new files are renamed over the targets and the folders synced;
//   5. the records are removed, then the kept old files.
// Whoever next touches a folder with a record left (opening a data source,
// saving one, a command-line run) calls RecoverFolder: a record whose every
// copy is in place and whose new files are all there is finished; any other
// is undone from the kept old files. A set is therefore always all old or all
// new once it has been opened again.
//
// Every write goes through IFileSystem, so tests can fail or "kill" any one
// of them. A commit in progress holds a lock on its record; a record whose
// lock is free belongs to a program that is gone.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host::files {

namespace fs = std::filesystem;

// What tells whether a file is still the one that was read.
struct FileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Size = 0;
    int64_t ModifiedNs = 0;
    uint64_t Links = 0;
    uint32_t Mode = 0;  // st_mode: type and permission bits
    [[nodiscard]] bool IsFolder() const;
    [[nodiscard]] bool SameFile(const FileIdentity& o) const { return Device == o.Device && Inode == o.Inode; }
    // The same file, unchanged since: same inode, size and modification time.
    [[nodiscard]] bool Unchanged(const FileIdentity& o) const {
        return SameFile(o) && Size == o.Size && ModifiedNs == o.ModifiedNs;
    }
};

// The file operations a commit needs. Writing calls raise std::system_error
// whose what() names the operation and the path; reading calls do not fail.
class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    virtual void Rename(const fs::path& from, const fs::path& to) = 0;
    virtual void Link(const fs::path& existing, const fs::path& newName) = 0;
    // A file or an empty folder; nothing there is not an error.
    virtual void Remove(const fs::path& path) = 0;
    virtual void RemoveAll(const fs::path& path) = 0;
    // A new file (never an existing one) with these bytes, synced.
    virtual void WriteFile(const fs::path& path, const std::string& bytes) = 0;
    // A new file with the contents and permission bits of from, synced.
    virtual void CopyFile(const fs::path& from, const fs::path& to) = 0;
    virtual void SyncFile(const fs::path& path) = 0;
    virtual void SyncFolder(const fs::path& folder) = 0;

    [[nodiscard]] virtual std::optional<FileIdentity> Identify(const fs::path& path) = 0;  // follows links
    [[nodiscard]] virtual std::optional<std::string> ReadFile(const fs::path& path) = 0;
    [[nodiscard]] virtual std::vector<fs::path> List(const fs::path& folder) = 0;
    // Whether the program that made a temporary file still runs.
    [[nodiscard]] virtual bool OwnerAlive(long pid);
};

[[nodiscard]] IFileSystem& RealFileSystem();
// The file system that the host's saves, opens and the command line use.
[[nodiscard]] IFileSystem& CurrentFileSystem();
// Puts another file system in place (nullptr: the real one); returns the one before.
IFileSystem* SetFileSystem(IFileSystem* fileSystem);

// A name for a temporary file of this program beside target:
// ".<target name>.kestrune-<pid>-<token>-<n><suffix>". The next recovery in
// that folder removes such files once their program is gone.
[[nodiscard]] fs::path TempBeside(const fs::path& target, const std::string& suffix);
// The part "kestrune-<pid>-<token>-<n>" alone, unique in this process.
[[nodiscard]] std::string UniqueTag();
// Whether a process of that id runs on this machine.
[[nodiscard]] bool ProcessAlive(long pid);
// The process id in a name made by TempBeside/UniqueTag (or a commit
// record); nothing for other names.
[[nodiscard]] std::optional<long> OwnerOf(const std::string& fileName);

// One commit. Add the moves, then Commit(). A commit that is dropped without
// committing removes the copies it made and leaves every target alone.
class FileCommit {
public:
    explicit FileCommit(IFileSystem& fileSystem = CurrentFileSystem());
    ~FileCommit();
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // newFile (written by the caller, on the target's file system; a file or
    // a folder) takes target's place. expected: target must still be that
    // file when the commit runs.
    void Replace(const fs::path& newFile, const fs::path& target,
                 const std::optional<FileIdentity>& expected = std::nullopt);
    // Copies source beside target now (synced; target's permission bits when
    // it exists) and replaces target with the copy at Commit.
    void CopyOver(const fs::path& source, const fs::path& target,
                  const std::optional<FileIdentity>& expected = std::nullopt);
    // target goes away with the commit (a stale companion file); nothing
    // when it does not exist.
    void Remove(const fs::path& target, const std::optional<FileIdentity>& expected = std::nullopt);

    [[nodiscard]] bool Empty() const;

    // Runs the commit. On failure (HostError SaveFailed, saying which file
    // and why) every target is as it was before.
    void Commit();

    struct Entry;
    struct Record;

private:
    IFileSystem& m_fs;
    std::vector<Entry> m_entries;
    std::vector<fs::path> m_madeCopies;
    bool m_done = false;
};

// Finishes or undoes every commit left in the folder by a program that is
// gone, then removes that program's temporary files there. Returns one line
// per commit dealt with. FileError when a leftover commit cannot be dealt
// with (a read-only folder): the files there are half old, half new.
std::vector<std::string> RecoverFolder(const fs::path& folder, IFileSystem& fileSystem = CurrentFileSystem());

// An exclusive lock on a file (created when missing), held while the object
// lives; released by the system when the process ends.
class FileLock {
public:
    // Nothing when another process holds it (or the file cannot be made).
    [[nodiscard]] static std::unique_ptr<FileLock> TryLock(const fs::path& path);
    // Whether another live process holds the lock of this file.
    [[nodiscard]] static bool IsHeld(const fs::path& path);
    // Removes the file while still holding it (the lock ends with the object).
    void RemoveFile();
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    [[nodiscard]] const fs::path& Path() const { return m_path; }

private:
    FileLock(fs::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    fs::path m_path;
    int m_fd;
};

}  // namespace host::files

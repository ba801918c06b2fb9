#include "host/gdal/FileCommit.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <system_error>

#include "host/Errors.h"

namespace host::files {

namespace {

constexpr const char* kSource = "FileCommit";
constexpr const char* kRecordPrefix = ".kestrune-commit-";
constexpr const char* kRecordMagic = "kestrune-commit 1";

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The reason of a failure, for a message: the system's words for an errno.
std::string Reason(const std::exception& e) {
    if (const auto* h = dynamic_cast<const HostError*>(&e)) return h->Description;
    return e.what();
}

// --- the real file system --------------------------------------------------------

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int Get() const { return m_fd; }
    // close(2) reports late write errors (NFS, full disks).
    void Close(const std::string& what) {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) ThrowErrno(errno, what);
    }

private:
    int m_fd;
};

void WriteAll(int fd, const char* data, size_t size, const std::string& what) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno, what);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

std::optional<FileIdentity> StatOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileIdentity id;
    id.Device = static_cast<uint64_t>(st.st_dev);
    id.Inode = static_cast<uint64_t>(st.st_ino);
    id.Size = static_cast<uint64_t>(st.st_size);
    id.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.Links = static_cast<uint64_t>(st.st_nlink);
    id.Mode = static_cast<uint32_t>(st.st_mode);
    return id;
}

class RealFs final : public IFileSystem {
public:
    void Rename(const fs::path& from, const fs::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0)
            ThrowErrno(errno, fmt::format("cannot rename {} to {}", from.string(), to.string()));
    }
    void Link(const fs::path& existing, const fs::path& newName) override {
        if (::link(existing.c_str(), newName.c_str()) != 0)
            ThrowErrno(errno, fmt::format("cannot link {} to {}", newName.string(), existing.string()));
    }
    void Remove(const fs::path& path) override {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
        if ((errno == EISDIR || errno == EPERM) && ::rmdir(path.c_str()) == 0) return;
        ThrowErrno(errno, "cannot remove " + path.string());
    }
    void RemoveAll(const fs::path& path) override {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) ThrowErrno(ec.value(), "cannot remove " + path.string());
    }
    void WriteFile(const fs::path& path, const std::string& bytes) override {
        const std::string what = "cannot write " + path.string();
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.Get() < 0) ThrowErrno(errno, what);
        WriteAll(fd.Get(), bytes.data(), bytes.size(), what);
        if (::fsync(fd.Get()) != 0) ThrowErrno(errno, what);
        fd.Close(what);
    }
    void CopyFile(const fs::path& from, const fs::path& to) override {
        Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.Get() < 0) ThrowErrno(errno, "cannot read " + from.string());
        struct stat st {};
        if (::fstat(in.Get(), &st) != 0) ThrowErrno(errno, "cannot read " + from.string());
        const std::string what = "cannot write " + to.string();
        Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
        if (out.Get() < 0) ThrowErrno(errno, what);
        // open() applies the umask; the copy keeps the original's bits.
        if (::fchmod(out.Get(), st.st_mode & 07777) != 0) ThrowErrno(errno, what);
        std::array<char, 1 << 16> buffer{};
        for (;;) {
            const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                ThrowErrno(errno, "cannot read " + from.string());
            }
            if (n == 0) break;
            WriteAll(out.Get(), buffer.data(), static_cast<size_t>(n), what);
        }
        if (::fsync(out.Get()) != 0) ThrowErrno(errno, what);
        out.Close(what);
    }
    void SyncFile(const fs::path& path) override {
        const std::string what = "cannot sync " + path.string();
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Get() < 0) ThrowErrno(errno, what);
        if (::fsync(fd.Get()) != 0) ThrowErrno(errno, what);
        fd.Close(what);
    }
    void SyncFolder(const fs::path& folder) override {
        const std::string what = "cannot sync the folder " + folder.string();
        Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.Get() < 0) ThrowErrno(errno, what);
        // Some file systems cannot sync a folder; their renames are as durable as they get.
        if (::fsync(fd.Get()) != 0 && errno != EINVAL && errno != EROFS) ThrowErrno(errno, what);
    }
    std::optional<FileIdentity> Identify(const fs::path& path) override { return StatOf(path); }
    std::optional<std::string> ReadFile(const fs::path& path) override {
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Get() < 0) return std::nullopt;
        std::string out;
        std::array<char, 1 << 14> buffer{};
        for (;;) {
            const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            out.append(buffer.data(), static_cast<size_t>(n));
        }
        return out;
    }
    std::vector<fs::path> List(const fs::path& folder) override {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::atomic<IFileSystem*> g_current{nullptr};

// --- names ------------------------------------------------------------------------

const std::string& ProcessToken() {
    static const std::string token = [] {
        std::random_device rd;
        return fmt::format("{:08x}", static_cast<uint32_t>(rd()));
    }();
    return token;
}

// "<pid>-<8 hex>-<n>" at the start of text: the pid.
std::optional<long> ParseTag(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == 0 || i > 10 || i >= text.size() || text[i] != '-') return std::nullopt;
    const long pid = std::stol(text.substr(0, i));
    size_t j = i + 1;
    for (int k = 0; k < 8; ++k, ++j)
        if (j >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[j]))) return std::nullopt;
    if (j >= text.size() || text[j] != '-') return std::nullopt;
    if (j + 1 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[j + 1]))) return std::nullopt;
    return pid;
}

bool IsRecordName(const std::string& name) {
    return name.rfind(kRecordPrefix, 0) == 0 && (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0);
}

// --- records ------------------------------------------------------------------------

// Paths in a record: bytes outside printable ASCII, blanks and '%' as %XX.
std::string Encode(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7f || c == '%')
            out += fmt::format("%{:02X}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::optional<std::string> Decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const std::string hex = s.substr(i + 1, 2);
        if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
    }
    return out;
}

uint64_t Checksum(const std::string& text) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

struct FileCommit::Entry {
    fs::path NewFile;  // empty: the target is removed
    fs::path Target;
    fs::path Backup;   // the old file kept under this name; empty when there was none
    FileIdentity BackupId;  // the old file itself (a hard link or a folder moved aside) or its copy
    std::optional<FileIdentity> Expected;
    FileIdentity NewId;
    std::optional<FileIdentity> OldId;
    bool Folder = false;
    bool Owned = false;  // the new file is a copy the commit made (removed when undone)
};

struct FileCommit::Record {
    std::vector<fs::path> Folders;
    std::vector<Entry> Entries;
};

namespace {

using Entry = FileCommit::Entry;
using Record = FileCommit::Record;

std::string Serialize(const Record& r) {
    std::ostringstream s;
    s << kRecordMagic << '\n';
    for (const fs::path& f : r.Folders) s << "folder " << Encode(f.string()) << '\n';
    for (const Entry& e : r.Entries) {
        s << "entry " << (e.Folder ? "folder" : "file") << (e.Owned ? " owned" : "") << '\n';
        s << "new " << (e.NewFile.empty() ? "-" : Encode(e.NewFile.string())) << '\n';
        s << "target " << Encode(e.Target.string()) << '\n';
        s << "backup " << (e.Backup.empty() ? "-" : Encode(e.Backup.string())) << '\n';
        s << "backupid " << e.BackupId.Device << ' ' << e.BackupId.Inode << '\n';
        s << "newid " << e.NewId.Device << ' ' << e.NewId.Inode << '\n';
        if (e.OldId)
            s << "oldid " << e.OldId->Device << ' ' << e.OldId->Inode << '\n';
        else
            s << "oldid -\n";
    }
    const std::string body = s.str();
    return body + fmt::format("sum {:016x}\n", Checksum(body));
}

std::optional<Record> Parse(const std::string& text) {
    const size_t sumAt = text.rfind("sum ");
    if (sumAt == std::string::npos || (sumAt > 0 && text[sumAt - 1] != '\n')) return std::nullopt;
    const std::string body = text.substr(0, sumAt);
    if (text.substr(sumAt) != fmt::format("sum {:016x}\n", Checksum(body))) return std::nullopt;
    std::istringstream in(body);
    std::string line;
    if (!std::getline(in, line) || line != kRecordMagic) return std::nullopt;
    Record r;
    const auto path = [](const std::string& v) -> std::optional<fs::path> {
        if (v == "-") return fs::path();
        auto d = Decode(v);
        if (!d || d->empty()) return std::nullopt;
        return fs::path(*d);
    };
    while (std::getline(in, line)) {
        const size_t sp = line.find(' ');
        if (sp == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, sp), value = line.substr(sp + 1);
        if (key == "folder") {
            auto p = path(value);
            if (!p || p->empty()) return std::nullopt;
            r.Folders.push_back(*p);
        } else if (key == "entry") {
            Entry e;
            e.Folder = value.rfind("folder", 0) == 0;
            e.Owned = value.find(" owned") != std::string::npos;
            r.Entries.push_back(e);
        } else if (r.Entries.empty()) {
            return std::nullopt;
        } else if (key == "new" || key == "target" || key == "backup") {
            auto p = path(value);
            if (!p) return std::nullopt;
            Entry& e = r.Entries.back();
            (key == "new" ? e.NewFile : key == "target" ? e.Target : e.Backup) = *p;
        } else if (key == "newid" || key == "oldid" || key == "backupid") {
            Entry& e = r.Entries.back();
            if (value == "-") {
                if (key == "oldid") e.OldId.reset();
                continue;
            }
            std::istringstream v(value);
            FileIdentity id;
            if (!(v >> id.Device >> id.Inode)) return std::nullopt;
            if (key == "newid")
                e.NewId = id;
            else if (key == "oldid")
                e.OldId = id;
            else
                e.BackupId = id;
        } else {
            return std::nullopt;
        }
    }
    for (const Entry& e : r.Entries)
        if (e.Target.empty()) return std::nullopt;
    if (r.Folders.empty() || r.Entries.empty()) return std::nullopt;
    return r;
}

std::string Describe(const std::vector<Entry>& entries) {
    std::string out;
    size_t shown = 0;
    for (const Entry& e : entries) {
        if (shown == 4) {
            out += fmt::format(" and {} more", entries.size() - shown);
            break;
        }
        out += (out.empty() ? "" : ", ") + e.Target.string();
        ++shown;
    }
    return out;
}

// Where one entry of a commit stands.
enum class State {
    Done,     // the target is the new file (or, for a removal, gone)
    Pending,  // the new file waits beside the old target
    Old,      // the target is the old file and the new one is gone (undone)
    Lost,     // the target is neither: another program put a file there
};

State Classify(IFileSystem& fs, const Entry& e) {
    const auto target = fs.Identify(e.Target);
    const auto isOld = [&](const std::optional<FileIdentity>& id) { return id && e.OldId && id->SameFile(*e.OldId); };
    if (e.NewFile.empty()) {
        if (!target) return State::Done;
        return isOld(target) ? State::Pending : State::Lost;
    }
    if (target && target->SameFile(e.NewId)) return State::Done;
    const auto newFile = fs.Identify(e.NewFile);
    const bool newThere = newFile && newFile->SameFile(e.NewId);
    // A folder's old copy moves aside just before the new one comes in.
    const auto backup = e.Folder && !target ? fs.Identify(e.Backup) : std::nullopt;
    const bool targetOld = e.OldId ? (isOld(target) || (backup && backup->SameFile(e.BackupId))) : !target;
    if (targetOld) return newThere ? State::Pending : State::Old;
    return State::Lost;
}

void SyncFolders(IFileSystem& fs, const std::vector<fs::path>& folders) {
    for (const fs::path& f : folders) fs.SyncFolder(f);
}

// Puts the new files of the pending entries in place.
void RollForward(IFileSystem& fs, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        const State state = Classify(fs, e);
        if (state == State::Done) continue;
        if (state != State::Pending)
            throw std::runtime_error(e.Target.string() + " was changed by another program during the save");
        if (e.Folder && e.OldId && fs.Identify(e.Target)) fs.Rename(e.Target, e.Backup);
        if (!e.NewFile.empty())
            fs.Rename(e.NewFile, e.Target);
        else
            fs.Remove(e.Target);
    }
}

// Puts every old file back that was replaced; a target that another program
// has put there since is left alone. Returns whether all went back.
bool RollBack(IFileSystem& fs, const std::vector<Entry>& entries) {
    bool ok = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const Entry& e = *it;
        try {
            auto target = fs.Identify(e.Target);
            const bool targetIsNew = !e.NewFile.empty() && target && target->SameFile(e.NewId);
            if (e.Folder && targetIsNew) {
                fs.Rename(e.Target, e.NewFile);  // out of the way of the old folder
                target.reset();
            }
            if (e.OldId) {
                const auto backup = fs.Identify(e.Backup);
                const bool backupOld = backup && backup->SameFile(e.BackupId);
                if ((targetIsNew || !target) && backupOld) fs.Rename(e.Backup, e.Target);
            } else if (targetIsNew && !e.Folder) {
                fs.Remove(e.Target);
            }
        } catch (const std::exception&) {
            ok = false;
        }
    }
    return ok;
}

// Removes the kept old files that are no longer needed.
void RemoveBackups(IFileSystem& fs, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        if (e.Backup.empty()) continue;
        const auto backup = fs.Identify(e.Backup);
        if (!backup || !e.OldId || !backup->SameFile(e.BackupId)) continue;
        if (e.Folder)
            fs.RemoveAll(e.Backup);
        else
            fs.Remove(e.Backup);
    }
}

std::vector<fs::path> FoldersOf(const std::vector<Entry>& entries) {
    std::set<fs::path> folders;
    for (const Entry& e : entries) folders.insert(e.Target.parent_path());
    return {folders.begin(), folders.end()};
}

// A lock on an existing file; nothing when another process holds it.
std::unique_ptr<Fd> LockExisting(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto out = std::make_unique<Fd>(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return nullptr;
    return out;
}

// One leftover record: finished, undone, or (its owner still at work) left.
std::optional<std::string> RecoverRecord(IFileSystem& fs, const fs::path& folder, const std::string& name) {
    const fs::path here = folder / name;
    auto text = fs.ReadFile(here);
    if (!text) return std::nullopt;  // gone meanwhile
    const std::optional<Record> record = Parse(*text);
    std::vector<std::unique_ptr<Fd>> locks;
    if (!record) {
        auto lock = LockExisting(here);
        if (!lock) return std::nullopt;
        // A record that was never completed: no file had been renamed yet.
        fs.Remove(here);
        return fmt::format("removed the unfinished record {}", here.string());
    }
    // Every copy is locked, so that no other program recovers the same commit.
    std::vector<fs::path> present;
    for (const fs::path& f : record->Folders) {
        const fs::path copy = f / name;
        if (!fs.Identify(copy)) continue;
        auto lock = LockExisting(copy);
        if (!lock) return std::nullopt;  // its program is still at work
        locks.push_back(std::move(lock));
        present.push_back(copy);
    }
    std::vector<State> states;
    for (const Entry& e : record->Entries) states.push_back(Classify(fs, e));
    const bool allDone = std::all_of(states.begin(), states.end(), [](State s) { return s == State::Done; });
    const bool anyBad =
        std::any_of(states.begin(), states.end(), [](State s) { return s == State::Old || s == State::Lost; });
    const bool complete = present.size() == record->Folders.size();
    std::string what;
    if (allDone) {
        what = "tidied up after the save of " + Describe(record->Entries);
    } else if (complete && !anyBad) {
        RollForward(fs, record->Entries);
        SyncFolders(fs, record->Folders);
        what = "finished the interrupted save of " + Describe(record->Entries);
    } else {
        if (!RollBack(fs, record->Entries))
            throw std::runtime_error("cannot put back the old files of " + Describe(record->Entries));
        SyncFolders(fs, record->Folders);
        what = "undid the interrupted save of " + Describe(record->Entries);
        for (const Entry& e : record->Entries) {
            const auto copy = e.Owned ? fs.Identify(e.NewFile) : std::nullopt;
            if (copy && copy->SameFile(e.NewId)) fs.Remove(e.NewFile);
        }
    }
    for (const fs::path& copy : present) fs.Remove(copy);
    SyncFolders(fs, record->Folders);
    RemoveBackups(fs, record->Entries);
    return what;
}

}  // namespace

// --- public helpers -------------------------------------------------------------------

bool FileIdentity::IsFolder() const { return S_ISDIR(Mode); }

bool IFileSystem::OwnerAlive(long pid) { return ProcessAlive(pid); }

IFileSystem& RealFileSystem() {
    static RealFs real;
    return real;
}

IFileSystem& CurrentFileSystem() {
    IFileSystem* fs = g_current.load();
    return fs != nullptr ? *fs : RealFileSystem();
}

IFileSystem* SetFileSystem(IFileSystem* fileSystem) { return g_current.exchange(fileSystem); }

std::string UniqueTag() {
    static std::atomic<unsigned> counter{0};
    return fmt::format("kestrune-{}-{}-{}", static_cast<long>(::getpid()), ProcessToken(), ++counter);
}

fs::path TempBeside(const fs::path& target, const std::string& suffix) {
    return target.parent_path() / ("." + target.filename().string() + "." + UniqueTag() + suffix);
}

bool ProcessAlive(long pid) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<long> OwnerOf(const std::string& name) {
    if (name.rfind(kRecordPrefix, 0) == 0) return ParseTag(name.substr(std::strlen(kRecordPrefix)));
    if (name.size() < 2 || name[0] != '.') return std::nullopt;
    const size_t at = name.rfind(".kestrune-");
    if (at == std::string::npos || at < 2) return std::nullopt;
    return ParseTag(name.substr(at + 10));
}

// --- the commit -------------------------------------------------------------------------

FileCommit::FileCommit(IFileSystem& fileSystem) : m_fs(fileSystem) {}

FileCommit::~FileCommit() {
    if (m_done) return;
    for (const fs::path& copy : m_madeCopies) {
        try {
            m_fs.Remove(copy);
        } catch (const std::exception&) {
        }
    }
}

void FileCommit::Replace(const fs::path& newFile, const fs::path& target,
                         const std::optional<FileIdentity>& expected) {
    Entry e;
    e.NewFile = fs::absolute(newFile).lexically_normal();
    e.Target = fs::absolute(target).lexically_normal();
    e.Expected = expected;
    m_entries.push_back(std::move(e));
}

void FileCommit::CopyOver(const fs::path& source, const fs::path& target,
                          const std::optional<FileIdentity>& expected) {
    const fs::path full = fs::absolute(target).lexically_normal();
    const fs::path copy = TempBeside(full, ".new");
    try {
        m_fs.CopyFile(source, copy);
        m_madeCopies.push_back(copy);
        // The target's permission bits stay; the copy has the source's.
        if (const auto old = m_fs.Identify(full)) {
            if (::chmod(copy.c_str(), old->Mode & 07777) != 0)
                ThrowErrno(errno, "cannot set the permissions of " + copy.string());
        }
    } catch (const std::exception& e) {
        try {
            m_fs.Remove(copy);
        } catch (const std::exception&) {
        }
        Raise(err::SaveFailed, kSource, Reason(e));
    }
    Replace(copy, full, expected);
    m_entries.back().Owned = true;
}

void FileCommit::Remove(const fs::path& target, const std::optional<FileIdentity>& expected) {
    Entry e;
    e.Target = fs::absolute(target).lexically_normal();
    e.Expected = expected;
    m_entries.push_back(std::move(e));
}

bool FileCommit::Empty() const { return m_entries.empty(); }

void FileCommit::Commit() {
    if (m_done) Raise(err::SaveFailed, kSource, "the commit has already run");
    // Removing what is not there is nothing to do (unless it was there when read).
    std::erase_if(m_entries,
                  [&](const Entry& e) { return e.NewFile.empty() && !e.Expected && !m_fs.Identify(e.Target); });
    if (m_entries.empty()) {
        m_done = true;
        return;
    }
    const std::vector<fs::path> folders = FoldersOf(m_entries);
    const auto fail = [&](const std::string& what, const std::exception& e) {
        Raise(err::SaveFailed, kSource, what.empty() ? Reason(e) : what + ": " + Reason(e));
    };

    // Commits of others left half done in these folders come first.
    for (const fs::path& f : folders) {
        try {
            RecoverFolder(f, m_fs);
        } catch (const std::exception& e) {
            fail("", e);
        }
    }

    // 1. The targets are still what was read; the new files are synced.
    for (Entry& e : m_entries) {
        const auto current = m_fs.Identify(e.Target);
        if (e.Expected && !(current && current->Unchanged(*e.Expected)))
            Raise(err::SaveFailed, kSource,
                  fmt::format("{} was changed by another program after it was read; it is left as it is",
                              e.Target.string()));
        e.OldId = current;
        if (e.NewFile.empty()) continue;
        const auto made = m_fs.Identify(e.NewFile);
        if (!made) Raise(err::SaveFailed, kSource, fmt::format("the new file {} is missing", e.NewFile.string()));
        e.NewId = *made;
        e.Folder = made->IsFolder();
        if (current && current->IsFolder() != e.Folder)
            Raise(err::SaveFailed, kSource,
                  fmt::format("{} is a {}; it cannot be replaced by a {}", e.Target.string(),
                              e.Folder ? "file" : "folder", e.Folder ? "folder" : "file"));
        try {
            if (!e.Folder) m_fs.SyncFile(e.NewFile);
        } catch (const std::exception& ex) {
            fail("", ex);
        }
    }

    // One file alone needs no record: its rename is the commit.
    if (m_entries.size() == 1 && !m_entries[0].NewFile.empty() && !m_entries[0].Folder) {
        const Entry& e = m_entries[0];
        try {
            m_fs.Rename(e.NewFile, e.Target);
        } catch (const std::exception& ex) {
            fail("cannot replace " + e.Target.string(), ex);
        }
        m_done = true;
        try {
            m_fs.SyncFolder(e.Target.parent_path());
        } catch (const std::exception&) {
        }
        return;
    }

    // 2. and 3. The old files kept, then the record in every folder.
    Record record{folders, {}};
    const std::string recordName = kRecordPrefix + UniqueTag().substr(9);  // ".kestrune-commit-<pid>-..."
    std::vector<std::unique_ptr<Fd>> locks;
    std::vector<fs::path> written;
    try {
        for (Entry& e : m_entries) {
            if (!e.OldId) continue;
            e.Backup = TempBeside(e.Target, ".old");
            e.BackupId = *e.OldId;
            if (e.Folder) continue;  // a folder moves aside at its rename
            try {
                m_fs.Link(e.Target, e.Backup);
            } catch (const std::system_error& ex) {
                // A file system without hard links: a copy keeps the old contents.
                const int code = ex.code().value();
                if (code != EPERM && code != EMLINK && code != ENOTSUP && code != EOPNOTSUPP && code != EXDEV) throw;
                m_fs.CopyFile(e.Target, e.Backup);
                const auto copy = m_fs.Identify(e.Backup);
                if (!copy) throw;
                e.BackupId = *copy;
            }
        }
        SyncFolders(m_fs, folders);
        record.Entries = m_entries;
        const std::string text = Serialize(record);
        for (const fs::path& f : folders) {
            const fs::path tmp = f / (recordName + ".tmp");
            m_fs.WriteFile(tmp, text);
            written.push_back(tmp);
            auto lock = LockExisting(tmp);
            if (!lock) throw std::runtime_error("cannot lock " + tmp.string());
            locks.push_back(std::move(lock));
            m_fs.Rename(tmp, f / recordName);
            written.back() = f / recordName;
        }
        SyncFolders(m_fs, folders);
    } catch (const std::exception& ex) {
        // Nothing is renamed yet: the targets are untouched.
        try {
            for (const fs::path& w : written) m_fs.Remove(w);
            RemoveBackups(m_fs, m_entries);
        } catch (const std::exception&) {
        }
        fail("", ex);
    }

    // 4. The renames. From here a kill is finished by the next recovery.
    try {
        RollForward(m_fs, m_entries);
        SyncFolders(m_fs, folders);
    } catch (const std::exception& ex) {
        std::string where;
        for (const Entry& e : m_entries)
            if (where.empty() && Classify(m_fs, e) != State::Done) where = e.Target.string();
        if (RollBack(m_fs, m_entries)) {
            try {
                SyncFolders(m_fs, folders);
                for (const fs::path& w : written) m_fs.Remove(w);
                RemoveBackups(m_fs, m_entries);
            } catch (const std::exception&) {
            }
            fail("cannot replace " + (where.empty() ? Describe(m_entries) : where) + " (nothing was changed)", ex);
        }
        fail("cannot replace " + (where.empty() ? Describe(m_entries) : where) +
                 " (the save is finished or undone when the folder is next opened)",
             ex);
    }
    m_done = true;

    // 5. Tidy up; whatever fails here the next recovery finishes.
    try {
        for (const fs::path& w : written) m_fs.Remove(w);
        SyncFolders(m_fs, folders);
        RemoveBackups(m_fs, m_entries);
    } catch (const std::exception&) {
    }
}

// --- recovery ---------------------------------------------------------------------------

std::vector<std::string> RecoverFolder(const fs::path& folder, IFileSystem& fileSystem) {
    std::vector<std::string> done;
    const std::vector<fs::path> names = fileSystem.List(folder);
    bool any = false;
    for (const fs::path& p : names) {
        const std::string name = p.filename().string();
        if (name.rfind(".kestrune-", 0) == 0 || name.find(".kestrune-") != std::string::npos) any = true;
    }
    if (!any) return done;
    for (const fs::path& p : names) {
        const std::string name = p.filename().string();
        if (!IsRecordName(name)) continue;
        try {
            if (auto what = RecoverRecord(fileSystem, folder, name)) done.push_back(*what);
        } catch (const std::exception& e) {
            Raise(err::FileError, kSource,
                  fmt::format("{}: an interrupted save left files half old, half new, and they cannot be put "
                              "right: {}",
                              folder.string(), Reason(e)));
        }
    }
    // Temporary files of programs that are gone.
    for (const fs::path& p : fileSystem.List(folder)) {
        const std::string name = p.filename().string();
        const auto owner = OwnerOf(name);
        if (!owner || fileSystem.OwnerAlive(*owner) || IsRecordName(name)) continue;
        try {
            const auto id = fileSystem.Identify(p);
            if (id && id->IsFolder())
                fileSystem.RemoveAll(p);
            else
                fileSystem.Remove(p);
        } catch (const std::exception&) {
            // a read-only folder keeps them; they do no harm
        }
    }
    return done;
}

// --- locks ------------------------------------------------------------------------------

std::unique_ptr<FileLock> FileLock::TryLock(const fs::path& path) {
    // The holder removes the file when it is done: a lock taken on a file
    // that was removed meanwhile is taken again on the new one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return nullptr;
        }
        struct stat held {}, now {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return std::unique_ptr<FileLock>(new FileLock(path, fd));
        ::close(fd);
    }
    return nullptr;
}

void FileLock::RemoveFile() { (void)::unlink(m_path.c_str()); }

bool FileLock::IsHeld(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

FileLock::~FileLock() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace host::files

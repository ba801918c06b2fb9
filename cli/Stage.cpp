#include "cli/Stage.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "cli/Support.h"
#include "host/Errors.h"

namespace cli {

// --- the staging folder ------------------------------------------------------------

namespace {

constexpr const char* kStagePrefix = ".kestrune-";
constexpr size_t kStageSuffix = 7;  // "-XXXXXX" of mkdtemp

fs::path LockFileOf(const fs::path& out) {
    // Named like the working folders, so that whoever takes those away after
    // stopping a run (a plugin that ran it) takes the lock file too.
    return out.parent_path() / (kStagePrefix + out.filename().string() + "-lock");
}

// Working folders in parent of runs that are gone (their output folder is
// not locked); each one's half-done commit into its output folder is dealt
// with first, since it may still need the folder's files.
void RemoveStaleStages(const fs::path& parent, const fs::path& ownOut) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        // The lock file of a run that was killed: taken, then removed.
        if (name.rfind(kStagePrefix, 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, "-lock") == 0 &&
            entry.path() != LockFileOf(ownOut) && entry.is_regular_file(ec)) {
            if (auto stale = host::files::FileLock::TryLock(entry.path())) stale->RemoveFile();
            continue;
        }
        if (name.rfind(kStagePrefix, 0) != 0 || name.size() <= std::strlen(kStagePrefix) + kStageSuffix ||
            name[name.size() - kStageSuffix] != '-' || !entry.is_directory(ec))
            continue;
        const std::string outName =
            name.substr(std::strlen(kStagePrefix), name.size() - std::strlen(kStagePrefix) - kStageSuffix);
        const fs::path out = parent / outName;
        if (out != ownOut && host::files::FileLock::IsHeld(LockFileOf(out))) continue;
        try {
            if (fs::is_directory(out, ec)) (void)host::files::RecoverFolder(out);
        } catch (const std::exception&) {
            continue;  // its files may still be needed to put that folder right
        }
        fs::remove_all(entry.path(), ec);
    }
}

// A run that is stopped (Ctrl-C, a plugin cancelling it) takes its lock file
// away; its working folder goes with the next run into that folder.
char g_lockFile[4096] = {};

extern "C" void RemoveLockAndStop(int signal) {
    if (g_lockFile[0] != '\0') ::unlink(g_lockFile);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void RemoveLockWhenStopped(const fs::path& lock) {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int s : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction action {};
            action.sa_handler = RemoveLockAndStop;
            sigemptyset(&action.sa_mask);
            ::sigaction(s, &action, nullptr);
        }
    });
    const std::string text = lock.string();
    if (text.size() < sizeof g_lockFile) std::memcpy(g_lockFile, text.c_str(), text.size() + 1);
}

}  // namespace

void Stage::RemoveLeftovers(const fs::path& outDir) {
    std::error_code ec;
    fs::path out = fs::absolute(outDir, ec).lexically_normal();
    if (out.filename().empty()) out = out.parent_path();
    if (!fs::is_directory(out.parent_path(), ec)) return;
    try {
        RemoveStaleStages(out.parent_path(), fs::path());  // every run's lock is looked at, ours included
    } catch (const std::exception&) {
        // The run's own stage tells of it.
    }
}

Stage::Stage(fs::path outDir) {
    std::error_code ec;
    m_out = fs::absolute(outDir, ec).lexically_normal();
    if (m_out.filename().empty()) m_out = m_out.parent_path();
    if (fs::exists(m_out, ec) && !fs::is_directory(m_out, ec))
        throw CliError(fmt::format("--out {} is a file, not a folder", outDir.string()), 2);
    const fs::path parent = m_out.parent_path();
    // Folders made for the stage go again with it when the run fails.
    for (fs::path p = parent; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) m_made = p;
    fs::create_directories(parent, ec);
    if (ec) throw CliError(fmt::format("cannot create the folder {}: {}", parent.string(), ec.message()));

    // One run at a time writes into a folder.
    const fs::path lockFile = LockFileOf(m_out);
    m_lock = host::files::FileLock::TryLock(lockFile);
    if (!m_lock) {
        const std::string why = Errno();
        if (host::files::FileLock::IsHeld(lockFile))
            throw CliError(fmt::format("another kestrune run is writing into {}; wait until it has finished, or "
                                       "choose another --out",
                                       m_out.string()));
        throw CliError(fmt::format("cannot write into {}: {}", parent.string(), why));
    }
    RemoveLockWhenStopped(lockFile);
    try {
        RemoveStaleStages(parent, m_out);
        if (fs::is_directory(m_out, ec)) (void)host::files::RecoverFolder(m_out);
    } catch (const std::exception& e) {
        throw CliError(HostMessage(e));
    }

    std::string templ = (parent / (kStagePrefix + m_out.filename().string() + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data()))
        throw CliError(fmt::format("cannot create a working folder in {}: {}", parent.string(), Errno()));
    m_dir = templ;
    // mkdtemp makes the folder private; the results get the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    fs::permissions(m_dir, static_cast<fs::perms>(0777 & ~mask), ec);
}

Stage::~Stage() {
    host::files::IFileSystem& fileSystem = host::files::CurrentFileSystem();
    try {
        if (!m_committed) fileSystem.RemoveAll(m_dir);
        if (m_lock) {
            g_lockFile[0] = '\0';
            m_lock->RemoveFile();
        }
        if (!m_committed && !m_made.empty()) fileSystem.RemoveAll(m_made);
    } catch (const std::exception&) {
        // the next run in this folder removes what is left
    }
}

fs::path Stage::CopyIn(const fs::path& file, const std::string& prefixOnClash) {
    std::error_code ec;
    const bool folder = fs::is_directory(file, ec);
    std::vector<fs::path> parts = folder ? std::vector<fs::path>{file} : Companions(file);
    bool clash = false;
    for (const fs::path& p : parts) clash = clash || fs::exists(m_dir / p.filename(), ec);
    fs::path main;
    for (const fs::path& p : parts) {
        const fs::path target = m_dir / (clash ? prefixOnClash + "-" + p.filename().string() : p.filename().string());
        const auto read = host::files::RealFileSystem().Identify(p);
        if (folder) {
            fs::copy(p, target, fs::copy_options::recursive, ec);
            if (ec) throw CliError(fmt::format("cannot copy {}: {}", p.string(), ec.message()));
        } else {
            try {
                host::files::RealFileSystem().CopyFile(p, target);
            } catch (const std::exception& e) {
                throw CliError(e.what());  // names the file and the cause (a full disk, say)
            }
        }
        // The copies are the run's to edit, whatever the originals allow.
        if (!folder) fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        // A symbolic link is written through: its target takes the new contents.
        fs::path real = fs::canonical(p, ec);
        if (ec) real = p;
        if (main.empty()) main = target;
        m_copies.push_back({target, p, real, read.value_or(host::files::FileIdentity{}), main});
    }
    return main;
}

std::map<fs::path, host::files::FileIdentity> Stage::CopiedWith(const fs::path& copy) const {
    std::map<fs::path, host::files::FileIdentity> out;
    for (const Copy& c : m_copies)
        if (c.Main == copy) out.emplace(c.Original, c.Read);
    return out;
}

std::vector<std::pair<fs::path, fs::path>> Stage::Copies() const {
    std::vector<std::pair<fs::path, fs::path>> out;
    for (const Copy& c : m_copies) out.emplace_back(c.Staged, c.Original);
    return out;
}

namespace {
bool SameContents(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::array<char, 65536> ba{}, bb{};
    while (fa && fb) {
        fa.read(ba.data(), ba.size());
        fb.read(bb.data(), bb.size());
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
    return !fa && !fb;
}
}  // namespace

void Stage::Commit(bool writeBack) {
    std::error_code ec;
    host::files::FileCommit commit;
    std::set<fs::path> writtenBack;
    if (writeBack) {
        for (const Copy& c : m_copies) {
            writtenBack.insert(c.Staged);
            try {
                if (fs::is_directory(c.Staged, ec)) {
                    for (const auto& entry : fs::recursive_directory_iterator(c.Staged, ec)) {
                        if (!entry.is_regular_file(ec)) continue;
                        const fs::path to = c.Target / fs::relative(entry.path(), c.Staged, ec);
                        if (fs::exists(to, ec) && SameContents(entry.path(), to)) continue;
                        commit.CopyOver(entry.path(), to);
                    }
                } else if (!fs::exists(c.Staged, ec)) {
                    // A journal or write-ahead log that went into its database.
                    commit.Remove(c.Target, c.Read);
                } else if (!SameContents(c.Staged, c.Target)) {
                    commit.CopyOver(c.Staged, c.Target, c.Read);
                }
            } catch (const std::exception& e) {
                throw CliError("writing back the inputs failed: " + HostMessage(e));
            }
        }
    }
    if (!writeBack && !fs::exists(m_out, ec)) {
        // A new folder: one rename puts all of it in place.
        if (::rename(m_dir.c_str(), m_out.c_str()) != 0)
            throw CliError(fmt::format("cannot move the results into {}: {}", m_out.string(), Errno()));
        m_committed = true;
        return;
    }
    bool madeOut = false;
    if (!fs::exists(m_out, ec)) {
        fs::create_directory(m_out, ec);
        if (ec) throw CliError(fmt::format("cannot create {}: {}", m_out.string(), ec.message()));
        madeOut = true;
    }
    if (!fs::is_directory(m_out, ec)) throw CliError(fmt::format("{} is not a folder", m_out.string()));
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(m_dir, ec))
        if (!writtenBack.count(entry.path())) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) commit.Replace(p, m_out / p.filename());
    try {
        commit.Commit();
    } catch (const std::exception& e) {
        if (madeOut) fs::remove_all(m_out, ec);
        throw CliError("saving the results failed: " + HostMessage(e));
    }
    m_committed = true;
    try {
        host::files::CurrentFileSystem().RemoveAll(m_dir);
    } catch (const std::exception&) {
    }
}

}  // namespace cli

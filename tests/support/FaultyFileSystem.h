#pragma once
// File systems for the tests of saves: one that fails (or "kills" the
// program at) its n-th writing call, and the one the next program sees.

#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "host/gdal/FileCommit.h"

namespace test_support {

namespace fs = std::filesystem;
using host::files::FileIdentity;
using host::files::IFileSystem;
using host::files::RealFileSystem;

struct SimulatedKill : std::exception {
    const char* what() const noexcept override { return "killed"; }
};

// The real file system, except that the n-th writing call fails: with an
// error (and the calls after it work), or as if the program were killed
// there (nothing after it happens).
class FaultyFileSystem final : public IFileSystem {
public:
    enum class Mode { Kill, Error };
    FaultyFileSystem(int failAt, Mode mode, int error = EIO) : m_failAt(failAt), m_mode(mode), m_error(error) {}

    [[nodiscard]] int Calls() const { return m_calls; }
    [[nodiscard]] const std::vector<std::string>& Log() const { return m_log; }
    std::function<void()> AtFailure;  // instead of failing, when set

    void Rename(const fs::path& a, const fs::path& b) override {
        Step("rename " + b.filename().string());
        m_real.Rename(a, b);
    }
    void Link(const fs::path& a, const fs::path& b) override {
        Step("link " + b.filename().string());
        m_real.Link(a, b);
    }
    void Remove(const fs::path& p) override {
        Step("remove " + p.filename().string());
        m_real.Remove(p);
    }
    void RemoveAll(const fs::path& p) override {
        Step("remove all " + p.filename().string());
        m_real.RemoveAll(p);
    }
    void WriteFile(const fs::path& p, const std::string& bytes) override {
        Step("write " + p.filename().string());
        m_real.WriteFile(p, bytes);
    }
    void CopyFile(const fs::path& a, const fs::path& b) override {
        Step("copy " + b.filename().string());
        m_real.CopyFile(a, b);
    }
    void SyncFile(const fs::path& p) override {
        Step("sync " + p.filename().string());
        m_real.SyncFile(p);
    }
    void SyncFolder(const fs::path& p) override {
        Step("sync folder " + p.filename().string());
        m_real.SyncFolder(p);
    }
    std::optional<FileIdentity> Identify(const fs::path& p) override { return m_real.Identify(p); }
    std::optional<std::string> ReadFile(const fs::path& p) override { return m_real.ReadFile(p); }
    std::vector<fs::path> List(const fs::path& p) override { return m_real.List(p); }

private:
    void Step(const std::string& what) {
        if (m_dead) throw SimulatedKill{};
        ++m_calls;
        m_log.push_back(what);
        if (m_calls != m_failAt) return;
        if (AtFailure) {
            AtFailure();
            return;
        }
        if (m_mode == Mode::Kill) {
            m_dead = true;
            throw SimulatedKill{};
        }
        throw std::system_error(m_error, std::generic_category(), what);
    }
    IFileSystem& m_real = RealFileSystem();
    int m_failAt;
    Mode m_mode;
    int m_error;
    int m_calls = 0;
    bool m_dead = false;
    std::vector<std::string> m_log;
};

// The program that opens the files next: the one that failed or was killed
// (this process) is gone by then.
class NextProgram final : public IFileSystem {
public:
    void Rename(const fs::path& a, const fs::path& b) override { m_real.Rename(a, b); }
    void Link(const fs::path& a, const fs::path& b) override { m_real.Link(a, b); }
    void Remove(const fs::path& p) override { m_real.Remove(p); }
    void RemoveAll(const fs::path& p) override { m_real.RemoveAll(p); }
    void WriteFile(const fs::path& p, const std::string& bytes) override { m_real.WriteFile(p, bytes); }
    void CopyFile(const fs::path& a, const fs::path& b) override { m_real.CopyFile(a, b); }
    void SyncFile(const fs::path& p) override { m_real.SyncFile(p); }
    void SyncFolder(const fs::path& p) override { m_real.SyncFolder(p); }
    std::optional<FileIdentity> Identify(const fs::path& p) override { return m_real.Identify(p); }
    std::optional<std::string> ReadFile(const fs::path& p) override { return m_real.ReadFile(p); }
    std::vector<fs::path> List(const fs::path& p) override { return m_real.List(p); }
    bool OwnerAlive(long pid) override { return pid != ::getpid() && m_real.OwnerAlive(pid); }

private:
    IFileSystem& m_real = RealFileSystem();
};

// A file's bytes; "<missing>" when there is none.
inline std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file with these bytes (and the folders it needs).
inline void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Puts a file system in place for the host's saves while it lives.
class UseFileSystem {
public:
    explicit UseFileSystem(IFileSystem& fs) : m_before(host::files::SetFileSystem(&fs)) {}
    ~UseFileSystem() { host::files::SetFileSystem(m_before); }
    UseFileSystem(const UseFileSystem&) = delete;
    UseFileSystem& operator=(const UseFileSystem&) = delete;

private:
    IFileSystem* m_before;
};

}  // namespace test_support

#pragma once
// Shared helpers of the map and framework tests: a temporary folder, small
// feature classes, and a way to catch a host error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/Errors.h"
#include "host/data/FeatureClass.h"

namespace host_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "hosttest-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    [[nodiscard]] const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

inline std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Every file below a folder with its bytes.
inline std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = ReadBytes(e.path());
    }
    return out;
}

inline host::Polyline Line(std::initializer_list<host::Point> pts) { return host::Polyline(host::Path(pts)); }

// A line class holding the given lines, ids from 1 in order.
inline host::FeatureClassPtr LineClass(const std::string& name, std::initializer_list<host::Polyline> lines) {
    auto cls = std::make_shared<host::FeatureClass>(name, host::ShapeType::Polyline);
    cls->AddField(host::Field{"KIND", host::FieldType::Integer});
    int kind = 0;
    for (const auto& l : lines) {
        auto f = cls->CreateFeature();
        f->SetShape(l);
        f->PutValue(cls->FindField("KIND"), ++kind);
        f->Store();
    }
    return cls;
}

inline host::FeatureClassPtr PointClass(const std::string& name, std::initializer_list<host::Point> points) {
    auto cls = std::make_shared<host::FeatureClass>(name, host::ShapeType::Point);
    for (const auto& p : points) {
        auto f = cls->CreateFeature();
        f->SetShape(p);
        f->Store();
    }
    return cls;
}

template <typename F>
host::HostError CatchHostError(F&& f) {
    try {
        f();
    } catch (const host::HostError& e) {
        return e;
    }
    ADD_FAILURE() << "no HostError raised";
    return host::HostError(0, "", "");
}

}  // namespace host_test

#include "cli/Support.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "host/Errors.h"
#include "host/Strings.h"

namespace cli {

namespace fs = std::filesystem;

std::string OneLine(const std::string& text) {
    std::string out;
    bool blank = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') continue;
        if (c == '\n') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            if (!out.empty() && i + 1 < text.size()) out += "; ";
            blank = true;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (!blank && !out.empty()) out += ' ';
            blank = true;
            continue;
        }
        blank = false;
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    return out;
}

std::string HostMessage(const std::exception& e) {
    if (const auto* h = dynamic_cast<const host::HostError*>(&e)) return OneLine(h->Description);
    return OneLine(e.what());
}

std::string Errno() { return std::error_code(errno, std::generic_category()).message(); }

std::vector<fs::path> Companions(const fs::path& file) {
    static const std::array<const char*, 27> kSameStem{
        ".shp", ".shx", ".dbf", ".prj", ".cpg", ".qix", ".sbn", ".sbx", ".fbn", ".fbx", ".ain", ".aih", ".atx", ".ixs",
        ".mxs", ".xml", ".tfw", ".tifw", ".tiffw", ".wld", ".jgw", ".pgw", ".aux", ".ovr", ".rrd", ".msk", ".hdr"};
    std::vector<fs::path> out{file};
    const bool gpkg = host::EqualsNoCase(file.extension().string(), ".gpkg");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
        const fs::path& p = entry.path();
        if (p == file || !entry.is_regular_file(ec)) continue;
        const std::string name = p.filename().string();
        const std::string prefix = file.filename().string();
        bool belongs = name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                       (name[prefix.size()] == '.' || name[prefix.size()] == '-');
        if (!gpkg && p.stem() == file.stem()) {
            for (const char* ext : kSameStem)
                belongs = belongs || host::EqualsNoCase(p.extension().string(), ext);
        }
        if (belongs) out.push_back(p);
    }
    std::sort(out.begin() + 1, out.end());
    return out;
}

}  // namespace cli

#include "host/project/ProjectFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/Errors.h"
#include "host/data/Workspace.h"
#include "host/gdal/FileCommit.h"
#include "host/gdal/GdalIO.h"
#include "host/map/BrokenLayer.h"
#include "host/map/FeatureLayer.h"
#include "host/map/GroupLayer.h"
#include "host/map/Map.h"
#include "host/map/RasterLayer.h"

namespace host {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kSource = "ProjectFile";

// A path as it can be shown: an embedded NUL written as \0.
std::string Shown(const std::string& path) {
    std::string out;
    for (char c : path) out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
}

// A path with an embedded NUL would be cut short there by the system and name
// another file: it is refused.
bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Line and column (from 1) of a byte offset into the text.
std::pair<size_t, size_t> LineAndColumn(const std::string& text, size_t offset) {
    offset = std::min(offset, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// Finds where the text stops being JSON, and why, without building anything.
class JsonCheck final : public nlohmann::json_sax<json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& e) override {
        // The place where the offending token starts.
        Position = position - std::min(position, lastToken.size());
        // The library's text, without its "[json.exception.kind.n] " tag and
        // its own "parse error at line l, column c: " (the place is given).
        std::string what = e.what();
        if (const size_t tag = what.find("] "); what.rfind("[json.exception.", 0) == 0 && tag != std::string::npos)
            what.erase(0, tag + 2);
        if (what.rfind("parse error", 0) == 0) {
            if (const size_t colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
        }
        Reason = what;
        return false;
    }

    std::optional<std::size_t> Position;
    std::string Reason;
};
constexpr const char* kFormatKey = "kestruneProject";
constexpr int kFormatVersion = 1;
constexpr int kMaxGroupDepth = 32;
constexpr double kMaxSymbolSize = 100.0;  // points
constexpr size_t kMaxArrows = 16;         // per line symbol

// --- reading -----------------------------------------------------------------

// Reads typed members and names the offending one in the error.
class Reader {
public:
    explicit Reader(std::string file) : m_file(std::move(file)) {}

    [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
        Raise(err::FileError, kSource, fmt::format("Project file {}: {} {}", m_file, where, what));
    }
    const json& Member(const json& obj, const char* key, const std::string& where) const {
        if (!obj.is_object()) Fail(where, "must be an object");
        auto it = obj.find(key);
        if (it == obj.end()) Fail(where + "." + key, "is missing");
        return *it;
    }
    const json* Optional(const json& obj, const char* key, const std::string& where) const {
        if (!obj.is_object()) Fail(where, "must be an object");
        auto it = obj.find(key);
        return it == obj.end() || it->is_null() ? nullptr : &*it;
    }
    std::string String(const json& j, const std::string& where) const {
        if (!j.is_string()) Fail(where, "must be a string");
        return j.get<std::string>();
    }
    bool Bool(const json& j, const std::string& where) const {
        if (!j.is_boolean()) Fail(where, "must be true or false");
        return j.get<bool>();
    }
    double Number(const json& j, const std::string& where) const {
        if (!j.is_number()) Fail(where, "must be a number");
        return j.get<double>();
    }
    int64_t Integer(const json& j, const std::string& where, int64_t lo, int64_t hi) const {
        if (!j.is_number_integer()) Fail(where, "must be a whole number");
        int64_t v = 0;
        if (j.is_number_unsigned()) {
            const auto u = j.get<uint64_t>();
            if (u > static_cast<uint64_t>(hi)) Fail(where, fmt::format("must lie in {}..{}", lo, hi));
            v = static_cast<int64_t>(u);
        } else {
            v = j.get<int64_t>();
        }
        if (v < lo || v > hi) Fail(where, fmt::format("must lie in {}..{}", lo, hi));
        return v;
    }
    const json& Array(const json& j, const std::string& where) const {
        if (!j.is_array()) Fail(where, "must be a list");
        return j;
    }

private:
    std::string m_file;
};

RgbColor ReadColor(const Reader& r, const json& j, const std::string& where) {
    r.Array(j, where);
    if (j.size() != 3) r.Fail(where, "must be a list of three numbers (red, green, blue)");
    return {static_cast<uint8_t>(r.Integer(j[0], where + "[0]", 0, 255)),
            static_cast<uint8_t>(r.Integer(j[1], where + "[1]", 0, 255)),
            static_cast<uint8_t>(r.Integer(j[2], where + "[2]", 0, 255))};
}

Symbol ReadSymbol(const Reader& r, const json& j, const std::string& where) {
    const std::string kind = r.String(r.Member(j, "kind", where), where + ".kind");
    Symbol s;
    if (kind == "marker") {
        s.Kind = SymbolKind::Marker;
    } else if (kind == "line") {
        s.Kind = SymbolKind::Line;
    } else {
        r.Fail(where + ".kind", "must be \"marker\" or \"line\"");
    }
    s.Color = ReadColor(r, r.Member(j, "color", where), where + ".color");
    // A symbol from a file is drawn for every feature: its sizes are kept to
    // what a map can show, so that a stray value cannot stall the drawing.
    const auto sane = [](double v, double lo, double hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : lo; };
    if (const json* v = r.Optional(j, "size", where)) s.Size = sane(r.Number(*v, where + ".size"), 0.0, kMaxSymbolSize);
    if (const json* v = r.Optional(j, "width", where))
        s.Width = sane(r.Number(*v, where + ".width"), 0.0, kMaxSymbolSize);
    if (const json* v = r.Optional(j, "style", where)) {
        const std::string style = r.String(*v, where + ".style");
        if (style == "circle") {
            s.Style = MarkerStyle::Circle;
        } else if (style == "square") {
            s.Style = MarkerStyle::Square;
        } else if (style == "cross") {
            s.Style = MarkerStyle::Cross;
        } else {
            r.Fail(where + ".style", "must be \"circle\", \"square\" or \"cross\"");
        }
    }
    if (const json* arrows = r.Optional(j, "arrows", where)) {
        r.Array(*arrows, where + ".arrows");
        for (size_t i = 0; i < std::min(arrows->size(), kMaxArrows); ++i) {
            const std::string w = fmt::format("{}.arrows[{}]", where, i);
            const json& a = (*arrows)[i];
            ArrowMarker m;
            m.Size = sane(r.Number(r.Member(a, "size", w), w + ".size"), 0.0, kMaxSymbolSize);
            m.Color = ReadColor(r, r.Member(a, "color", w), w + ".color");
            m.Position = sane(r.Number(r.Member(a, "position", w), w + ".position"), 0.0, 1.0);
            s.Arrows.push_back(m);
        }
    }
    return s;
}

FeatureRendererPtr ReadRenderer(const Reader& r, const json& j, const std::string& where) {
    const std::string type = r.String(r.Member(j, "type", where), where + ".type");
    if (type == "simple") {
        return std::make_shared<SimpleRenderer>(
            ReadSymbol(r, r.Member(j, "symbol", where), where + ".symbol"));
    }
    if (type == "uniqueValue") {
        auto u = std::make_shared<UniqueValueRenderer>(
            r.String(r.Member(j, "field", where), where + ".field"),
            ReadSymbol(r, r.Member(j, "default", where), where + ".default"));
        const json& values = r.Array(r.Member(j, "values", where), where + ".values");
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string w = fmt::format("{}.values[{}]", where, i);
            const json& v = values[i];
            std::string label;
            if (const json* l = r.Optional(v, "label", w)) label = r.String(*l, w + ".label");
            u->AddValue(r.String(r.Member(v, "value", w), w + ".value"), std::move(label),
                        ReadSymbol(r, r.Member(v, "symbol", w), w + ".symbol"));
        }
        return u;
    }
    r.Fail(where + ".type", "must be \"simple\" or \"uniqueValue\"");
}

Variant ReadVariant(const Reader& r, const json& j, const std::string& where) {
    const std::string type = r.String(r.Member(j, "type", where), where + ".type");
    const json& v = r.Member(j, "value", where);
    const std::string w = where + ".value";
    if (type == "string") return Variant(r.String(v, w));
    if (type == "int16") return Variant(static_cast<int16_t>(r.Integer(v, w, INT16_MIN, INT16_MAX)));
    if (type == "int32") return Variant(static_cast<int32_t>(r.Integer(v, w, INT32_MIN, INT32_MAX)));
    if (type == "double") return Variant(r.Number(v, w));
    if (type == "boolean") {
        // Stored as -1 (true) and 0 (false); true/false are read as well.
        if (v.is_boolean()) return Variant(v.get<bool>());
        const int64_t n = r.Integer(v, w, -1, 0);
        return Variant(n != 0);
    }
    r.Fail(where + ".type", "must be one of string, int16, int32, double, boolean");
}

// Opens the data sources named by the layers; one workspace per file, so
// layers of one file share its edit session.
class SourceOpener {
public:
    SourceOpener(fs::path folder, double tol) : m_folder(std::move(folder)), m_tol(tol) {}

    // The path a project entry names: relative to the project's folder.
    [[nodiscard]] fs::path Resolve(const std::string& entry) const {
        fs::path p(entry);
        if (p.is_relative()) p = m_folder / p;
        return p.lexically_normal();
    }

    FeatureClassPtr OpenClass(const std::string& entry, const std::string& layer) {
        const fs::path path = Existing(entry);
        const std::string key = fs::weakly_canonical(path).string();
        auto it = m_workspaces.find(key);
        if (it == m_workspaces.end())
            it = m_workspaces.emplace(key, gdal::OpenWorkspace(path.string(), m_tol)).first;
        return it->second->OpenFeatureClass(layer);
    }

    RasterPtr OpenRaster(const std::string& entry) {
        const fs::path path = Existing(entry);
        const std::string key = fs::weakly_canonical(path).string();
        auto it = m_rasters.find(key);
        if (it == m_rasters.end()) it = m_rasters.emplace(key, gdal::OpenRaster(path.string())).first;
        return it->second;
    }

private:
    // A data source is a file or a folder on disk; anything else (a URL, a
    // connection string, a virtual file system) is refused before GDAL sees it.
    [[nodiscard]] fs::path Existing(const std::string& entry) const {
        if (entry.empty()) Raise(err::FileError, kSource, "no data source is given");
        if (HasNul(entry)) {
            Raise(err::FileError, kSource, fmt::format("the data source {} holds a NUL character", Shown(entry)));
        }
        const fs::path p = Resolve(entry);
        std::error_code ec;
        const auto st = fs::status(p, ec);
        if (ec || !fs::exists(st)) Raise(err::FileError, kSource, p.string() + " does not exist");
        if (!(fs::is_regular_file(st) || fs::is_directory(st))) {
            Raise(err::FileError, kSource, p.string() + " is not a regular file or a folder");
        }
        return p;
    }

    fs::path m_folder;
    double m_tol;
    std::map<std::string, WorkspacePtr> m_workspaces;
    std::map<std::string, RasterPtr> m_rasters;
};

LayerPtr ReadLayer(const Reader& r, const json& j, const std::string& where, SourceOpener& sources,
                   std::vector<std::string>& warnings, int depth) {
    if (depth > kMaxGroupDepth) r.Fail(where, "nests groups too deep");
    const std::string kind = r.String(r.Member(j, "kind", where), where + ".kind");
    const std::string name = r.String(r.Member(j, "name", where), where + ".name");
    bool visible = true;
    if (const json* v = r.Optional(j, "visible", where)) visible = r.Bool(*v, where + ".visible");

    LayerPtr layer;
    if (kind == "group") {
        auto group = std::make_shared<GroupLayer>(name);
        const json& inner = r.Array(r.Member(j, "layers", where), where + ".layers");
        for (size_t i = 0; i < inner.size(); ++i) {
            if (auto l = ReadLayer(r, inner[i], fmt::format("{}.layers[{}]", where, i), sources, warnings,
                                   depth + 1)) {
                group->Add(std::move(l));
            }
        }
        layer = group;
    } else if (kind == "feature" || kind == "raster") {
        const json& src = r.Member(j, "source", where);
        const std::string path = r.String(r.Member(src, "path", where + ".source"), where + ".source.path");
        std::string layerName;
        if (kind == "feature") {
            layerName = r.String(r.Member(src, "layer", where + ".source"), where + ".source.layer");
        }
        FeatureRendererPtr renderer;
        if (const json* rj = r.Optional(j, "renderer", where)) {
            if (kind != "feature") r.Fail(where + ".renderer", "is for feature layers only");
            renderer = ReadRenderer(r, *rj, where + ".renderer");
        }
        try {
            if (kind == "feature") {
                auto fl = std::make_shared<FeatureLayer>(sources.OpenClass(path, layerName), name);
                if (renderer) fl->SetRenderer(renderer);
                layer = fl;
            } else {
                layer = std::make_shared<RasterLayer>(sources.OpenRaster(path), name);
            }
        } catch (const std::exception& e) {
            warnings.push_back(fmt::format("The layer \"{}\" could not be opened: {}", name, e.what()));
            // Kept as it is, its data source made absolute so that a project
            // saved elsewhere still finds it once it is back.
            json entry = j;
            if (fs::path(path).is_relative()) entry["source"]["path"] = sources.Resolve(path).string();
            layer = std::make_shared<BrokenLayer>(name, kind == "feature" ? LayerKind::Feature : LayerKind::Raster,
                                                  entry.dump(), e.what());
        }
    } else {
        r.Fail(where + ".kind", "must be \"feature\", \"raster\" or \"group\"");
    }
    layer->SetVisible(visible);
    return layer;
}

// --- writing -----------------------------------------------------------------

json ColorJson(const RgbColor& c) { return json::array({c.Red, c.Green, c.Blue}); }

json SymbolJson(const Symbol& s) {
    json j = {{"kind", s.Kind == SymbolKind::Line ? "line" : "marker"}, {"color", ColorJson(s.Color)}};
    if (s.Kind == SymbolKind::Line) {
        j["width"] = s.Width;
        if (!s.Arrows.empty()) {
            json arrows = json::array();
            for (const auto& a : s.Arrows) {
                arrows.push_back({{"size", a.Size}, {"color", ColorJson(a.Color)}, {"position", a.Position}});
            }
            j["arrows"] = std::move(arrows);
        }
    } else {
        j["size"] = s.Size;
        if (s.Style == MarkerStyle::Square) j["style"] = "square";
        if (s.Style == MarkerStyle::Cross) j["style"] = "cross";
    }
    return j;
}

json RendererJson(const IFeatureRenderer& renderer) {
    if (const auto* s = dynamic_cast<const SimpleRenderer*>(&renderer)) {
        return {{"type", "simple"}, {"symbol", SymbolJson(s->GetSymbol())}};
    }
    if (const auto* u = dynamic_cast<const UniqueValueRenderer*>(&renderer)) {
        json values = json::array();
        for (const auto& e : u->Entries()) {
            values.push_back({{"value", e.Value}, {"label", e.Label}, {"symbol", SymbolJson(e.Symbol)}});
        }
        return {{"type", "uniqueValue"},
                {"field", u->Field()},
                {"default", SymbolJson(u->DefaultSymbol())},
                {"values", std::move(values)}};
    }
    return nullptr;  // a renderer the file cannot hold: the layer reopens with its default one
}

// Inside the project's folder: relative to it; elsewhere: absolute.
std::string SourcePath(const std::string& source, const fs::path& folder) {
    if (source.empty()) return source;
    const fs::path abs = fs::absolute(source).lexically_normal();
    const fs::path rel = abs.lexically_relative(folder);
    if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
    return abs.string();
}

json LayerJson(const ILayer& layer, const fs::path& folder) {
    if (const auto* broken = dynamic_cast<const BrokenLayer*>(&layer)) {
        json j = json::parse(broken->Entry(), nullptr, false);
        if (j.is_object()) {
            j["name"] = layer.Name();
            j["visible"] = layer.Visible();
            if (j.contains("source") && j["source"].is_object() && j["source"].contains("path") &&
                j["source"]["path"].is_string()) {
                // Inside the project's folder: relative to it; anything else as it was.
                const std::string path = j["source"]["path"].get<std::string>();
                const fs::path rel = fs::path(path).lexically_normal().lexically_relative(folder);
                if (!rel.empty() && *rel.begin() != "..") j["source"]["path"] = rel.generic_string();
            }
            return j;
        }
    }
    json j = {{"name", layer.Name()}, {"visible", layer.Visible()}};
    if (const auto* g = dynamic_cast<const GroupLayer*>(&layer)) {
        j["kind"] = "group";
        json inner = json::array();
        for (int i = 0; i < g->Count(); ++i) inner.push_back(LayerJson(*g->Layer(i), folder));
        j["layers"] = std::move(inner);
    } else if (const auto* fl = dynamic_cast<const IFeatureLayer*>(&layer)) {
        j["kind"] = "feature";
        auto cls = fl->FeatureClass();
        const std::string path = cls && cls->GetWorkspace() ? cls->GetWorkspace()->PathName() : "";
        j["source"] = {{"path", SourcePath(path, folder)}, {"layer", cls ? cls->Name() : ""}};
        if (auto renderer = fl->Renderer()) {
            json rj = RendererJson(*renderer);
            if (!rj.is_null()) j["renderer"] = std::move(rj);
        }
    } else if (const auto* rl = dynamic_cast<const IRasterLayer*>(&layer)) {
        j["kind"] = "raster";
        j["source"] = {{"path", SourcePath(rl->Raster() ? rl->Raster()->PathName() : "", folder)}};
    }
    return j;
}

json VariantJson(const Variant& v) {
    // Booleans are stored as -1 (true) and 0 (false).
    json value = std::visit(
        [](const auto& x) -> json {
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, bool>) return x ? -1 : 0;
            else return json(x);
        },
        v.Get());
    return {{"type", Variant::TypeName(v.Type())}, {"value", std::move(value)}};
}

json EnvelopeJson(const Envelope& e) {
    return {{"xmin", e.XMin()}, {"ymin", e.YMin()}, {"xmax", e.XMax()}, {"ymax", e.YMax()}};
}

}  // namespace

ProjectContents ProjectFile::Read(const std::string& path) {
    if (HasNul(path)) {
        Raise(err::FileError, kSource, fmt::format("Project file {}: the name holds a NUL character", Shown(path)));
    }
    const Reader r(path);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) Raise(err::FileError, kSource, fmt::format("Project file {} does not exist", path));
    // A device or a pipe could be read for ever.
    if (!fs::is_regular_file(st)) Raise(err::FileError, kSource, fmt::format("Project file {} is not a regular file", path));
    std::ifstream in(path, std::ios::binary);
    if (!in) Raise(err::FileError, kSource, fmt::format("Project file {} cannot be opened", path));
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    JsonCheck check;
    if (!json::sax_parse(text, &check) || check.Position) {
        const auto [line, column] = LineAndColumn(text, check.Position.value_or(text.size()));
        Raise(err::FileError, kSource,
              fmt::format("Project file {} is not a project (not JSON: at line {}, column {}: {})", path, line, column,
                          check.Reason));
    }
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        Raise(err::FileError, kSource, fmt::format("Project file {} is not a project (not JSON: {})", path, e.what()));
    }
    if (!root.is_object() || !root.contains(kFormatKey)) {
        r.Fail("the top level", fmt::format("is not a project (no \"{}\" entry)", kFormatKey));
    }
    const int64_t version = r.Integer(root[kFormatKey], kFormatKey, 1, 1'000'000);
    if (version > kFormatVersion) {
        r.Fail(kFormatKey,
               fmt::format("is version {}; this program reads up to {}", version, kFormatVersion));
    }

    ProjectContents c;
    const json& map = r.Member(root, "map", "the top level");
    if (const json* u = r.Optional(map, "mapUnits", "map")) {
        c.MapUnits = static_cast<Units>(r.Integer(*u, "map.mapUnits", 0, 12));
    }
    if (const json* t = r.Optional(map, "xyTolerance", "map")) {
        c.XYTolerance = r.Number(*t, "map.xyTolerance");
        if (!(c.XYTolerance > 0.0)) r.Fail("map.xyTolerance", "must be positive");
    }
    if (const json* e = r.Optional(map, "extent", "map")) {
        const double xmin = r.Number(r.Member(*e, "xmin", "map.extent"), "map.extent.xmin");
        const double ymin = r.Number(r.Member(*e, "ymin", "map.extent"), "map.extent.ymin");
        const double xmax = r.Number(r.Member(*e, "xmax", "map.extent"), "map.extent.xmax");
        const double ymax = r.Number(r.Member(*e, "ymax", "map.extent"), "map.extent.ymax");
        if (xmin > xmax || ymin > ymax) r.Fail("map.extent", "has its minimum above its maximum");
        c.Extent = Envelope(xmin, ymin, xmax, ymax);
    }

    // Check the extensions' streams before opening any data source.
    if (const json* exts = r.Optional(root, "extensions", "the top level")) {
        if (!exts->is_object()) r.Fail("extensions", "must be an object");
        for (const auto& [id, values] : exts->items()) {
            const std::string where = "extensions[\"" + id + "\"]";
            r.Array(values, where);
            VariantStream stream;
            for (size_t i = 0; i < values.size(); ++i) {
                // An entry that does not hold a value of its type is the
                // extension's to report when it reads it, as any bad value.
                try {
                    stream.Write(ReadVariant(r, values[i], fmt::format("{}[{}]", where, i)));
                } catch (const HostError& e) {
                    stream.WriteUnreadable(e.Number, e.Description);
                }
            }
            c.Streams.emplace_back(id, std::move(stream));
        }
    }

    const json& layers = r.Array(r.Member(map, "layers", "map"), "map.layers");
    SourceOpener sources(fs::absolute(path).parent_path(), c.XYTolerance);
    for (size_t i = 0; i < layers.size(); ++i) {
        if (auto l = ReadLayer(r, layers[i], fmt::format("map.layers[{}]", i), sources, c.Warnings, 0)) {
            c.Layers.push_back(std::move(l));
        }
    }
    return c;
}

void ProjectFile::Write(const std::string& path, const Map& map,
                        const std::vector<std::pair<std::string, VariantStream>>& streams) {
    if (HasNul(path)) {
        Raise(err::SaveFailed, kSource, fmt::format("Project file {}: the name holds a NUL character", Shown(path)));
    }
    const fs::path target = fs::absolute(path);
    const fs::path folder = target.parent_path();

    json layers = json::array();
    for (int i = 0; i < map.LayerCount(); ++i) layers.push_back(LayerJson(*map.Layer(i), folder));
    json m = {{"name", map.Name()},
              {"mapUnits", static_cast<int>(map.MapUnits())},
              {"xyTolerance", map.XYTolerance()},
              {"layers", std::move(layers)}};
    const Envelope extent = map.Extent();
    if (!extent.IsEmpty()) m["extent"] = EnvelopeJson(extent);
    json exts = json::object();
    for (const auto& [id, stream] : streams) {
        json values = json::array();
        for (const auto& v : stream.Values()) values.push_back(VariantJson(v));
        exts[id] = std::move(values);
    }
    const json root = {{kFormatKey, kFormatVersion}, {"map", std::move(m)}, {"extensions", std::move(exts)}};

    std::string text;
    try {
        text = root.dump(2) + "\n";
    } catch (const json::exception& e) {
        Raise(err::SaveFailed, kSource,
              fmt::format("Project file {} could not be written: {}", path, e.what()));
    }
    // Written and synced beside, then renamed over the old file; the next save
    // or open in the folder removes what a killed save left.
    const fs::path temp = files::TempBeside(target, ".saving");
    files::IFileSystem& fileSystem = files::CurrentFileSystem();
    try {
        fileSystem.WriteFile(temp, text);
        files::FileCommit commit(fileSystem);
        commit.Replace(temp, target);
        commit.Commit();
    } catch (const std::exception& e) {
        try {
            fileSystem.Remove(temp);
        } catch (const std::exception&) {
        }
        const auto* host = dynamic_cast<const HostError*>(&e);
        Raise(err::SaveFailed, kSource,
              fmt::format("Project file {} could not be written: {}", path, host ? host->Description : e.what()));
    }
}

}  // namespace host

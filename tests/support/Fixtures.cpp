#include "tests/support/Fixtures.h"

#include <unistd.h>

#include <cctype>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// The innermost parenthesised groups of the text, or the whole text (after an
// optional type keyword) when it has no parentheses.
std::vector<std::string> Groups(std::string_view text) {
    std::vector<std::string> groups;
    if (text.find('(') == std::string_view::npos) {
        size_t i = 0;
        while (i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == ' ')) ++i;
        groups.emplace_back(text.substr(i));
        return groups;
    }
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') {
            start = i + 1;
        } else if (text[i] == ')' && start != std::string_view::npos) {
            groups.emplace_back(text.substr(start, i - start));
            start = std::string_view::npos;
        }
    }
    return groups;
}

host::Point ParseCoordinates(const std::string& pair, std::string_view whole) {
    std::istringstream in(pair);
    in.imbue(std::locale::classic());
    host::Point p;
    std::string rest;
    if (!(in >> p.X >> p.Y) || (in >> rest)) {
        throw std::invalid_argument("not a coordinate pair: \"" + pair + "\" in \"" + std::string(whole) + "\"");
    }
    return p;
}

host::Path ParsePath(const std::string& group, std::string_view whole) {
    host::Path path;
    std::string pair;
    std::istringstream in(group);
    while (std::getline(in, pair, ',')) path.push_back(ParseCoordinates(pair, whole));
    return path;
}

host::FeatureClassPtr AddClass(host::Workspace& ws, const std::string& name, host::ShapeType type,
                               const std::vector<host::Geometry>& shapes) {
    auto cls = std::make_shared<host::FeatureClass>(name, type);
    ws.AddClass(cls);
    for (const auto& shape : shapes) {
        auto f = cls->CreateFeature();
        f->SetShape(shape);
        f->Store();
    }
    return cls;
}

std::vector<host::FeaturePtr> AllFeatures(const host::FeatureClassPtr& cls) {
    std::vector<host::FeaturePtr> features;
    auto cursor = cls->Search(nullptr);
    while (auto f = cursor->NextFeature()) features.push_back(std::move(f));
    return features;
}

}  // namespace

host::Point ParsePoint(std::string_view text) {
    const std::vector<std::string> groups = Groups(text);
    if (groups.size() != 1) throw std::invalid_argument("not a point: \"" + std::string(text) + "\"");
    return ParseCoordinates(groups.front(), text);
}

host::Polyline ParseLine(std::string_view text) {
    std::vector<host::Path> parts;
    for (const std::string& group : Groups(text)) {
        host::Path path = ParsePath(group, text);
        if (path.size() < 2) throw std::invalid_argument("a line needs two vertices: \"" + std::string(text) + "\"");
        parts.push_back(std::move(path));
    }
    if (parts.empty()) throw std::invalid_argument("not a line: \"" + std::string(text) + "\"");
    return host::Polyline(std::move(parts));
}

host::FeatureClassPtr AddLineClass(host::Workspace& ws, const std::string& name, const std::vector<std::string>& lines) {
    std::vector<host::Geometry> shapes;
    for (const auto& text : lines) shapes.emplace_back(ParseLine(text));
    return AddClass(ws, name, host::ShapeType::Polyline, shapes);
}

host::FeatureClassPtr AddPointClass(host::Workspace& ws, const std::string& name,
                                    const std::vector<std::string>& points) {
    std::vector<host::Geometry> shapes;
    for (const auto& text : points) shapes.emplace_back(ParsePoint(text));
    return AddClass(ws, name, host::ShapeType::Point, shapes);
}

void AddFieldWithValues(const host::FeatureClassPtr& cls, const std::string& name, host::FieldType type,
                        const std::vector<host::Value>& values) {
    cls->AddField(host::Field{name, type});
    SetFieldValues(cls, name, values);
}

void SetFieldValues(const host::FeatureClassPtr& cls, const std::string& name, const std::vector<host::Value>& values) {
    const int position = cls->FindField(name);
    if (position < 0) throw std::invalid_argument("no field " + name + " in " + cls->Name());
    const std::vector<host::FeaturePtr> features = AllFeatures(cls);
    for (size_t i = 0; i < values.size() && i < features.size(); ++i) {
        features[i]->PutValue(position, values[i]);
        features[i]->Store();
    }
}

std::vector<host::Value> FieldValues(const host::FeatureClassPtr& cls, const std::string& name) {
    const int position = cls->FindField(name);
    if (position < 0) throw std::invalid_argument("no field " + name + " in " + cls->Name());
    std::vector<host::Value> values;
    for (const auto& f : AllFeatures(cls)) values.push_back(f->GetValue(position));
    return values;
}

std::vector<std::string> FieldNames(const host::FeatureClass& cls) {
    std::vector<std::string> names;
    for (const auto& f : cls.GetFields().All()) names.push_back(f.Name);
    return names;
}

host::RasterPtr MakeDem(const DemOptions& options) {
    auto dem = std::make_shared<host::Raster>(options.Cols, options.Rows, options.OriginX, options.OriginY, options.CellSize,
                                              options.NoData);
    for (int r = 0; r < options.Rows; ++r) {
        for (int c = 0; c < options.Cols; ++c) {
            const double x = options.OriginX + (c + 0.5) * options.CellSize;
            const double y = options.OriginY - (r + 0.5) * options.CellSize;
            dem->Set(c, r, static_cast<float>(options.Elevation(x, y)));
        }
    }
    return dem;
}

host::RasterPtr MakeDem(const std::vector<std::vector<double>>& rows, double originX, double originY, double cellSize,
                        std::optional<double> noData) {
    const int rowCount = static_cast<int>(rows.size());
    const int colCount = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    auto dem = std::make_shared<host::Raster>(colCount, rowCount, originX, originY, cellSize, noData);
    for (int r = 0; r < rowCount; ++r) {
        if (static_cast<int>(rows[static_cast<size_t>(r)].size()) != colCount)
            throw std::invalid_argument("DEM rows of different lengths");
        for (int c = 0; c < colCount; ++c)
            dem->Set(c, r, static_cast<float>(rows[static_cast<size_t>(r)][static_cast<size_t>(c)]));
    }
    return dem;
}

// --- TestProject -------------------------------------------------------------------

TestProject::TestProject(const ProjectOptions& options) : m_ui(std::make_shared<host::ScriptedWindowSystem>()) {
    host::SetWindowSystem(m_ui);
    RegisterCore(m_registry);
    if (!options.ModelName.empty()) RegisterFixedSedimentModel(m_registry, options.ModelName);
    if (options.Register) options.Register(m_registry);

    m_ws = std::make_shared<host::Workspace>();
    host::FeatureClassPtr roads = AddLineClass(*m_ws, "roads", options.Roads);
    host::FeatureClassPtr culverts = AddPointClass(*m_ws, "culverts", options.Culverts);
    host::FeatureClassPtr streams = AddLineClass(*m_ws, "streams", options.Streams);
    host::RasterPtr dem = MakeDem(options.Dem);
    if ((!options.Crs.empty() || !options.Folder.empty()) && !options.Storage)
        throw std::logic_error(
            "a project with a CRS or a folder needs its Storage (test_support::FileStorage())");
    if (!options.Crs.empty()) {
        const host::SpatialReference srs = options.Storage->MakeSpatialReference(options.Crs);
        for (const auto& cls : {roads, culverts, streams}) cls->SetSpatialReference(srs);
        dem->SetSpatialReference(srs);
    }
    if (!options.Folder.empty()) options.Storage->Store(options.Folder, m_ws, roads, culverts, streams, dem);
    m_roads = std::make_shared<host::FeatureLayer>(roads, options.RoadName);
    m_culverts = std::make_shared<host::FeatureLayer>(culverts, options.CulvName);
    m_streams = std::make_shared<host::FeatureLayer>(streams, options.StreamName);
    m_dem = std::make_shared<host::RasterLayer>(dem, options.DemName);

    m_app = std::make_unique<host::Application>(m_registry, nullptr,
                                                options.Storage ? options.Storage->ProjectFile() : nullptr);
    m_app->Startup();
    if (!m_app->LoadErrors().empty()) throw std::runtime_error("extension failed to load: " + m_app->LoadErrors()[0]);
    const auto& map = m_app->GetDocument()->GetMap();
    for (const host::LayerPtr& layer : std::vector<host::LayerPtr>{m_roads, m_culverts, m_streams, m_dem}) {
        map->AddLayer(layer);
    }
    m_ext = clsExt::Find(m_app.get());
    if (!options.ModelName.empty()) m_model = FindFixedSedimentModel(*m_app, options.ModelName);
}

TestProject::~TestProject() {
    m_ext = nullptr;
    m_model = nullptr;
    if (m_app) m_app->Shutdown();
    m_app.reset();
    host::SetWindowSystem(std::make_shared<host::ScriptedWindowSystem>());
}

void TestProject::ChooseLayers() {
    m_ext->SetRoadLayer(m_roads);
    m_ext->SetCulvLayer(m_culverts);
    m_ext->SetStreamLayer(m_streams);
    m_ext->SetDemLayer(m_dem);
    m_ext->SetIsStarted(true);
}

// --- TempDir -------------------------------------------------------------------

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "kestrune-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    m_path = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace test_support

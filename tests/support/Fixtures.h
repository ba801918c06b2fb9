#pragma once
// Fixtures for the tests of the system: small feature classes written as
// vertex lists, a small DEM, and a whole application with a document whose
// focus map holds a road, culvert and stream layer and a DEM, with the
// extension object and a fixed sediment model loaded.
//
// Geometry text (WKT, the type keyword optional):
//   points   "3 4"  or  "POINT (3 4)"
//   lines    "0 0, 10 0, 10 5"  or  "LINESTRING (0 0, 10 0)"
//            "MULTILINESTRING ((0 0, 5 0), (7 0, 9 0))"  (one feature, two parts)
// Features get object ids 1, 2, 3 ... in list order.
//
// A typical test:
//     test_support::ProjectOptions options;
//     options.Roads = {"0 0, 100 0", "100 0, 100 50"};
//     options.Culverts = {"100 50"};
//     test_support::TestProject project(options);
//     project.ChooseLayers();                 // what Start's layer wizard does
//     ... run a command against project.App() ...
//     EXPECT_EQ(project.Ui().Messages.back().Text, "...");

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clsExt.h"
#include "host/data/FeatureClass.h"
#include "host/data/Raster.h"
#include "host/data/Workspace.h"
#include "host/framework/Application.h"
#include "host/framework/WindowSystem.h"
#include "host/map/FeatureLayer.h"
#include "host/map/RasterLayer.h"
#include "tests/support/FixedSedimentModel.h"

namespace test_support {

// --- geometry text -----------------------------------------------------------

// std::invalid_argument for text that is not a point or line as above.
[[nodiscard]] host::Point ParsePoint(std::string_view text);
[[nodiscard]] host::Polyline ParseLine(std::string_view text);

// --- feature classes -----------------------------------------------------------

// A line (point) class named name in the workspace holding one feature per
// text, with no fields besides the object id and the shape.
host::FeatureClassPtr AddLineClass(host::Workspace& ws, const std::string& name, const std::vector<std::string>& lines);
host::FeatureClassPtr AddPointClass(host::Workspace& ws, const std::string& name,
                                    const std::vector<std::string>& points);
// Adds a field and writes values[i] into the i-th feature in object id order
// (features beyond the values keep the new field's default).
void AddFieldWithValues(const host::FeatureClassPtr& cls, const std::string& name, host::FieldType type,
                        const std::vector<host::Value>& values);
// Writes values[i] into an existing field of the i-th feature in object id order.
void SetFieldValues(const host::FeatureClassPtr& cls, const std::string& name, const std::vector<host::Value>& values);
// The field's values over every feature in object id order (InvalidArg when
// the class has no such field).
[[nodiscard]] std::vector<host::Value> FieldValues(const host::FeatureClassPtr& cls, const std::string& name);
// The field names of the class in order.
[[nodiscard]] std::vector<std::string> FieldNames(const host::FeatureClass& cls);

// --- rasters -------------------------------------------------------------------

struct DemOptions {
    int Cols = 20;
    int Rows = 20;
    double OriginX = 0.0;    // upper-left corner
    double OriginY = 200.0;
    double CellSize = 10.0;
    // The elevation at a cell centre (x, y); the default falls 0.1 per unit eastwards.
    std::function<double(double x, double y)> Elevation = [](double x, double) { return 100.0 - 0.1 * x; };
    std::optional<double> NoData;
};
[[nodiscard]] host::RasterPtr MakeDem(const DemOptions& options = {});
// A DEM from rows of values, the first row the northernmost.
[[nodiscard]] host::RasterPtr MakeDem(const std::vector<std::vector<double>>& rows, double originX, double originY,
                                      double cellSize, std::optional<double> noData = std::nullopt);

// --- a whole project -------------------------------------------------------------

// A project kept in files: written through GDAL, with a CRS from its definition
// and the project file format the application saves in. The one in use is
// test_support_files' FileStorage() (tests/support/FileStorage.h); the rest of
// the fixtures need no file library.
class IProjectStorage {
public:
    virtual ~IProjectStorage() = default;
    [[nodiscard]] virtual host::SpatialReference MakeSpatialReference(
        const std::string& definition) const = 0;
    // Writes the classes to <folder>/data.gpkg and the DEM to <folder>/dem.tif,
    // then replaces each (and the workspace) by the one opened from there.
    virtual void Store(const std::filesystem::path& folder, host::WorkspacePtr& workspace,
                       host::FeatureClassPtr& roads, host::FeatureClassPtr& culverts,
                       host::FeatureClassPtr& streams, host::RasterPtr& dem) const = 0;
    [[nodiscard]] virtual std::shared_ptr<const host::IProjectFile> ProjectFile() const = 0;
};

struct ProjectOptions {
    std::vector<std::string> Roads;     // lines
    std::vector<std::string> Culverts;  // points
    std::vector<std::string> Streams;   // lines
    DemOptions Dem;
    std::string RoadName = "Roads";
    std::string CulvName = "Culverts";
    std::string StreamName = "Streams";
    std::string DemName = "DEM";
    // Load a FixedSedimentModel extension of this name (none when empty).
    std::string ModelName = "KTV Sediment Modeler";
    // Empty: the data stays in memory. Otherwise the classes are written to
    // <Folder>/data.gpkg and the DEM to <Folder>/dem.tif and the layers are
    // opened from there, so that the document can be saved to a project file
    // and opened again.
    std::filesystem::path Folder;
    // The CRS of the data ("EPSG:32610"); empty: none.
    std::string Crs;
    // Needed for Folder or Crs, and for saving and opening the document
    // (test_support::FileStorage()); std::logic_error without it.
    std::shared_ptr<const IProjectStorage> Storage;
    // Called with the project's class registry before the application starts
    // (register further extensions or commands here).
    std::function<void(host::ClassRegistry&)> Register;
};


// The application (started, with the extension object and the model loaded),
// its document's focus map holding, top to bottom, the road, culvert and
// stream layers and the DEM, and a scripted window system installed for this
// process for the project's lifetime.
class TestProject {
public:
    explicit TestProject(const ProjectOptions& options = {});
    ~TestProject();
    TestProject(const TestProject&) = delete;
    TestProject& operator=(const TestProject&) = delete;

    [[nodiscard]] host::Application& App() { return *m_app; }
    [[nodiscard]] host::ClassRegistry& Registry() { return m_registry; }
    [[nodiscard]] host::ScriptedWindowSystem& Ui() { return *m_ui; }
    [[nodiscard]] std::shared_ptr<clsExt> Ext() const { return m_ext; }
    [[nodiscard]] std::shared_ptr<FixedSedimentModel> Model() const { return m_model; }
    [[nodiscard]] const std::shared_ptr<host::Map>& FocusMap() const { return m_app->GetDocument()->GetMap(); }

    [[nodiscard]] const host::FeatureLayerPtr& RoadLayer() const { return m_roads; }
    [[nodiscard]] const host::FeatureLayerPtr& CulvLayer() const { return m_culverts; }
    [[nodiscard]] const host::FeatureLayerPtr& StreamLayer() const { return m_streams; }
    [[nodiscard]] const host::RasterLayerPtr& DemLayer() const { return m_dem; }
    [[nodiscard]] host::FeatureClassPtr RoadClass() const { return m_roads->FeatureClass(); }
    [[nodiscard]] host::FeatureClassPtr CulvClass() const { return m_culverts->FeatureClass(); }
    [[nodiscard]] host::FeatureClassPtr StreamClass() const { return m_streams->FeatureClass(); }
    // The workspace of the road, culvert and stream classes.
    [[nodiscard]] const host::WorkspacePtr& Workspace() const { return m_ws; }

    // Gives the extension object the four layers and sets IsStarted, as
    // Start's layer wizard does when it finishes.
    void ChooseLayers();

private:
    host::ClassRegistry m_registry;
    std::shared_ptr<host::ScriptedWindowSystem> m_ui;
    std::unique_ptr<host::Application> m_app;
    std::shared_ptr<clsExt> m_ext;
    std::shared_ptr<FixedSedimentModel> m_model;
    host::WorkspacePtr m_ws;
    host::FeatureLayerPtr m_roads, m_culverts, m_streams;
    host::RasterLayerPtr m_dem;
};

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& Path() const { return m_path; }
    [[nodiscard]] std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// The whole content of a file, byte for byte ("" when it cannot be read).
[[nodiscard]] std::string ReadText(const std::filesystem::path& path);

}  // namespace test_support

#include "tests/support/FileStorage.h"

#include "host/gdal/GdalIO.h"
#include "host/project/ProjectFile.h"

namespace test_support {

namespace {

class GdalStorage final : public IProjectStorage {
public:
    [[nodiscard]] host::SpatialReference MakeSpatialReference(const std::string& definition) const override {
        return host::gdal::MakeSpatialReference(definition);
    }

    void Store(const std::filesystem::path& folder, host::WorkspacePtr& workspace,
               host::FeatureClassPtr& roads, host::FeatureClassPtr& culverts, host::FeatureClassPtr& streams,
               host::RasterPtr& dem) const override {
        const std::string data = (folder / "data.gpkg").string();
        const std::string demPath = (folder / "dem.tif").string();
        host::gdal::WriteNewDataSource(data, {roads, culverts, streams});
        host::gdal::WriteGeoTiff(*dem, demPath);
        workspace = host::gdal::OpenWorkspace(data);
        roads = workspace->OpenFeatureClass("roads");
        culverts = workspace->OpenFeatureClass("culverts");
        streams = workspace->OpenFeatureClass("streams");
        dem = host::gdal::OpenRaster(demPath);
    }

    [[nodiscard]] std::shared_ptr<const host::IProjectFile> ProjectFile() const override {
        return m_projectFile;
    }

private:
    std::shared_ptr<const host::IProjectFile> m_projectFile = std::make_shared<host::ProjectFile>();
};

}  // namespace

std::shared_ptr<const IProjectStorage> FileStorage() {
    static const std::shared_ptr<const IProjectStorage> storage = std::make_shared<GdalStorage>();
    return storage;
}

}  // namespace test_support

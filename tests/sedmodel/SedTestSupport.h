#pragma once
// Small fixtures of the sediment model's tests: a temporary folder, road
// classes with attribute fields, and rasters in a given CRS.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data/FeatureClass.h"
#include "host/data/Raster.h"
#include "host/gdal/GdalIO.h"

namespace test_support_sed {

// A fresh folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        m_path = std::filesystem::temp_directory_path() /
                 ("kestrune-sedmodel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] std::string Path(const std::string& name) const { return (m_path / name).string(); }
    [[nodiscard]] const std::filesystem::path& Root() const { return m_path; }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string p = Path(name);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        return p;
    }

private:
    std::filesystem::path m_path;
};

inline host::SpatialReference Crs(const std::string& definition) {
    return host::gdal::MakeSpatialReference(definition);
}
inline const char* const kUtm10 = "EPSG:32610";  // metres
inline const char* const kUtm11 = "EPSG:32611";  // metres, another zone
inline const char* const kWaFeet = "EPSG:2927";  // US survey feet
inline const char* const kWgs84 = "EPSG:4326";   // degrees

// A line class with the given attribute fields (name, type).
inline host::FeatureClassPtr RoadClass(
    const host::SpatialReference& srs,
    const std::vector<std::pair<std::string, host::FieldType>>& fields = {}) {
    auto cls = std::make_shared<host::FeatureClass>("Roads", host::ShapeType::Polyline);
    cls->SetSpatialReference(srs);
    for (const auto& [name, type] : fields)
        cls->AddField(host::Field{name, type, type == host::FieldType::String ? 10 : 0});
    return cls;
}

// A straight east-west segment of the length given, with values by field name.
inline host::FeaturePtr AddRoad(const host::FeatureClassPtr& cls, double length,
                                const std::vector<std::pair<std::string, host::Value>>& values = {}) {
    auto f = cls->CreateFeature();
    f->SetShape(host::Polyline(host::Path{{1000.0, 2000.0}, {1000.0 + length, 2000.0}}));
    for (const auto& [name, v] : values) f->PutValue(cls->FindField(name), v);
    f->Store();
    return f;
}

// A raster whose cell (c, r) holds value(c, r).
inline host::RasterPtr MakeRaster(int cols, int rows, double cell, const host::SpatialReference& srs,
                                  const std::function<float(int, int)>& value,
                                  std::optional<double> noData = {}) {
    auto r = std::make_shared<host::Raster>(cols, rows, 500000.0, 5000000.0, cell, noData);
    for (int row = 0; row < rows; ++row)
        for (int c = 0; c < cols; ++c) r->Set(c, row, value(c, row));
    r->SetSpatialReference(srs);
    return r;
}

// The centre of a raster cell.
inline host::Point CellCentre(const host::Raster& r, int c, int row) {
    return {r.OriginX() + (c + 0.5) * r.CellSize(), r.OriginY() - (row + 0.5) * r.CellSize()};
}

}  // namespace test_support_sed

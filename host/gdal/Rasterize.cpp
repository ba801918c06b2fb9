#include "host/gdal/Rasterize.h"

#include <cpl_error.h>
#include <fmt/format.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>

#include <memory>
#include <mutex>
#include <string>

#include "host/Errors.h"

namespace host::gdal {

namespace {

constexpr const char* kSource = "GdalIO";

// GDAL's messages stay quiet while we work; the last failure goes into the error.
class QuietErrors {
public:
    QuietErrors() {
        static std::once_flag once;
        std::call_once(once, [] { GDALAllRegister(); });
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietErrors() { CPLPopErrorHandler(); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

    [[nodiscard]] static std::string With(const std::string& what) {
        const char* said = CPLGetLastErrorMsg();
        return said != nullptr && *said != '\0' ? what + ": " + said : what;
    }
};

}  // namespace

std::vector<uint8_t> RasterizeLines(const std::vector<Polyline>& lines, const Raster& grid) {
    const size_t cells = static_cast<size_t>(grid.Cols()) * static_cast<size_t>(grid.Rows());
    std::vector<uint8_t> out(cells, 0);
    if (cells == 0 || lines.empty()) return out;

    QuietErrors errors;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("MEM");
    if (driver == nullptr) Raise(err::FileError, kSource, "GDAL has no in-memory raster driver");
    GDALDatasetUniquePtr ds(driver->Create("", grid.Cols(), grid.Rows(), 1, GDT_Byte, nullptr));
    if (!ds) Raise(err::FileError, kSource, errors.With("cannot make an in-memory raster to burn the lines into"));
    double gt[6] = {grid.OriginX(), grid.CellSize(), 0.0, grid.OriginY(), 0.0, -grid.CellSize()};
    ds->SetGeoTransform(gt);

    std::vector<std::unique_ptr<OGRGeometry>> owned;
    std::vector<OGRGeometryH> geometries;
    for (const Polyline& line : lines) {
        for (const Path& path : line.Parts()) {
            if (path.size() < 2) continue;
            auto ls = std::make_unique<OGRLineString>();
            ls->setNumPoints(static_cast<int>(path.size()), FALSE);
            for (size_t i = 0; i < path.size(); ++i) ls->setPoint(static_cast<int>(i), path[i].X, path[i].Y);
            geometries.push_back(OGRGeometry::ToHandle(ls.get()));
            owned.push_back(std::move(ls));
        }
    }
    if (geometries.empty()) return out;

    int band = 1;
    const std::vector<double> burn(geometries.size(), 1.0);
    char* options[] = {const_cast<char*>("ALL_TOUCHED=TRUE"), nullptr};
    // No transformer: the lines are in the grid's coordinates and its geotransform maps them.
    if (GDALRasterizeGeometries(GDALDataset::ToHandle(ds.get()), 1, &band, static_cast<int>(geometries.size()),
                                geometries.data(), nullptr, nullptr, burn.data(), options, nullptr,
                                nullptr) != CE_None)
        Raise(err::Fail, kSource, errors.With("the lines could not be rasterised"));
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, grid.Cols(), grid.Rows(), out.data(), grid.Cols(),
                                       grid.Rows(), GDT_Byte, 0, 0, nullptr) != CE_None)
        Raise(err::Fail, kSource, errors.With("the rasterised lines could not be read back"));
    return out;
}

}  // namespace host::gdal

#pragma once
// A single-band raster held in memory: grid, georeference, CRS and NoData.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/data/SpatialReference.h"
#include "host/geometry/Geometry.h"

namespace host {

class Raster {
public:
    Raster(int cols, int rows, double originX, double originY, double cellSize,
           std::optional<double> noData = std::nullopt);

    [[nodiscard]] int Cols() const { return m_cols; }
    [[nodiscard]] int Rows() const { return m_rows; }
    // Upper-left corner of the upper-left cell; square cells.
    [[nodiscard]] double OriginX() const { return m_originX; }
    [[nodiscard]] double OriginY() const { return m_originY; }
    [[nodiscard]] double CellSize() const { return m_cell; }
    [[nodiscard]] Envelope Extent() const;
    [[nodiscard]] const std::optional<double>& NoData() const { return m_noData; }
    [[nodiscard]] const SpatialReference& GetSpatialReference() const { return m_srs; }
    void SetSpatialReference(SpatialReference srs) { m_srs = std::move(srs); }
    [[nodiscard]] const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    [[nodiscard]] const std::string& PathName() const { return m_path; }
    void SetPathName(std::string path) { m_path = std::move(path); }
    // Whether the source stores integers (identify then prints no decimals).
    [[nodiscard]] bool IsIntegral() const { return m_integral; }
    void SetIntegral(bool v) { m_integral = v; }

    [[nodiscard]] float At(int col, int row) const { return m_data[Index(col, row)]; }
    void Set(int col, int row, float v) { m_data[Index(col, row)] = v; }
    [[nodiscard]] bool IsNoData(int col, int row) const;
    [[nodiscard]] std::vector<float>& Data() { return m_data; }
    [[nodiscard]] const std::vector<float>& Data() const { return m_data; }

    // Cell containing the point; nothing outside the raster.
    [[nodiscard]] std::optional<std::pair<int, int>> CellOf(const Point& p) const;
    // The value under the point as text; nothing outside the raster or on NoData.
    [[nodiscard]] std::optional<std::string> Identify(const Point& p) const;
    [[nodiscard]] std::optional<double> ValueAt(const Point& p) const;

private:
    [[nodiscard]] size_t Index(int col, int row) const {
        return static_cast<size_t>(row) * static_cast<size_t>(m_cols) + static_cast<size_t>(col);
    }
    int m_cols, m_rows;
    double m_originX, m_originY, m_cell;
    std::optional<double> m_noData;
    SpatialReference m_srs;
    std::string m_name, m_path;
    bool m_integral = false;
    std::vector<float> m_data;
};
using RasterPtr = std::shared_ptr<Raster>;

}  // namespace host

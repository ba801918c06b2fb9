#include "host/data/Raster.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/Errors.h"

namespace host {

Raster::Raster(int cols, int rows, double originX, double originY, double cellSize,
               std::optional<double> noData)
    : m_cols(cols), m_rows(rows), m_originX(originX), m_originY(originY), m_cell(cellSize), m_noData(noData) {
    if (cols < 0 || rows < 0 || !(cellSize > 0.0) || !std::isfinite(cellSize)) {
        Raise(err::InvalidArg, "Raster",
              fmt::format("Invalid raster grid: {} x {} cells of size {}", cols, rows, cellSize));
    }
    m_data.assign(static_cast<size_t>(cols) * static_cast<size_t>(rows), 0.0f);
}

Envelope Raster::Extent() const {
    return {m_originX, m_originY - m_rows * m_cell, m_originX + m_cols * m_cell, m_originY};
}

bool Raster::IsNoData(int col, int row) const {
    const float v = At(col, row);
    if (std::isnan(v)) return true;
    return m_noData && (v == static_cast<float>(*m_noData) || static_cast<double>(v) == *m_noData);
}

std::optional<std::pair<int, int>> Raster::CellOf(const Point& p) const {
    // Left and top edges belong to the raster, right and bottom edges do not;
    // a point on a line between cells belongs to the cell right of / below it.
    if (!(p.X >= m_originX) || !(p.X < m_originX + m_cols * m_cell)) return std::nullopt;
    if (!(p.Y <= m_originY) || !(p.Y > m_originY - m_rows * m_cell)) return std::nullopt;
    auto col = static_cast<int>(std::floor((p.X - m_originX) / m_cell));
    auto row = static_cast<int>(std::floor((m_originY - p.Y) / m_cell));
    // The division may land a rounding step off a cell boundary: settle on the
    // boundaries as Extent computes them.
    if (col + 1 < m_cols && p.X >= m_originX + (col + 1) * m_cell) ++col;
    if (col > 0 && p.X < m_originX + col * m_cell) --col;
    if (row + 1 < m_rows && p.Y <= m_originY - (row + 1) * m_cell) ++row;
    if (row > 0 && p.Y > m_originY - row * m_cell) --row;
    col = std::clamp(col, 0, m_cols - 1);
    row = std::clamp(row, 0, m_rows - 1);
    return std::make_pair(col, row);
}

std::optional<double> Raster::ValueAt(const Point& p) const {
    const auto cell = CellOf(p);
    if (!cell || IsNoData(cell->first, cell->second)) return std::nullopt;
    return static_cast<double>(At(cell->first, cell->second));
}

std::optional<std::string> Raster::Identify(const Point& p) const {
    const auto cell = CellOf(p);
    if (!cell || IsNoData(cell->first, cell->second)) return std::nullopt;
    const float v = At(cell->first, cell->second);
    if (m_integral) {
        const double r = std::nearbyint(static_cast<double>(v));
        if (std::fabs(r) < 9.0e18) return fmt::format("{}", static_cast<long long>(r));
        return fmt::format("{:.0f}", r);
    }
    return fmt::format("{}", v);  // shortest text that reads back as this float
}

}  // namespace host

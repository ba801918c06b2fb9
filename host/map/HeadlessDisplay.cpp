#include "host/map/HeadlessDisplay.h"

#include <algorithm>

#include "host/Errors.h"

namespace host {

namespace {
constexpr const char* kSource = "ScreenDisplay";
}

void HeadlessDisplay::StartDrawing(OleHandle, int16_t cacheId) {
    m_drawing = true;
    m_cacheId = cacheId;
}

void HeadlessDisplay::FinishDrawing() {
    if (!m_drawing) Raise(err::Fail, kSource, "FinishDrawing called without StartDrawing");
    m_drawing = false;
}

void HeadlessDisplay::DrawPoint(const Point& p) { Record(p, {m_transform.FromMapPoint(p)}); }

void HeadlessDisplay::DrawPolyline(const Polyline& line) {
    std::vector<DevicePoint> pixels;
    for (const auto& path : line.Parts()) {
        for (const auto& p : path) pixels.push_back(m_transform.FromMapPoint(p));
    }
    Record(line, std::move(pixels));
}

void HeadlessDisplay::DrawRaster(const Raster&) { Record(std::monostate{}, {}); }

void HeadlessDisplay::Record(Geometry shape, std::vector<DevicePoint> pixels) {
    if (!m_drawing) Raise(err::Fail, kSource, "Drawing outside StartDrawing and FinishDrawing");
    m_drawn.push_back({shape, m_symbol, m_cacheId});
    if (m_symbol.Rop != RasterOp::NotXOrPen) return;
    // Not-XOR: the same drawing at the same pixels cancels the one shown.
    auto same = std::find_if(m_overlay.begin(), m_overlay.end(), [&](const OverlayItem& o) {
        return o.Pixels == pixels && o.Symbol == m_symbol && o.Shape.index() == shape.index();
    });
    if (same != m_overlay.end()) {
        m_overlay.erase(same);
    } else {
        m_overlay.push_back({std::move(shape), std::move(pixels), m_symbol});
    }
}

bool HeadlessDisplay::MarkerShownAt(const Point& p) const {
    const DevicePoint at = m_transform.FromMapPoint(p);
    return std::any_of(m_overlay.begin(), m_overlay.end(), [&](const OverlayItem& o) {
        return o.Symbol.Kind == SymbolKind::Marker && o.Pixels.size() == 1 && o.Pixels[0] == at;
    });
}

void HeadlessDisplay::Invalidate(const Envelope* area, bool, int16_t) {
    m_invalidated.push_back(area ? std::optional<Envelope>(*area) : std::nullopt);
    m_pending = true;
}

void HeadlessDisplay::UpdateWindow() {
    if (!m_pending) return;
    m_pending = false;
    m_overlay.clear();  // the redraw paints over every not-XOR drawing
    NotifyRedrawn();
}

void HeadlessDisplay::ClearLog() {
    m_drawn.clear();
    m_invalidated.clear();
}

}  // namespace host

#pragma once
// A screen display without a screen: it keeps the transformation, records
// everything drawn, and keeps the overlay of not-XOR drawings the way a screen
// would show them: drawing the same thing at the same pixels again removes it.
// A redraw (Invalidate, then UpdateWindow) clears the overlay, as a real redraw
// paints over it.

#include <optional>
#include <vector>

#include "host/map/IScreenDisplay.h"

namespace host {

class HeadlessDisplay : public IScreenDisplay {
public:
    struct DrawRecord {
        Geometry Shape;  // a Point or a Polyline; empty for a raster
        host::Symbol Symbol;
        int16_t CacheId = kNoScreenCache;
    };
    // A not-XOR drawing currently on the screen.
    struct OverlayItem {
        Geometry Shape;                   // in map units, as drawn
        std::vector<DevicePoint> Pixels;  // where it lies on the device
        host::Symbol Symbol;
    };

    HeadlessDisplay() = default;

    [[nodiscard]] DisplayTransformation& Transformation() override { return m_transform; }
    [[nodiscard]] const DisplayTransformation& Transformation() const override { return m_transform; }
    [[nodiscard]] OleHandle hDC() const override { return 1; }

    // A second StartDrawing abandons the drawing left open (by a caller that
    // failed half-way); FinishDrawing without StartDrawing raises a host error.
    void StartDrawing(OleHandle hdc, int16_t cacheId) override;
    void FinishDrawing() override;
    void SetSymbol(const Symbol& symbol) override { m_symbol = symbol; }
    // Raise a host error outside StartDrawing/FinishDrawing.
    void DrawPoint(const Point& p) override;
    void DrawPolyline(const Polyline& line) override;
    void DrawRaster(const Raster& raster) override;

    void Invalidate(const Envelope* area, bool erase, int16_t cacheId) override;
    void UpdateWindow() override;
    [[nodiscard]] bool RedrawPending() const { return m_pending; }

    void SetCursor(const MouseCursor& cursor) override { m_cursor = cursor; }
    [[nodiscard]] MouseCursor Cursor() const override { return m_cursor; }

    // --- what a test looks at ----------------------------------------------
    [[nodiscard]] bool IsDrawing() const { return m_drawing; }
    [[nodiscard]] const std::vector<DrawRecord>& Drawn() const { return m_drawn; }
    [[nodiscard]] const std::vector<OverlayItem>& Overlay() const { return m_overlay; }
    // Whether a not-XOR marker is shown at the pixel of this map point.
    [[nodiscard]] bool MarkerShownAt(const Point& p) const;
    // Every redraw asked for: the area, or nothing for the whole display.
    [[nodiscard]] const std::vector<std::optional<Envelope>>& Invalidated() const { return m_invalidated; }
    void ClearLog();

private:
    void Record(Geometry shape, std::vector<DevicePoint> pixels);

    DisplayTransformation m_transform;
    bool m_drawing = false;
    bool m_pending = false;
    int16_t m_cacheId = kNoScreenCache;
    Symbol m_symbol;
    MouseCursor m_cursor;
    std::vector<DrawRecord> m_drawn;
    std::vector<OverlayItem> m_overlay;
    std::vector<std::optional<Envelope>> m_invalidated;
};

}  // namespace host

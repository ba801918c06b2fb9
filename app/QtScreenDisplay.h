#pragma once
// The screen display of the desktop map canvas. It keeps two images of the
// device: the map as last drawn, and the screen, which is that image plus
// whatever tools drew on it since. Tools draw straight onto the screen image
// between StartDrawing and FinishDrawing, not-XOR drawings with the raster
// operation itself, so drawing the same marker twice restores the pixels under
// it. A redraw asked for with Invalidate happens when UpdateWindow runs (the
// command host calls it after every event) or when the canvas next paints: it
// draws the map again over the invalid area and copies it to the screen,
// which removes every tool drawing, then tells the redraw listeners.

#include <QImage>
#include <QPainter>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "host/map/IScreenDisplay.h"

namespace app {

class QtScreenDisplay final : public host::IScreenDisplay {
public:
    // Draws the map's visible layers within an area (map units) onto a display.
    using MapDrawer = std::function<void(host::IScreenDisplay&, const host::Envelope&)>;

    QtScreenDisplay();
    ~QtScreenDisplay() override;

    // --- wiring ----------------------------------------------------------------
    void SetMapDrawer(MapDrawer drawer) { m_drawer = std::move(drawer); }
    // Asked whenever the screen image changed and the widget should repaint.
    void SetRepaintRequest(std::function<void()> request) { m_repaint = std::move(request); }
    // Told of every cursor change.
    void SetCursorHandler(std::function<void(const host::MouseCursor&)> handler) {
        m_cursorHandler = std::move(handler);
    }
    // The device size in pixels; the whole display is redrawn.
    void Resize(int width, int height);
    [[nodiscard]] int Width() const { return m_screen.width(); }
    [[nodiscard]] int Height() const { return m_screen.height(); }
    // The screen as it shows now (a pending redraw not yet done).
    [[nodiscard]] const QImage& Screen() const { return m_screen; }
    [[nodiscard]] bool RedrawPending() const { return m_pending; }
    // The colour the map is drawn on.
    static constexpr QRgb kBackground = qRgb(255, 255, 255);

    // Draws the map at once into an image of its own, through this display's
    // symbol code but without touching the screen (for export and --render).
    [[nodiscard]] QImage RenderMap(int width, int height, const host::Envelope& extent);

    // The colour of a raster cell at t between its lowest (0) and highest (1)
    // value, before the hill shade: green, yellow-brown, light grey.
    [[nodiscard]] static QColor RasterTint(double t);
    // A marker symbol drawn into the box (the map, the legend, the layers panel).
    static void PaintMarker(QPainter& painter, const QRectF& box, const host::Symbol& symbol);
    // The lowest and highest value of the raster as the display tints it;
    // nothing when it holds no value.
    [[nodiscard]] std::optional<std::pair<double, double>> ValueRange(const host::Raster& raster);

    // --- host::IScreenDisplay ---------------------------------------------------
    [[nodiscard]] host::DisplayTransformation& Transformation() override { return *m_transform; }
    [[nodiscard]] const host::DisplayTransformation& Transformation() const override { return *m_transform; }
    [[nodiscard]] host::OleHandle hDC() const override { return 1; }
    // A second StartDrawing abandons the drawing left open; drawing outside
    // StartDrawing and FinishDrawing raises a host error, as on any display.
    void StartDrawing(host::OleHandle hdc, int16_t cacheId) override;
    void FinishDrawing() override;
    void SetSymbol(const host::Symbol& symbol) override { m_symbol = symbol; }
    void DrawPoint(const host::Point& p) override;
    void DrawPolyline(const host::Polyline& line) override;
    void DrawRaster(const host::Raster& raster) override;
    void Invalidate(const host::Envelope* area, bool erase, int16_t cacheId) override;
    void UpdateWindow() override;
    void SetCursor(const host::MouseCursor& cursor) override;
    [[nodiscard]] host::MouseCursor Cursor() const override { return m_cursor; }

private:
    struct ShadeEntry {
        const void* Data = nullptr;
        int Cols = 0, Rows = 0;
        float Probe = 0.0f;
        QImage Image;
        double Lo = 0.0, Hi = 0.0;  // Lo > Hi: no value
    };
    [[nodiscard]] QImage& TargetImage();
    void Redraw();
    void DrawMapInto(QImage& image, const std::optional<QRect>& clip, const host::Envelope& area);
    void RequireDrawing() const;
    [[nodiscard]] double PointsToPixels(double points) const { return points * 96.0 / 72.0; }
    [[nodiscard]] const QImage& ShadedRelief(const host::Raster& raster);
    void RequestRepaint() {
        if (m_repaint) m_repaint();
    }

    host::DisplayTransformation m_ownTransform;
    host::DisplayTransformation* m_transform = &m_ownTransform;
    QImage m_map;     // the map as last drawn
    QImage m_screen;  // what the device shows: the map and the tools' drawings
    QImage* m_renderTarget = nullptr;  // while the map itself is being drawn
    std::optional<QPainter> m_painter;
    std::optional<QRect> m_clip;
    host::Symbol m_symbol;
    host::MouseCursor m_cursor;
    bool m_pending = false;
    std::optional<host::Envelope> m_dirty;  // none with m_pending: everything
    bool m_dirtyAll = false;
    MapDrawer m_drawer;
    std::function<void()> m_repaint;
    std::function<void(const host::MouseCursor&)> m_cursorHandler;
    std::map<const host::Raster*, ShadeEntry> m_shades;
};

}  // namespace app

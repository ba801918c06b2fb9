#pragma once
// The map canvas: shows the screen display's image and forwards the mouse
// and keyboard to the command host in device coordinates (the active tool
// does the rest). The wheel zooms about the mouse position. Over the map it
// paints the highlight of the identified feature, the legend, the scale bar
// and the north arrow.

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/Legend.h"
#include "app/MapDecorations.h"
#include "host/geometry/Geometry.h"

namespace host {
class CommandHost;
class Map;
}  // namespace host

namespace app {

class QtScreenDisplay;

// The host's key code (the virtual key of the classic desktop) of a Qt key;
// 0 for a key without one.
[[nodiscard]] int HostKeyCode(int qtKey);
// The host's shift mask of Qt keyboard modifiers.
[[nodiscard]] int HostShift(Qt::KeyboardModifiers modifiers);

class MapCanvas final : public QWidget {
    Q_OBJECT

public:
    MapCanvas(std::shared_ptr<QtScreenDisplay> display, QWidget* parent = nullptr);
    ~MapCanvas() override;

    void SetCommandHost(host::CommandHost* commands) { m_commands = commands; }
    void SetMap(std::shared_ptr<host::Map> map) { m_map = std::move(map); }
    [[nodiscard]] const std::shared_ptr<QtScreenDisplay>& Display() const { return m_display; }

    // Shifts the shown image while the map is dragged (0, 0: none).
    void SetPanOffset(QPoint offset);
    void SetLegend(Legend legend);
    [[nodiscard]] const Legend& GetLegend() const { return m_legend; }
    void SetDecorations(DecorationOptions options);
    [[nodiscard]] const DecorationOptions& Decorations() const { return m_decorations; }
    // Shapes drawn over the map in the highlight colour (the identified
    // feature); none: no highlight.
    void SetHighlight(std::vector<host::Geometry> shapes);
    [[nodiscard]] const std::vector<host::Geometry>& Highlight() const { return m_highlight; }
    static constexpr QRgb kHighlightColor = qRgb(255, 0, 170);
    // The legend, scale bar and north arrow as the canvas shows them, over a
    // map drawn into the area at the resolution (map units per pixel).
    void PaintDecorationsOver(QPainter& painter, const QRect& area, double unitsPerPixel) const;

    // Zooms by the factor (2: in) keeping the map point under the pixel in place.
    void ZoomAbout(QPoint pixel, double factor);
    void ZoomToFullExtent();
    // What the canvas shows now: the screen image (a pending redraw done first)
    // with the highlight, the legend, the scale bar and the north arrow.
    [[nodiscard]] QImage Snapshot();

signals:
    // After every mouse, key or wheel event handled (the main window refreshes
    // its command states).
    void EventHandled();
    void MapPositionChanged(double x, double y);
    // A right click that the active tool did not take.
    void ContextMenuWanted(QPoint globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    template <class F>
    void Forward(F&& f);
    void ProcessPendingRedraw();
    void PaintOverlays(QPainter& painter, QPoint offset, const QRect& area) const;

    std::shared_ptr<QtScreenDisplay> m_display;
    host::CommandHost* m_commands = nullptr;
    std::shared_ptr<host::Map> m_map;
    QPoint m_panOffset;
    Legend m_legend;
    DecorationOptions m_decorations;
    std::vector<host::Geometry> m_highlight;
    bool m_inRedraw = false;
};

}  // namespace app

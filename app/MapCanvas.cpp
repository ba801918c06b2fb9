#include "app/MapCanvas.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWheelEvent>
#include <cmath>
#include <exception>

#include "app/QtScreenDisplay.h"
#include "host/framework/CommandHost.h"
#include "host/framework/ITool.h"
#include "host/framework/WindowSystem.h"
#include "host/map/Map.h"

namespace app {

namespace {

int HostButton(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return host::kLeftButton;
        case Qt::RightButton:
            return host::kRightButton;
        case Qt::MiddleButton:
            return host::kMiddleButton;
        default:
            return 0;
    }
}

int HostButtons(Qt::MouseButtons b) {
    int mask = 0;
    if (b & Qt::LeftButton) mask |= host::kLeftButton;
    if (b & Qt::RightButton) mask |= host::kRightButton;
    if (b & Qt::MiddleButton) mask |= host::kMiddleButton;
    return mask;
}

void ReportError(const std::exception& e) {
    host::MsgBox(e.what(), host::MsgButtons::OK, host::MsgIcon::Critical);
}

}  // namespace

int HostShift(Qt::KeyboardModifiers modifiers) {
    int mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= host::kShiftKey;
    if (modifiers & Qt::ControlModifier) mask |= host::kCtrlKey;
    if (modifiers & Qt::AltModifier) mask |= host::kAltKey;
    return mask;
}

int HostKeyCode(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 112 + (key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Tab:
            return 9;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 13;
        case Qt::Key_Shift:
            return 16;
        case Qt::Key_Control:
            return 17;
        case Qt::Key_Alt:
            return 18;
        case Qt::Key_Escape:
            return 27;
        case Qt::Key_Space:
            return 32;
        case Qt::Key_PageUp:
            return 33;
        case Qt::Key_PageDown:
            return 34;
        case Qt::Key_End:
            return 35;
        case Qt::Key_Home:
            return 36;
        case Qt::Key_Left:
            return 37;
        case Qt::Key_Up:
            return 38;
        case Qt::Key_Right:
            return 39;
        case Qt::Key_Down:
            return 40;
        case Qt::Key_Insert:
            return 45;
        case Qt::Key_Delete:
            return 46;
        default:
            return 0;
    }
}

MapCanvas::MapCanvas(std::shared_ptr<QtScreenDisplay> display, QWidget* parent)
    : QWidget(parent), m_display(std::move(display)) {
    setObjectName("MapCanvas");
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setMinimumSize(200, 150);
    m_display->SetRepaintRequest([this] { update(); });
}

MapCanvas::~MapCanvas() { m_display->SetRepaintRequest(nullptr); }

void MapCanvas::SetPanOffset(QPoint offset) {
    m_panOffset = offset;
    update();
}

void MapCanvas::SetLegend(Legend legend) {
    m_legend = std::move(legend);
    update();
}

void MapCanvas::SetDecorations(DecorationOptions options) {
    m_decorations = options;
    update();
}

void MapCanvas::SetHighlight(std::vector<host::Geometry> shapes) {
    m_highlight = std::move(shapes);
    update();
}

void MapCanvas::PaintDecorationsOver(QPainter& painter, const QRect& area, double unitsPerPixel) const {
    const host::Units units = m_map ? m_map->MapUnits() : host::Units::Unknown;
    PaintDecorations(painter, area, unitsPerPixel, units, m_legend, m_decorations);
}

void MapCanvas::PaintOverlays(QPainter& painter, QPoint offset, const QRect& area) const {
    const host::DisplayTransformation& t = m_display->Transformation();
    if (!m_highlight.empty()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.translate(offset);
        const QColor colour(kHighlightColor);
        const auto device = [&](const host::Point& p) {
            const host::DevicePoint d = t.FromMapPoint(p);
            return QPointF(d.X, d.Y);
        };
        const auto ring = [&](const host::Point& p) {
            painter.setPen(QPen(Qt::white, 5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(device(p), 11, 11);
            painter.setPen(QPen(colour, 3));
            painter.drawEllipse(device(p), 11, 11);
        };
        for (const host::Geometry& g : m_highlight) {
            if (const auto* line = std::get_if<host::Polyline>(&g)) {
                QPainterPath path;
                for (const host::Path& part : line->Parts()) {
                    if (part.empty()) continue;
                    path.moveTo(device(part.front()));
                    for (size_t i = 1; i < part.size(); ++i) path.lineTo(device(part[i]));
                }
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                painter.drawPath(path);
                painter.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                painter.drawPath(path);
            } else if (const auto* p = std::get_if<host::Point>(&g)) {
                ring(*p);
            } else if (const auto* mp = std::get_if<host::Multipoint>(&g)) {
                for (const host::Point& q : mp->Points()) ring(q);
            }
        }
        painter.restore();
    }
    PaintDecorationsOver(painter, area, t.Resolution());
}

void MapCanvas::ProcessPendingRedraw() {
    if (m_inRedraw || !m_display->RedrawPending()) return;
    m_inRedraw = true;
    try {
        m_display->UpdateWindow();
    } catch (const std::exception& e) {
        m_inRedraw = false;
        ReportError(e);
        return;
    }
    m_inRedraw = false;
}

void MapCanvas::paintEvent(QPaintEvent*) {
    ProcessPendingRedraw();
    QPainter painter(this);
    const QImage& screen = m_display->Screen();
    if (!m_panOffset.isNull()) painter.fillRect(rect(), QColor(QtScreenDisplay::kBackground));
    painter.drawImage(m_panOffset, screen);
    PaintOverlays(painter, m_panOffset, rect());
}

QImage MapCanvas::Snapshot() {
    ProcessPendingRedraw();
    QImage image = m_display->Screen().copy();
    QPainter painter(&image);
    PaintOverlays(painter, QPoint(), image.rect());
    return image;
}

void MapCanvas::resizeEvent(QResizeEvent* event) {
    m_display->Resize(event->size().width(), event->size().height());
    QWidget::resizeEvent(event);
}

template <class F>
void MapCanvas::Forward(F&& f) {
    if (m_commands) {
        try {
            f(*m_commands);
        } catch (const std::exception& e) {
            ReportError(e);
        }
    }
    emit EventHandled();
}

void MapCanvas::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    const int button = HostButton(event->button());
    const int shift = HostShift(event->modifiers());
    Forward([&](host::CommandHost& c) { c.MouseDown(button, shift, p.x(), p.y()); });
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    const host::Point m = m_display->Transformation().ToMapPoint(p.x(), p.y());
    emit MapPositionChanged(m.X, m.Y);
    const int buttons = HostButtons(event->buttons());
    const int shift = HostShift(event->modifiers());
    Forward([&](host::CommandHost& c) { c.MouseMove(buttons, shift, p.x(), p.y()); });
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    const int button = HostButton(event->button());
    const int shift = HostShift(event->modifiers());
    Forward([&](host::CommandHost& c) { c.MouseUp(button, shift, p.x(), p.y()); });
}

void MapCanvas::mouseDoubleClickEvent(QMouseEvent*) {
    // Qt reports the second press as the double click: the tool hears of the
    // double click only, so that one gesture is not taken for two clicks.
    Forward([](host::CommandHost& c) { c.DblClick(); });
}

void MapCanvas::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0.0) return;
    ZoomAbout(event->position().toPoint(), std::pow(1.25, steps));
    event->accept();
}

void MapCanvas::ZoomAbout(QPoint pixel, double factor) {
    if (!m_map || factor <= 0.0) return;
    host::DisplayTransformation& t = m_display->Transformation();
    const host::Point at = t.ToMapPoint(pixel.x(), pixel.y());
    const double res = t.Resolution() / factor;
    const double w = t.DeviceWidth() * res;
    const double h = t.DeviceHeight() * res;
    const double xmin = at.X - pixel.x() * res;
    const double ymax = at.Y + pixel.y() * res;
    m_map->SetExtent(host::Envelope(xmin, ymax - h, xmin + w, ymax));
    m_map->Refresh();
    Forward([this](host::CommandHost&) { m_display->UpdateWindow(); });
}

void MapCanvas::ZoomToFullExtent() {
    if (!m_map) return;
    host::Envelope full = m_map->FullExtent();
    if (full.IsEmpty()) return;
    full.Expand(1.04, 1.04, true);
    m_map->SetExtent(full);
    m_map->Refresh();
    Forward([this](host::CommandHost&) { m_display->UpdateWindow(); });
}

void MapCanvas::keyPressEvent(QKeyEvent* event) {
    const int code = HostKeyCode(event->key());
    if (code == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int shift = HostShift(event->modifiers());
    Forward([&](host::CommandHost& c) { c.KeyDown(code, shift); });
}

void MapCanvas::keyReleaseEvent(QKeyEvent* event) {
    const int code = HostKeyCode(event->key());
    if (code == 0 || event->isAutoRepeat()) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    const int shift = HostShift(event->modifiers());
    Forward([&](host::CommandHost& c) { c.KeyUp(code, shift); });
}

void MapCanvas::contextMenuEvent(QContextMenuEvent* event) {
    bool handled = false;
    const QPoint p = event->pos();
    Forward([&](host::CommandHost& c) { handled = c.ContextMenu(p.x(), p.y()); });
    if (!handled) emit ContextMenuWanted(event->globalPos());
}

}  // namespace app

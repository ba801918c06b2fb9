#include "app/QtScreenDisplay.h"

#include <QPainterPath>
#include <QPolygon>
#include <algorithm>
#include <cmath>

#include "host/Errors.h"
#include "host/data/Raster.h"

namespace app {

namespace {

constexpr const char* kSource = "ScreenDisplay";
// Pixels added around an invalid area: markers and wide lines reach beyond
// the shapes they belong to.
constexpr int kDirtyMarginPixels = 2;

QColor ToQColor(const host::RgbColor& c) { return QColor(c.Red, c.Green, c.Blue); }

QPoint ToDevice(const host::DisplayTransformation& t, const host::Point& p) {
    const host::DevicePoint d = t.FromMapPoint(p);
    return {d.X, d.Y};
}

}  // namespace

QColor QtScreenDisplay::RasterTint(double t) {
    struct Stop {
        double at;
        int r, g, b;
    };
    static constexpr Stop stops[] = {
        {0.0, 84, 140, 76}, {0.35, 170, 180, 100}, {0.7, 176, 140, 96}, {1.0, 236, 232, 226}};
    t = std::clamp(t, 0.0, 1.0);
    for (size_t i = 1; i < std::size(stops); ++i) {
        if (t <= stops[i].at) {
            const Stop& a = stops[i - 1];
            const Stop& b = stops[i];
            const double f = (t - a.at) / (b.at - a.at);
            return QColor(static_cast<int>(a.r + f * (b.r - a.r)), static_cast<int>(a.g + f * (b.g - a.g)),
                          static_cast<int>(a.b + f * (b.b - a.b)));
        }
    }
    return QColor(stops[3].r, stops[3].g, stops[3].b);
}

QtScreenDisplay::QtScreenDisplay() {
    m_map = QImage(m_transform->DeviceWidth(), m_transform->DeviceHeight(), QImage::Format_RGB32);
    m_map.fill(kBackground);
    m_screen = m_map;
}

QtScreenDisplay::~QtScreenDisplay() {
    if (m_painter) m_painter->end();
}

void QtScreenDisplay::Resize(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (m_painter) {
        m_painter->end();
        m_painter.reset();
    }
    m_ownTransform.SetDeviceFrame(width, height);
    m_map = QImage(width, height, QImage::Format_RGB32);
    m_map.fill(kBackground);
    m_screen = m_map;
    Invalidate(nullptr, true, host::kAllScreenCaches);
}

QImage& QtScreenDisplay::TargetImage() { return m_renderTarget ? *m_renderTarget : m_screen; }

void QtScreenDisplay::StartDrawing(host::OleHandle, int16_t) {
    if (m_painter) m_painter->end();  // a drawing left open is abandoned
    m_painter.emplace(&TargetImage());
    m_painter->setRenderHint(QPainter::Antialiasing, false);
    if (m_renderTarget && m_clip) m_painter->setClipRect(*m_clip);
}

void QtScreenDisplay::FinishDrawing() {
    if (!m_painter) host::Raise(host::err::Fail, kSource, "FinishDrawing called without StartDrawing");
    m_painter->end();
    m_painter.reset();
    if (!m_renderTarget) RequestRepaint();
}

void QtScreenDisplay::RequireDrawing() const {
    if (!m_painter) host::Raise(host::err::Fail, kSource, "Drawing outside StartDrawing and FinishDrawing");
}

void QtScreenDisplay::DrawPoint(const host::Point& p) {
    RequireDrawing();
    QPainter& painter = *m_painter;
    const QPoint at = ToDevice(*m_transform, p);
    const int d = std::max(2, static_cast<int>(std::lround(PointsToPixels(m_symbol.Size))));
    const QRect box(at.x() - d / 2, at.y() - d / 2, d, d);
    painter.save();
    if (m_symbol.Rop == host::RasterOp::NotXOrPen) {
        // Fill only: a pen over the fill would touch its pixels twice.
        painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ToQColor(m_symbol.Color));
        painter.drawEllipse(box);
    } else {
        painter.setRenderHint(QPainter::Antialiasing, true);
        PaintMarker(painter, QRectF(box), m_symbol);
    }
    painter.restore();
}

void QtScreenDisplay::PaintMarker(QPainter& painter, const QRectF& box, const host::Symbol& symbol) {
    const QColor fill = ToQColor(symbol.Color);
    switch (symbol.Style) {
        case host::MarkerStyle::Square:
            painter.setPen(QPen(fill.darker(170), 1.0));
            painter.setBrush(fill);
            painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            break;
        case host::MarkerStyle::Cross: {
            // An X on a white halo, so that it reads over any background.
            const double w = std::max(1.5, box.width() / 5.0);
            const QRectF in = box.adjusted(w / 2, w / 2, -w / 2, -w / 2);
            for (const auto& [colour, width] : {std::pair{QColor(Qt::white), w + 2.0}, std::pair{fill, w}}) {
                painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
                painter.drawLine(in.topLeft(), in.bottomRight());
                painter.drawLine(in.topRight(), in.bottomLeft());
            }
            break;
        }
        case host::MarkerStyle::Circle:
            painter.setPen(QPen(fill.darker(170), 1.0));
            painter.setBrush(fill);
            painter.drawEllipse(box);
            break;
    }
}

void QtScreenDisplay::DrawPolyline(const host::Polyline& line) {
    RequireDrawing();
    QPainter& painter = *m_painter;
    painter.save();
    const bool xorPen = m_symbol.Rop == host::RasterOp::NotXOrPen;
    const double width = std::max(1.0, PointsToPixels(m_symbol.Width));
    QPen pen(ToQColor(m_symbol.Color), xorPen ? std::round(width) : width, Qt::SolidLine, Qt::RoundCap,
             Qt::RoundJoin);
    if (xorPen) {
        painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    } else {
        painter.setRenderHint(QPainter::Antialiasing, true);
    }
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    for (const host::Path& part : line.Parts()) {
        if (part.empty()) continue;
        path.moveTo(ToDevice(*m_transform, part.front()));
        for (size_t i = 1; i < part.size(); ++i) path.lineTo(ToDevice(*m_transform, part[i]));
        if (part.size() == 1) path.lineTo(ToDevice(*m_transform, part.front()));
    }
    painter.drawPath(path);

    // Arrow markers along the whole line, pointing along it.
    if (!m_symbol.Arrows.empty() && !line.IsEmpty()) {
        const double length = line.Length();
        for (const host::ArrowMarker& arrow : m_symbol.Arrows) {
            const double along = std::clamp(arrow.Position, 0.0, 1.0) * length;
            double walked = 0.0;
            bool drawn = false;
            for (const host::Path& part : line.Parts()) {
                for (size_t i = 1; i < part.size() && !drawn; ++i) {
                    const double seg = std::hypot(part[i].X - part[i - 1].X, part[i].Y - part[i - 1].Y);
                    if (seg <= 0.0 || walked + seg < along - 1e-12) {
                        walked += seg;
                        continue;
                    }
                    const double f = std::clamp((along - walked) / seg, 0.0, 1.0);
                    const host::Point tip{part[i - 1].X + f * (part[i].X - part[i - 1].X),
                                          part[i - 1].Y + f * (part[i].Y - part[i - 1].Y)};
                    const QPointF t = ToDevice(*m_transform, tip);
                    const QPointF from = ToDevice(*m_transform, part[i - 1]);
                    const QPointF to = ToDevice(*m_transform, part[i]);
                    double dx = to.x() - from.x(), dy = to.y() - from.y();
                    const double n = std::hypot(dx, dy);
                    if (n <= 0.0) break;
                    dx /= n;
                    dy /= n;
                    const double s = PointsToPixels(arrow.Size);
                    const QPointF base(t.x() - dx * s, t.y() - dy * s);
                    const QPointF left(base.x() - dy * s * 0.45, base.y() + dx * s * 0.45);
                    const QPointF right(base.x() + dy * s * 0.45, base.y() - dx * s * 0.45);
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(ToQColor(arrow.Color));
                    const QPointF triangle[3] = {t, left, right};
                    painter.drawPolygon(triangle, 3);
                    painter.setPen(pen);
                    painter.setBrush(Qt::NoBrush);
                    drawn = true;
                }
                if (drawn) break;
            }
        }
    }
    painter.restore();
}

const QImage& QtScreenDisplay::ShadedRelief(const host::Raster& raster) {
    const std::vector<float>& data = raster.Data();
    const float probe = data.empty() ? 0.0f : data[data.size() / 2] + data.front() + data.back();
    ShadeEntry& entry = m_shades[&raster];
    if (entry.Data == data.data() && entry.Cols == raster.Cols() && entry.Rows == raster.Rows() &&
        (entry.Probe == probe || (std::isnan(entry.Probe) && std::isnan(probe))) && !entry.Image.isNull()) {
        return entry.Image;
    }
    const int cols = raster.Cols(), rows = raster.Rows();
    double lo = INFINITY, hi = -INFINITY;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (raster.IsNoData(c, r)) continue;
            const double v = raster.At(c, r);
            if (!std::isfinite(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    QImage image(std::max(cols, 1), std::max(rows, 1), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const double range = hi > lo ? hi - lo : 1.0;
    // Light from the north-west, 45 degrees above the horizon.
    const double zenith = (90.0 - 45.0) * M_PI / 180.0;
    const double azimuth = (360.0 - 315.0 + 90.0) * M_PI / 180.0;
    const double cell = raster.CellSize() > 0 ? raster.CellSize() : 1.0;
    auto at = [&](int c, int r, double fallback) {
        c = std::clamp(c, 0, cols - 1);
        r = std::clamp(r, 0, rows - 1);
        if (raster.IsNoData(c, r)) return fallback;
        const double v = raster.At(c, r);
        return std::isfinite(v) ? v : fallback;
    };
    // Exaggerate relief on gentle terrain so that it shows at all.
    const double zFactor = std::clamp(cell * std::max(cols, rows) / (range * 8.0), 1.0, 50.0);
    for (int r = 0; r < rows; ++r) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
        for (int c = 0; c < cols; ++c) {
            if (raster.IsNoData(c, r) || !std::isfinite(raster.At(c, r))) continue;
            const double z = raster.At(c, r);
            const double a = at(c - 1, r - 1, z), b = at(c, r - 1, z), cc = at(c + 1, r - 1, z);
            const double d = at(c - 1, r, z), f = at(c + 1, r, z);
            const double g = at(c - 1, r + 1, z), h = at(c, r + 1, z), i = at(c + 1, r + 1, z);
            const double dzdx = ((cc + 2 * f + i) - (a + 2 * d + g)) / (8.0 * cell) * zFactor;
            const double dzdy = ((g + 2 * h + i) - (a + 2 * b + cc)) / (8.0 * cell) * zFactor;
            const double slope = std::atan(std::hypot(dzdx, dzdy));
            double aspect = 0.0;
            if (dzdx != 0.0) {
                aspect = std::atan2(dzdy, -dzdx);
                if (aspect < 0) aspect += 2 * M_PI;
            } else {
                aspect = dzdy > 0 ? M_PI / 2 : (dzdy < 0 ? 3 * M_PI / 2 : 0.0);
            }
            double shade = std::cos(zenith) * std::cos(slope) +
                           std::sin(zenith) * std::sin(slope) * std::cos(azimuth - aspect);
            shade = std::clamp(shade, 0.0, 1.0);
            const QColor tint = RasterTint((z - lo) / range);
            const double k = 0.35 + 0.75 * shade;
            line[c] = qRgba(std::clamp(static_cast<int>(tint.red() * k), 0, 255),
                            std::clamp(static_cast<int>(tint.green() * k), 0, 255),
                            std::clamp(static_cast<int>(tint.blue() * k), 0, 255), 255);
        }
    }
    entry = {data.data(), cols, rows, probe, std::move(image), lo, hi};
    return entry.Image;
}

std::optional<std::pair<double, double>> QtScreenDisplay::ValueRange(const host::Raster& raster) {
    (void)ShadedRelief(raster);
    const ShadeEntry& entry = m_shades.at(&raster);
    if (!(entry.Lo <= entry.Hi)) return std::nullopt;
    return std::make_pair(entry.Lo, entry.Hi);
}

void QtScreenDisplay::DrawRaster(const host::Raster& raster) {
    RequireDrawing();
    const host::Envelope ext = raster.Extent();
    if (ext.IsEmpty()) return;
    const QImage& image = ShadedRelief(raster);
    const host::DisplayTransformation& t = *m_transform;
    const double res = t.Resolution();
    const host::Envelope& fitted = t.FittedBounds();
    const QRectF target((ext.XMin() - fitted.XMin()) / res, (fitted.YMax() - ext.YMax()) / res, ext.Width() / res,
                        ext.Height() / res);
    m_painter->save();
    m_painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    m_painter->drawImage(target, image);
    m_painter->restore();
}

void QtScreenDisplay::Invalidate(const host::Envelope* area, bool, int16_t) {
    if (!area || area->IsEmpty()) {
        m_dirtyAll = true;
    } else if (!m_dirtyAll) {
        if (m_dirty) {
            m_dirty->Include(*area);
        } else {
            m_dirty = *area;
        }
    }
    m_pending = true;
    RequestRepaint();
}

void QtScreenDisplay::UpdateWindow() {
    if (!m_pending) return;
    Redraw();
}

void QtScreenDisplay::DrawMapInto(QImage& image, const std::optional<QRect>& clip, const host::Envelope& area) {
    {
        QPainter p(&image);
        if (clip) p.setClipRect(*clip);
        p.fillRect(clip ? *clip : image.rect(), QColor(kBackground));
    }
    if (!m_drawer) return;
    QImage* previousTarget = m_renderTarget;
    const std::optional<QRect> previousClip = m_clip;
    if (m_painter) {  // a tool's drawing left open: abandoned, as a redraw would
        m_painter->end();
        m_painter.reset();
    }
    m_renderTarget = &image;
    m_clip = clip;
    try {
        m_drawer(*this, area);
    } catch (...) {
        if (m_painter) {
            m_painter->end();
            m_painter.reset();
        }
        m_renderTarget = previousTarget;
        m_clip = previousClip;
        throw;
    }
    m_renderTarget = previousTarget;
    m_clip = previousClip;
}

void QtScreenDisplay::Redraw() {
    const bool all = m_dirtyAll || !m_dirty;
    const host::Envelope fitted = m_transform->FittedBounds();
    std::optional<QRect> clip;
    host::Envelope area = fitted;
    if (!all) {
        const QPoint a = ToDevice(*m_transform, {m_dirty->XMin(), m_dirty->YMax()});
        const QPoint b = ToDevice(*m_transform, {m_dirty->XMax(), m_dirty->YMin()});
        clip = QRect(a, b).normalized().adjusted(-kDirtyMarginPixels, -kDirtyMarginPixels, kDirtyMarginPixels,
                                                 kDirtyMarginPixels);
        area = *m_dirty;
        const double m = kDirtyMarginPixels * m_transform->Resolution();
        area.Expand(m, m, false);
    }
    m_pending = false;
    m_dirty.reset();
    m_dirtyAll = false;
    try {
        DrawMapInto(m_map, clip, area);
    } catch (...) {
        m_screen = m_map;
        RequestRepaint();
        throw;
    }
    m_screen = m_map;  // the redraw paints over every tool drawing
    NotifyRedrawn();
    RequestRepaint();
}

QImage QtScreenDisplay::RenderMap(int width, int height, const host::Envelope& extent) {
    host::DisplayTransformation transform;
    transform.SetDeviceFrame(width, height);
    transform.SetVisibleBounds(extent);
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    host::DisplayTransformation* previous = m_transform;
    m_transform = &transform;
    try {
        DrawMapInto(image, std::nullopt, transform.FittedBounds());
    } catch (...) {
        m_transform = previous;
        throw;
    }
    m_transform = previous;
    return image;
}

void QtScreenDisplay::SetCursor(const host::MouseCursor& cursor) {
    m_cursor = cursor;
    if (m_cursorHandler) m_cursorHandler(cursor);
}

}  // namespace app

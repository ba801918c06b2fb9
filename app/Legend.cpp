#include "app/Legend.h"

#include <fmt/format.h>

#include <QLinearGradient>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "app/QtScreenDisplay.h"
#include "app/SedRenderer.h"
#include "host/map/FeatureLayer.h"
#include "host/map/GroupLayer.h"
#include "host/map/Map.h"
#include "host/map/RasterLayer.h"

namespace app {

namespace {

constexpr double kPixelsPerPoint = 96.0 / 72.0;

QString Q(const std::string& s) { return QString::fromStdString(s); }
QColor ToQColor(const host::RgbColor& c) { return QColor(c.Red, c.Green, c.Blue); }

std::vector<LegendEntry> EntriesOf(const host::IFeatureRenderer& renderer) {
    std::vector<LegendEntry> entries;
    if (const auto* simple = dynamic_cast<const host::SimpleRenderer*>(&renderer)) {
        entries.push_back({LegendEntry::Swatch::Symbol, simple->GetSymbol(), ""});
    } else if (const auto* sed = dynamic_cast<const SedRenderer*>(&renderer)) {
        for (const SedRenderer::Class& c : sed->Classes())
            entries.push_back(
                {LegendEntry::Swatch::Symbol, c.Symbol, fmt::format("{}  ({})", c.Bin.label, c.Count)});
        if (sed->Sediment().OffNetwork > 0)
            entries.push_back({LegendEntry::Swatch::Symbol, sed->OffNetworkSymbol(),
                               fmt::format("not on the network, KTVID 0  ({})", sed->Sediment().OffNetwork)});
    } else if (const auto* unique = dynamic_cast<const host::UniqueValueRenderer*>(&renderer)) {
        for (const auto& e : unique->Entries())
            entries.push_back({LegendEntry::Swatch::Symbol, e.Symbol, e.Label.empty() ? e.Value : e.Label});
        entries.push_back({LegendEntry::Swatch::Symbol, unique->DefaultSymbol(), "other values"});
    }
    return entries;
}

std::string TitleOf(const host::IFeatureRenderer& renderer) {
    if (const auto* sed = dynamic_cast<const SedRenderer*>(&renderer))
        return fmt::format("{} ({}), {}", sed->Field(), kSedimentUnit,
                           SedRenderer::MethodName(sed->Method()));
    if (const auto* unique = dynamic_cast<const host::UniqueValueRenderer*>(&renderer))
        return unique->Field();
    return "";
}

void Collect(const host::LayerPtr& layer, int depth, bool visible, const RasterRange& range, Legend& legend) {
    if (!layer) return;
    LegendGroup group;
    group.Layer = layer.get();
    group.Name = layer->Name();
    group.Visible = visible && layer->Visible();
    group.Depth = depth;
    if (const auto* fl = dynamic_cast<const host::IFeatureLayer*>(layer.get())) {
        if (const auto renderer = fl->Renderer()) {
            group.Entries = EntriesOf(*renderer);
            group.Title = TitleOf(*renderer);
        }
    } else if (const auto* rl = dynamic_cast<const host::IRasterLayer*>(layer.get())) {
        LegendEntry ramp;
        ramp.Kind = LegendEntry::Swatch::RasterRamp;
        if (rl->Raster() && range) {
            if (const auto r = range(*rl->Raster())) ramp.Label = RangeLabel(r->first, r->second);
        }
        if (ramp.Label.empty()) ramp.Label = "no values";
        group.Entries.push_back(std::move(ramp));
    }
    legend.Groups.push_back(std::move(group));
    if (const auto* g = dynamic_cast<const host::GroupLayer*>(layer.get())) {
        const bool shown = visible && layer->Visible();
        for (int i = 0; i < g->Count(); ++i) Collect(g->Layer(i), depth + 1, shown, range, legend);
    }
}

// One line of the legend box.
struct Row {
    const LegendEntry* Entry = nullptr;  // none: a heading
    QString Text;
    int Indent = 0;
    bool Bold = false;
};

std::vector<Row> RowsOf(const Legend& legend) {
    std::vector<Row> rows;
    for (const LegendGroup& g : legend.Groups) {
        if (!g.Visible || g.Entries.empty()) continue;
        const int indent = 10 * g.Depth;
        if (g.Entries.size() == 1 && g.Entries.front().Label.empty()) {
            rows.push_back({&g.Entries.front(), Q(g.Name), indent, false});
            continue;
        }
        rows.push_back({nullptr, Q(g.Title.empty() ? g.Name : g.Name + ": " + g.Title), indent, true});
        for (const LegendEntry& e : g.Entries) rows.push_back({&e, Q(e.Label), indent + 10, false});
    }
    return rows;
}

}  // namespace

bool Legend::Empty() const {
    return std::none_of(Groups.begin(), Groups.end(),
                        [](const LegendGroup& g) { return g.Visible && !g.Entries.empty(); });
}

const LegendGroup* Legend::Find(const host::ILayer* layer) const {
    for (const LegendGroup& g : Groups) {
        if (g.Layer == layer) return &g;
    }
    return nullptr;
}

Legend BuildLegend(const host::IMap& map, const RasterRange& range) {
    Legend legend;
    for (int i = 0; i < map.LayerCount(); ++i) Collect(map.Layer(i), 0, true, range, legend);
    return legend;
}

std::string RangeLabel(double lo, double hi) {
    const double span = std::abs(hi - lo);
    const int decimals = span >= 100 ? 0 : span >= 1 ? 1 : span > 0 ? 3 : 2;
    if (lo == hi) return fmt::format("{:.{}f}", lo, decimals);
    return fmt::format("{:.{}f} \u2013 {:.{}f}", lo, decimals, hi, decimals);
}

void PaintSwatch(QPainter& painter, const QRectF& box, const LegendEntry& entry) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c = box.center();
    if (entry.Kind == LegendEntry::Swatch::RasterRamp) {
        const QRectF bar = box.adjusted(1, box.height() * 0.2, -1, -box.height() * 0.2);
        QLinearGradient gradient(bar.topLeft(), bar.topRight());
        for (double t : {0.0, 0.35, 0.7, 1.0}) gradient.setColorAt(t, QtScreenDisplay::RasterTint(t));
        painter.setPen(QPen(QColor(110, 110, 110), 0.8));
        painter.setBrush(gradient);
        painter.drawRect(bar);
    } else if (entry.Symbol.Kind == host::SymbolKind::Marker) {
        const double d = std::min(entry.Symbol.Size * kPixelsPerPoint, box.height() - 1.0);
        QtScreenDisplay::PaintMarker(painter, QRectF(c.x() - d / 2, c.y() - d / 2, d, d), entry.Symbol);
    } else {
        const QColor colour = ToQColor(entry.Symbol.Color);
        const double w = std::clamp(entry.Symbol.Width * kPixelsPerPoint, 1.0, box.height() / 3);
        const QPointF from(box.left() + 1, c.y()), to(box.right() - 1, c.y());
        painter.setPen(QPen(colour, w, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(from, to);
        for (const host::ArrowMarker& a : entry.Symbol.Arrows) {
            const double s = std::min(a.Size * kPixelsPerPoint, box.height() * 0.6);
            const QPointF tip(from.x() + (to.x() - from.x()) * std::clamp(a.Position, 0.0, 1.0), c.y());
            const QPointF head[3] = {tip, {tip.x() - s, c.y() - s * 0.45}, {tip.x() - s, c.y() + s * 0.45}};
            painter.setPen(Qt::NoPen);
            painter.setBrush(ToQColor(a.Color));
            painter.drawPolygon(head, 3);
        }
    }
    painter.restore();
}

QIcon SwatchIcon(const LegendEntry& entry, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    PaintSwatch(painter, QRectF(0, 0, size, size), entry);
    painter.end();
    return QIcon(pixmap);
}

QRect PaintLegend(QPainter& painter, const QRect& area, const Legend& legend) {
    const std::vector<Row> rows = RowsOf(legend);
    if (rows.empty()) return {};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont font = painter.font();
    font.setPointSizeF(8.5);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics fm(font), fmBold(bold);
    const int row = std::max(fm.height(), 16) + 2;
    constexpr int kSwatch = 22, kPad = 8;
    int width = 0;
    for (const Row& r : rows) {
        const int text = (r.Bold ? fmBold : fm).horizontalAdvance(r.Text);
        width = std::max(width, r.Indent + (r.Entry ? kSwatch + 6 : 0) + text);
    }
    const int w = width + 2 * kPad;
    const int h = row * static_cast<int>(rows.size()) + 2 * kPad - 4;
    const QRect box(std::max(area.left() + 10, area.right() - w - 10),
                    std::max(area.top() + 10, area.bottom() - h - 10), w, h);
    painter.setPen(QPen(QColor(90, 90, 90), 1));
    painter.setBrush(QColor(255, 255, 255, 228));
    painter.drawRect(box);
    int y = box.top() + kPad - 2;
    for (const Row& r : rows) {
        int x = box.left() + kPad + r.Indent;
        if (r.Entry) {
            PaintSwatch(painter, QRectF(x, y + 1, kSwatch, row - 2), *r.Entry);
            x += kSwatch + 6;
        }
        painter.setFont(r.Bold ? bold : font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(x, y, box.right() - x - kPad + 4, row), Qt::AlignLeft | Qt::AlignVCenter,
                         r.Text);
        y += row;
    }
    painter.restore();
    return box;
}

}  // namespace app

#include "host/map/Map.h"

#include <algorithm>

#include "host/Errors.h"
#include "host/data/Workspace.h"
#include "host/map/FeatureLayer.h"
#include "host/map/GroupLayer.h"
#include "host/map/HeadlessDisplay.h"
#include "host/map/RasterLayer.h"

namespace host {

namespace {
constexpr const char* kSource = "Map";

void ForEachFeatureLayer(const std::vector<LayerPtr>& layers, const std::function<void(IFeatureLayer&)>& f) {
    for (const auto& l : layers) {
        if (auto* fl = dynamic_cast<IFeatureLayer*>(l.get())) {
            f(*fl);
        } else if (auto* g = dynamic_cast<GroupLayer*>(l.get())) {
            std::vector<LayerPtr> inner;
            for (int i = 0; i < g->Count(); ++i) inner.push_back(g->Layer(i));
            ForEachFeatureLayer(inner, f);
        }
    }
}

void DrawShape(IScreenDisplay& display, const Geometry& g) {
    if (const auto* line = std::get_if<Polyline>(&g)) {
        display.DrawPolyline(*line);
    } else if (const auto* p = std::get_if<Point>(&g)) {
        display.DrawPoint(*p);
    } else if (const auto* mp = std::get_if<Multipoint>(&g)) {
        for (const auto& q : mp->Points()) display.DrawPoint(q);
    }
}

void DrawLayer(IScreenDisplay& display, const ILayer& layer, const Envelope& area) {
    if (!layer.Visible()) return;
    if (const auto* g = dynamic_cast<const GroupLayer*>(&layer)) {
        for (int i = g->Count() - 1; i >= 0; --i) DrawLayer(display, *g->Layer(i), area);
    } else if (const auto* r = dynamic_cast<const IRasterLayer*>(&layer)) {
        if (r->Raster()) display.DrawRaster(*r->Raster());
    } else if (const auto* fl = dynamic_cast<const IFeatureLayer*>(&layer)) {
        auto cls = fl->FeatureClass();
        auto renderer = fl->Renderer();
        if (!cls || !renderer) return;
        SpatialFilter filter;
        filter.FilterGeometry = area;
        filter.GeometryField = cls->ShapeFieldName();
        auto cursor = cls->Search(&filter);
        const auto selection = fl->FeatureSelection();
        std::vector<Geometry> selected;
        while (auto f = cursor->NextFeature()) {
            display.SetSymbol(renderer->SymbolFor(*f));
            const Geometry shape = f->Shape();
            DrawShape(display, shape);
            if (selection && selection->Contains(f->GetOID())) selected.push_back(shape);
        }
        for (const auto& shape : selected) {
            const bool line = std::holds_alternative<Polyline>(shape);
            display.SetSymbol(line ? Symbol::Line(Map::kSelectionColor, 2.0)
                                   : Symbol::Marker(Map::kSelectionColor, 8.0));
            DrawShape(display, shape);
        }
    }
}
}  // namespace

Map::Map(ScreenDisplayPtr display)
    : m_tol(kDefaultXYTolerance),
      m_display(display ? std::move(display) : std::make_shared<HeadlessDisplay>()) {}

Map::~Map() {
    for (auto& l : m_layers) l->AttachTo(nullptr);
}

LayerPtr Map::Layer(int i) const {
    if (i < 0 || i >= LayerCount())
        Raise(err::SubscriptOutOfRange, kSource, "No layer at index " + std::to_string(i));
    return m_layers[static_cast<size_t>(i)];
}

void Map::AddLayer(LayerPtr layer) { InsertLayer(std::move(layer), LayerCount()); }

void Map::InsertLayer(LayerPtr layer, int index) {
    if (!layer) Raise(err::ObjectNotSet, kSource, "No layer given");
    index = std::clamp(index, 0, LayerCount());
    layer->AttachTo(this);
    m_layers.insert(m_layers.begin() + index, layer);
    Fire([&](IActiveViewEvents& e) { e.ItemAdded(layer); });
    Fire([](IActiveViewEvents& e) { e.ContentsChanged(); });
}

bool Map::DeleteLayer(const LayerPtr& layer) {
    if (!layer) return false;
    LayerPtr removed;  // keeps the object alive through the events
    auto it = std::find(m_layers.begin(), m_layers.end(), layer);
    if (it != m_layers.end()) {
        removed = *it;
        m_layers.erase(it);
    } else {
        // Inside a group: rebuild that group without it.
        std::function<bool(GroupLayer&)> removeFrom = [&](GroupLayer& g) {
            std::vector<LayerPtr> kept;
            bool found = false;
            for (int i = 0; i < g.Count(); ++i) {
                const LayerPtr& l = g.Layer(i);
                if (!found && l == layer) {
                    found = true;
                    continue;
                }
                if (!found) {
                    if (auto* inner = dynamic_cast<GroupLayer*>(l.get()); inner && removeFrom(*inner))
                        found = true;
                }
                kept.push_back(l);
            }
            if (found && static_cast<int>(kept.size()) != g.Count()) {
                g.Clear();
                for (auto& l : kept) g.Add(l);
            }
            return found;
        };
        for (const auto& l : m_layers) {
            if (auto* g = dynamic_cast<GroupLayer*>(l.get()); g && removeFrom(*g)) {
                removed = layer;
                break;
            }
        }
    }
    if (!removed) return false;
    removed->AttachTo(nullptr);
    Fire([&](IActiveViewEvents& e) { e.ItemDeleted(removed); });
    Fire([](IActiveViewEvents& e) { e.ContentsChanged(); });
    return true;
}

void Map::ClearLayers() {
    while (!m_layers.empty()) {
        LayerPtr first = m_layers.front();
        DeleteLayer(first);
    }
}

Units Map::MapUnits() const {
    if (m_units != Units::Unknown) return m_units;
    for (const auto& l : m_layers) {
        if (const auto* srs = l->GetSpatialReference()) return srs->MapUnits;
    }
    return Units::Unknown;
}

SpatialReference Map::GetSpatialReference() const {
    for (const auto& l : m_layers) {
        if (const auto* srs = l->GetSpatialReference()) return *srs;
    }
    return {};
}

void Map::SetXYTolerance(double tol) {
    if (!(tol > 0.0)) Raise(err::InvalidArg, kSource, "The XY tolerance must be positive");
    m_tol = tol;
    ForEachFeatureLayer(m_layers, [tol](IFeatureLayer& fl) {
        if (auto cls = fl.FeatureClass(); cls && cls->GetWorkspace())
            cls->GetWorkspace()->SetXYTolerance(tol);
    });
}

void Map::AddActiveViewEvents(const std::shared_ptr<IActiveViewEvents>& listener) {
    if (!listener) return;
    RemoveActiveViewEvents(listener.get());
    m_listeners.push_back(listener);
}

void Map::RemoveActiveViewEvents(const IActiveViewEvents* listener) {
    std::erase_if(m_listeners, [&](const std::weak_ptr<IActiveViewEvents>& w) {
        auto l = w.lock();
        return !l || l.get() == listener;
    });
}

template <class F>
void Map::Fire(F&& f) {
    // A copy: a listener may subscribe or unsubscribe while it is told.
    const auto listeners = m_listeners;
    for (const auto& w : listeners) {
        if (auto l = w.lock()) f(*l);
    }
}

void Map::NotifySelectionChanged() {
    Fire([](IActiveViewEvents& e) { e.SelectionChanged(); });
}

Envelope Map::Extent() const { return m_display->Transformation().FittedBounds(); }

void Map::SetExtent(const Envelope& extent) { m_display->Transformation().SetVisibleBounds(extent); }

Envelope Map::FullExtent() const {
    Envelope env;
    for (const auto& l : m_layers) env.Include(l->AreaOfInterest());
    return env;
}

void Map::Refresh() {
    m_refreshLog.push_back({true, ViewPhase::All, nullptr, std::nullopt});
    m_display->Invalidate(nullptr, true, kAllScreenCaches);
    Fire([](IActiveViewEvents& e) { e.ViewRefreshed(ViewPhase::All, nullptr, nullptr); });
}

void Map::PartialRefresh(ViewPhase phase, const LayerPtr& layer, const Envelope* area) {
    m_refreshLog.push_back({false, phase, layer, area ? std::optional<Envelope>(*area) : std::nullopt});
    m_display->Invalidate(area, true, kAllScreenCaches);
    Fire([&](IActiveViewEvents& e) { e.ViewRefreshed(phase, layer, area); });
}

void Map::Draw(IScreenDisplay& display, const Envelope& area) const {
    display.StartDrawing(display.hDC(), kNoScreenCache);
    try {
        for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it) DrawLayer(display, **it, area);
    } catch (...) {
        display.FinishDrawing();
        throw;
    }
    display.FinishDrawing();
}

}  // namespace host

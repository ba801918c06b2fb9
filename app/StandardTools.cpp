#include "app/StandardTools.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "app/FieldFormat.h"
#include "app/MapCanvas.h"
#include "host/data/QueryFilter.h"
#include "host/framework/Application.h"
#include "host/framework/ICommand.h"
#include "host/framework/ITool.h"
#include "host/map/FeatureLayer.h"
#include "host/map/GroupLayer.h"
#include "host/map/Map.h"
#include "host/map/RasterLayer.h"

namespace app {

namespace {

constexpr int kClickTolerancePixels = 4;
constexpr int kDragPixels = 3;

// Every visible layer, top first, groups opened.
void CollectLayers(const host::LayerPtr& layer, std::vector<host::LayerPtr>& out) {
    if (!layer || !layer->Visible()) return;
    if (auto* group = dynamic_cast<host::GroupLayer*>(layer.get())) {
        for (int i = 0; i < group->Count(); ++i) CollectLayers(group->Layer(i), out);
        return;
    }
    out.push_back(layer);
}

std::vector<host::LayerPtr> VisibleLayers(const host::IMap& map) {
    std::vector<host::LayerPtr> out;
    for (int i = 0; i < map.LayerCount(); ++i) CollectLayers(map.Layer(i), out);
    return out;
}

double DistanceTo(const host::Geometry& g, const host::Point& p) {
    if (const auto* line = std::get_if<host::Polyline>(&g)) {
        return line->IsEmpty() ? std::numeric_limits<double>::infinity()
                               : line->QueryPointAndDistance(p).distanceFrom;
    }
    if (const auto* q = std::get_if<host::Point>(&g)) return std::hypot(q->X - p.X, q->Y - p.Y);
    if (const auto* mp = std::get_if<host::Multipoint>(&g)) {
        double best = std::numeric_limits<double>::infinity();
        for (const auto& q : mp->Points()) best = std::min(best, std::hypot(q.X - p.X, q.Y - p.Y));
        return best;
    }
    return std::numeric_limits<double>::infinity();
}

host::Envelope PixelBox(const host::DisplayTransformation& t, int x, int y, int tol) {
    const host::Point a = t.ToMapPoint(x - tol, y + tol);
    const host::Point b = t.ToMapPoint(x + tol, y - tol);
    return host::Envelope(a.X, a.Y, b.X, b.Y);
}

// Half the size of the symbol on the device, in pixels.
double SymbolRadiusPixels(const host::Symbol& symbol) {
    const double points = symbol.Kind == host::SymbolKind::Marker ? symbol.Size : symbol.Width;
    return points * 96.0 / 72.0 / 2.0;
}

// Symbols reach at most this far beyond their shapes (a marker of 24 points).
constexpr double kLargestSymbolPixels = 16.0;

// The features of the layer drawn under the pixel, nearest first: a feature
// is hit when the pixel lies on its symbol as drawn (a large marker is hit at
// its rim, not only at its centre), or within the click tolerance of it.
std::vector<host::FeaturePtr> FeaturesAt(host::IFeatureLayer& layer, const host::DisplayTransformation& t, int x,
                                         int y) {
    std::vector<host::FeaturePtr> found;
    auto cls = layer.FeatureClass();
    if (!cls) return found;
    const host::Point at = t.ToMapPoint(x, y);
    const double res = t.Resolution() > 0 ? t.Resolution() : 1.0;
    const auto renderer = layer.Renderer();
    host::SpatialFilter filter;
    filter.FilterGeometry = PixelBox(t, x, y, kClickTolerancePixels + static_cast<int>(kLargestSymbolPixels));
    filter.GeometryField = cls->ShapeFieldName();
    std::vector<std::pair<double, host::FeaturePtr>> hits;
    auto cursor = layer.Search(&filter);
    while (auto f = cursor->NextFeature()) {
        const double pixels = DistanceTo(f->Shape(), at) / res;
        const double reach = kClickTolerancePixels + (renderer ? SymbolRadiusPixels(renderer->SymbolFor(*f)) : 0.0);
        if (pixels <= reach) hits.emplace_back(pixels, f);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& h : hits) found.push_back(std::move(h.second));
    return found;
}

// The parts of a tool or command that every standard one shares.
class StandardCommand : public host::ICommand {
public:
    StandardCommand(std::string name, std::string caption, std::string tooltip, DesktopServices* services)
        : m_name(std::move(name)), m_caption(std::move(caption)), m_tooltip(std::move(tooltip)),
          m_services(services) {}
    [[nodiscard]] bool Enabled() override { return m_app != nullptr; }
    [[nodiscard]] bool Checked() override { return false; }
    [[nodiscard]] std::string Name() override { return m_name; }
    [[nodiscard]] std::string Caption() override { return m_caption; }
    [[nodiscard]] std::string Tooltip() override { return m_tooltip; }
    [[nodiscard]] std::string Message() override { return m_tooltip; }
    [[nodiscard]] std::string HelpFile() override { return ""; }
    [[nodiscard]] int HelpContextID() override { return 0; }
    [[nodiscard]] std::string Bitmap() override { return ""; }
    [[nodiscard]] std::string Category() override { return "Desktop"; }
    void OnCreate(host::IApplication* hook) override { m_app = hook; }
    void OnClick() override {}

protected:
    [[nodiscard]] std::shared_ptr<host::Map> GetMap() const {
        auto doc = m_app ? m_app->Document() : nullptr;
        return doc ? std::dynamic_pointer_cast<host::Map>(doc->FocusMap()) : nullptr;
    }
    [[nodiscard]] host::ScreenDisplayPtr Display() const {
        auto map = GetMap();
        return map ? map->ScreenDisplay() : nullptr;
    }

    std::string m_name, m_caption, m_tooltip;
    DesktopServices* m_services;
    host::IApplication* m_app = nullptr;
};

// A tool that draws a rubber-band box while the left button is dragged.
class BoxTool : public StandardCommand, public host::ITool {
public:
    using StandardCommand::StandardCommand;

    [[nodiscard]] host::MouseCursor Cursor() override { return host::MouseCursor::Default(); }
    void OnMouseDown(int button, int, int x, int y) override {
        if (button != host::kLeftButton) return;
        m_down = true;
        m_x0 = m_x1 = x;
        m_y0 = m_y1 = y;
    }
    void OnMouseMove(int button, int, int x, int y) override {
        if (!m_down || !(button & host::kLeftButton)) return;
        EraseBox();
        m_x1 = x;
        m_y1 = y;
        if (std::abs(m_x1 - m_x0) > kDragPixels || std::abs(m_y1 - m_y0) > kDragPixels) DrawBox();
    }
    void OnMouseUp(int button, int shift, int x, int y) override {
        if (button != host::kLeftButton || !m_down) return;
        m_down = false;
        EraseBox();
        auto display = Display();
        if (!display) return;
        const host::DisplayTransformation& t = display->Transformation();
        if (std::abs(x - m_x0) <= kDragPixels && std::abs(y - m_y0) <= kDragPixels) {
            OnPoint(shift, x, y);
        } else {
            const host::Point a = t.ToMapPoint(m_x0, m_y0);
            const host::Point b = t.ToMapPoint(x, y);
            OnBox(shift, host::Envelope(a.X, a.Y, b.X, b.Y));
        }
    }
    void OnDblClick() override {}
    void OnKeyDown(int keyCode, int) override {
        if (keyCode == 27 && m_down) {  // Escape drops the box
            m_down = false;
            EraseBox();
        }
    }
    void OnKeyUp(int, int) override {}
    [[nodiscard]] bool OnContextMenu(int, int) override { return false; }
    void Refresh(host::OleHandle) override { m_boxShown = false; }
    [[nodiscard]] bool Deactivate() override {
        EraseBox();
        m_down = false;
        return true;
    }

protected:
    virtual void OnPoint(int shift, int x, int y) = 0;
    virtual void OnBox(int shift, const host::Envelope& box) = 0;

private:
    void DrawBoxShape() {
        auto display = Display();
        if (!display) return;
        const host::DisplayTransformation& t = display->Transformation();
        const host::Point a = t.ToMapPoint(m_x0, m_y0), b = t.ToMapPoint(m_shownX, m_shownY);
        host::Polyline box(host::Path{{a.X, a.Y}, {b.X, a.Y}, {b.X, b.Y}, {a.X, b.Y}, {a.X, a.Y}});
        display->StartDrawing(display->hDC(), host::kNoScreenCache);
        display->SetSymbol(host::Symbol::Line({0, 0, 0}, 0.75, host::RasterOp::NotXOrPen));
        display->DrawPolyline(box);
        display->FinishDrawing();
    }
    void DrawBox() {
        m_shownX = m_x1;
        m_shownY = m_y1;
        DrawBoxShape();
        m_boxShown = true;
    }
    void EraseBox() {
        if (!m_boxShown) return;
        DrawBoxShape();  // not-XOR: the second drawing restores the pixels
        m_boxShown = false;
    }

    bool m_down = false;
    bool m_boxShown = false;
    int m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0, m_shownX = 0, m_shownY = 0;
};

class SelectTool final : public BoxTool {
public:
    explicit SelectTool(DesktopServices* s)
        : BoxTool("SelectFeatures", "Select Features",
                  "Select features by clicking or dragging a box (Shift adds or removes)", s) {}

protected:
    // A click selects the one feature nearest to it in the topmost layer with
    // one under the mouse; with Shift it adds that feature or takes it away.
    void OnPoint(int shift, int x, int y) override {
        auto map = GetMap();
        auto display = Display();
        if (!map || !display) return;
        const host::DisplayTransformation& t = display->Transformation();
        const bool add = (shift & host::kShiftKey) != 0;
        bool picked = false;
        std::vector<host::IFeatureLayer*> changed;
        for (const auto& layer : VisibleLayers(*map)) {
            auto* fl = dynamic_cast<host::IFeatureLayer*>(layer.get());
            if (!fl || !fl->FeatureSelection()) continue;
            const std::vector<host::FeaturePtr> hits = picked ? std::vector<host::FeaturePtr>{}
                                                              : FeaturesAt(*fl, t, x, y);
            auto selection = fl->FeatureSelection();
            if (!hits.empty()) {
                picked = true;
                const host::OID id = hits.front()->GetOID();
                if (add) {
                    if (selection->Contains(id)) {
                        selection->Remove(id);
                    } else {
                        selection->Add(id);
                    }
                } else {
                    selection->Clear();
                    selection->Add(id);
                }
                changed.push_back(fl);
            } else if (!add && selection->Count() > 0) {
                selection->Clear();
                changed.push_back(fl);
            }
        }
        Finish(*map, changed);
    }
    void OnBox(int shift, const host::Envelope& box) override {
        auto map = GetMap();
        if (!map) return;
        const bool add = (shift & host::kShiftKey) != 0;
        std::vector<host::IFeatureLayer*> changed;
        for (const auto& layer : VisibleLayers(*map)) {
            auto* fl = dynamic_cast<host::IFeatureLayer*>(layer.get());
            if (!fl || !fl->FeatureClass()) continue;
            host::SpatialFilter filter;
            filter.FilterGeometry = box;
            filter.GeometryField = fl->FeatureClass()->ShapeFieldName();
            fl->SelectFeatures(&filter, add ? host::SelectionResult::Add : host::SelectionResult::New);
            changed.push_back(fl);
        }
        Finish(*map, changed);
    }

private:
    static void Finish(host::Map& map, const std::vector<host::IFeatureLayer*>& changed) {
        for (auto* fl : changed) fl->SelectionChanged();
        map.PartialRefresh(host::ViewPhase::GeoSelection, nullptr, nullptr);
    }
};

class ZoomInTool final : public BoxTool {
public:
    explicit ZoomInTool(DesktopServices* s) : BoxTool("ZoomIn", "Zoom In", "Zoom in: click or drag a box", s) {}
    [[nodiscard]] host::MouseCursor Cursor() override { return host::MouseCursor::Named("qt:zoomin"); }

protected:
    void OnPoint(int, int x, int y) override {
        if (m_services && m_services->Canvas) m_services->Canvas->ZoomAbout({x, y}, 2.0);
    }
    void OnBox(int, const host::Envelope& box) override {
        auto map = GetMap();
        if (!map) return;
        map->SetExtent(box);
        map->Refresh();
    }
};

class ZoomOutTool final : public BoxTool {
public:
    explicit ZoomOutTool(DesktopServices* s) : BoxTool("ZoomOut", "Zoom Out", "Zoom out: click", s) {}
    [[nodiscard]] host::MouseCursor Cursor() override { return host::MouseCursor::Named("qt:zoomout"); }

protected:
    void OnPoint(int, int x, int y) override {
        if (m_services && m_services->Canvas) m_services->Canvas->ZoomAbout({x, y}, 0.5);
    }
    // The extent shown now shrinks into the box.
    void OnBox(int, const host::Envelope& box) override {
        auto map = GetMap();
        if (!map || box.Width() <= 0 || box.Height() <= 0) return;
        host::Envelope ext = map->Extent();
        const double f = std::max(ext.Width() / box.Width(), ext.Height() / box.Height());
        const host::Point c = box.Centre();
        map->SetExtent(host::Envelope(c.X - ext.Width() * f / 2, c.Y - ext.Height() * f / 2,
                                      c.X + ext.Width() * f / 2, c.Y + ext.Height() * f / 2));
        map->Refresh();
    }
};

class IdentifyTool final : public BoxTool {
public:
    explicit IdentifyTool(DesktopServices* s)
        : BoxTool("Identify", "Identify", "Show the attributes of the feature under the click", s) {}
    [[nodiscard]] host::MouseCursor Cursor() override { return host::MouseCursor::Named("qt:whatsthis"); }

protected:
    void OnPoint(int, int x, int y) override {
        auto map = GetMap();
        auto display = Display();
        if (!map || !display) return;
        const host::DisplayTransformation& t = display->Transformation();
        const host::Point at = t.ToMapPoint(x, y);
        std::vector<IdentifyItem> items;
        for (const auto& layer : VisibleLayers(*map)) {
            if (auto* fl = dynamic_cast<host::IFeatureLayer*>(layer.get())) {
                for (const auto& f : FeaturesAt(*fl, t, x, y)) {
                    IdentifyItem item;
                    item.Layer = layer->Name();
                    item.Title = f->Class()->OIDFieldName() + " " + std::to_string(f->GetOID());
                    item.Shape = f->Shape();
                    const host::Fields& fields = f->GetFields();
                    for (int i = 0; i < fields.FieldCount(); ++i) {
                        const host::Field& field = fields.GetField(i);
                        const host::Value v = field.Type == host::FieldType::Geometry ? host::Value(f->Shape())
                                                                                      : f->GetValue(i);
                        item.Attributes.emplace_back(FieldHeader(field.Name), FieldText(field.Name, v));
                    }
                    items.push_back(std::move(item));
                }
            } else if (auto* rl = dynamic_cast<host::IRasterLayer*>(layer.get())) {
                for (const auto& r : rl->Identify(at)) {
                    IdentifyItem item{r.Name, r.Text, {{"Pixel value", r.Text}}, {}};
                    // The cell's outline.
                    if (const auto raster = rl->Raster()) {
                        if (const auto cell = raster->CellOf(at)) {
                            const double size = raster->CellSize();
                            const double x0 = raster->OriginX() + cell->first * size;
                            const double y0 = raster->OriginY() - cell->second * size;
                            item.Shape = host::Polyline(host::Path{
                                {x0, y0}, {x0 + size, y0}, {x0 + size, y0 - size}, {x0, y0 - size}, {x0, y0}});
                        }
                    }
                    items.push_back(std::move(item));
                }
            }
        }
        if (m_services && m_services->ShowIdentify) m_services->ShowIdentify(items);
    }
    void OnBox(int shift, const host::Envelope& box) override {
        auto display = Display();
        if (!display) return;
        const host::DevicePoint c = display->Transformation().FromMapPoint(box.Centre());
        OnPoint(shift, c.X, c.Y);
    }
};

class PanTool final : public StandardCommand, public host::ITool {
public:
    explicit PanTool(DesktopServices* s) : StandardCommand("Pan", "Pan", "Pan the map by dragging it", s) {}
    [[nodiscard]] host::MouseCursor Cursor() override { return host::MouseCursor::Named("qt:openhand"); }
    void OnMouseDown(int button, int, int x, int y) override {
        if (button != host::kLeftButton) return;
        m_down = true;
        m_x0 = x;
        m_y0 = y;
    }
    void OnMouseMove(int button, int, int x, int y) override {
        if (!m_down || !(button & host::kLeftButton)) return;
        if (m_services && m_services->Canvas) m_services->Canvas->SetPanOffset({x - m_x0, y - m_y0});
    }
    void OnMouseUp(int button, int, int x, int y) override {
        if (button != host::kLeftButton || !m_down) return;
        m_down = false;
        if (m_services && m_services->Canvas) m_services->Canvas->SetPanOffset({0, 0});
        auto map = GetMap();
        auto display = Display();
        if (!map || !display || (x == m_x0 && y == m_y0)) return;
        const double res = display->Transformation().Resolution();
        host::Envelope ext = map->Extent();
        const double dx = -(x - m_x0) * res, dy = (y - m_y0) * res;
        map->SetExtent(host::Envelope(ext.XMin() + dx, ext.YMin() + dy, ext.XMax() + dx, ext.YMax() + dy));
        map->Refresh();
    }
    void OnDblClick() override {}
    void OnKeyDown(int, int) override {}
    void OnKeyUp(int, int) override {}
    [[nodiscard]] bool OnContextMenu(int, int) override { return false; }
    void Refresh(host::OleHandle) override {}
    [[nodiscard]] bool Deactivate() override {
        if (m_down && m_services && m_services->Canvas) m_services->Canvas->SetPanOffset({0, 0});
        m_down = false;
        return true;
    }

private:
    bool m_down = false;
    int m_x0 = 0, m_y0 = 0;
};

class FullExtentCommand final : public StandardCommand {
public:
    explicit FullExtentCommand(DesktopServices* s)
        : StandardCommand("FullExtent", "Full Extent", "Zoom to the extent of every layer", s) {}
    void OnClick() override {
        if (m_services && m_services->Canvas) m_services->Canvas->ZoomToFullExtent();
    }
};

template <class T>
void Add(host::ClassRegistry& registry, const char* progId, const char* clsid, DesktopServices* services) {
    if (registry.Find(host::UID{progId})) return;
    registry.Register({progId, clsid, host::ClassCategory::Command,
                       [services] { return std::make_shared<T>(services); }});
}

}  // namespace

void RegisterStandardTools(host::ClassRegistry& registry, DesktopServices* services) {
    Add<SelectTool>(registry, kSelectToolProgID, "{6B1D0E51-1A2C-4C1E-9E0A-5D3F00000001}", services);
    Add<IdentifyTool>(registry, kIdentifyToolProgID, "{6B1D0E51-1A2C-4C1E-9E0A-5D3F00000002}", services);
    Add<PanTool>(registry, kPanToolProgID, "{6B1D0E51-1A2C-4C1E-9E0A-5D3F00000003}", services);
    Add<ZoomInTool>(registry, kZoomInToolProgID, "{6B1D0E51-1A2C-4C1E-9E0A-5D3F00000004}", services);
    Add<ZoomOutTool>(registry, kZoomOutToolProgID, "{6B1D0E51-1A2C-4C1E-9E0A-5D3F00000005}", services);
    Add<FullExtentCommand>(registry, kFullExtentProgID, "{6B1D0E51-1A2C-4C1E-9E0A-5D3F00000006}", services);
}

std::vector<std::string> StandardToolProgIDs() {
    return {kSelectToolProgID, kIdentifyToolProgID, kPanToolProgID, kZoomInToolProgID, kZoomOutToolProgID,
            kFullExtentProgID};
}

}  // namespace app

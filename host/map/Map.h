#pragma once
// The map: its layers in order (index 0 on top), map units, XY tolerance, and
// the view of it (a map is its own active view). Listeners hear of changes
// through the active-view events, synchronously, in the caller's call.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/data/SpatialReference.h"
#include "host/map/IActiveView.h"
#include "host/map/ILayer.h"

namespace host {

class IActiveViewEvents {
public:
    virtual ~IActiveViewEvents() = default;
    virtual void ItemAdded(const LayerPtr& /*item*/) {}
    virtual void ItemDeleted(const LayerPtr& /*item*/) {}  // the very layer object removed
    virtual void ContentsChanged() {}                      // after every add and delete
    virtual void SelectionChanged() {}
    virtual void ViewRefreshed(ViewPhase /*phase*/, const LayerPtr& /*layer*/, const Envelope* /*area*/) {}
};

class IMap {
public:
    virtual ~IMap() = default;
    [[nodiscard]] virtual const std::string& Name() const = 0;
    virtual void SetName(std::string name) = 0;

    // Top-level layers only; the layers held by a group are not counted.
    [[nodiscard]] virtual int LayerCount() const = 0;
    [[nodiscard]] virtual LayerPtr Layer(int i) const = 0;  // SubscriptOutOfRange
    virtual void AddLayer(LayerPtr layer) = 0;              // at the end (drawn below the others)
    virtual void InsertLayer(LayerPtr layer, int index) = 0;
    // Removes the layer (top level or inside a group); false when it is not in the map.
    virtual bool DeleteLayer(const LayerPtr& layer) = 0;
    virtual void ClearLayers() = 0;  // ItemDeleted for each, in order

    // The units set, or else those of the first top-level layer with a CRS,
    // or else Unknown. Setting Unknown goes back to the layers' units.
    [[nodiscard]] virtual Units MapUnits() const = 0;
    virtual void SetMapUnits(Units units) = 0;
    // The CRS of the first top-level layer that has one (empty when none).
    [[nodiscard]] virtual SpatialReference GetSpatialReference() const = 0;
    // XY tolerance of the project; setting it sets it on the workspaces of the layers.
    [[nodiscard]] virtual double XYTolerance() const = 0;
    virtual void SetXYTolerance(double tol) = 0;

    // Listeners are held weakly; one that is gone is dropped.
    virtual void AddActiveViewEvents(const std::shared_ptr<IActiveViewEvents>& listener) = 0;
    virtual void RemoveActiveViewEvents(const IActiveViewEvents* listener) = 0;
};
using MapPtr = std::shared_ptr<IMap>;

class Map final : public IMap, public IActiveView {
public:
    explicit Map(ScreenDisplayPtr display = nullptr);  // none: a HeadlessDisplay
    ~Map() override;
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    // --- IMap --------------------------------------------------------------
    [[nodiscard]] const std::string& Name() const override { return m_name; }
    void SetName(std::string name) override { m_name = std::move(name); }
    [[nodiscard]] int LayerCount() const override { return static_cast<int>(m_layers.size()); }
    [[nodiscard]] LayerPtr Layer(int i) const override;
    void AddLayer(LayerPtr layer) override;
    void InsertLayer(LayerPtr layer, int index) override;
    bool DeleteLayer(const LayerPtr& layer) override;
    void ClearLayers() override;
    [[nodiscard]] Units MapUnits() const override;
    void SetMapUnits(Units units) override { m_units = units; }
    [[nodiscard]] SpatialReference GetSpatialReference() const override;
    [[nodiscard]] double XYTolerance() const override { return m_tol; }
    void SetXYTolerance(double tol) override;
    void AddActiveViewEvents(const std::shared_ptr<IActiveViewEvents>& listener) override;
    void RemoveActiveViewEvents(const IActiveViewEvents* listener) override;

    // --- IActiveView -------------------------------------------------------
    [[nodiscard]] ScreenDisplayPtr ScreenDisplay() const override { return m_display; }
    [[nodiscard]] Envelope Extent() const override;
    void SetExtent(const Envelope& extent) override;
    [[nodiscard]] Envelope FullExtent() const override;
    void Refresh() override;
    void PartialRefresh(ViewPhase phase, const LayerPtr& layer, const Envelope* area) override;
    [[nodiscard]] const std::vector<RefreshRecord>& RefreshLog() const override { return m_refreshLog; }
    void ClearRefreshLog() override { m_refreshLog.clear(); }

    // Draws the visible layers (bottom first) within the area onto a display,
    // with their renderers' symbols; selected features over them in the
    // selection colour. The desktop canvas paints through this.
    void Draw(IScreenDisplay& display, const Envelope& area) const;
    static constexpr RgbColor kSelectionColor{0, 255, 255};

    // Called by feature layers when their selection changed.
    void NotifySelectionChanged();

private:
    template <class F>
    void Fire(F&& f);

    std::string m_name = "Layers";
    std::vector<LayerPtr> m_layers;
    Units m_units = Units::Unknown;
    double m_tol;
    ScreenDisplayPtr m_display;
    std::vector<std::weak_ptr<IActiveViewEvents>> m_listeners;
    std::vector<RefreshRecord> m_refreshLog;
};

}  // namespace host

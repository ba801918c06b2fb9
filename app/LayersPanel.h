#pragma once
// The layers panel: the map's layers top first, each with its visibility box
// and its legend (the swatch of a layer's one symbol beside its name, the
// classes or values of a layer with several as rows under it), and the
// buttons to add data, remove the chosen layer, move it up or down and open
// its attribute table. The panel only shows and asks; the main window
// changes the map.

#include <QWidget>
#include <memory>

#include "app/Legend.h"
#include "host/map/ILayer.h"

class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace host {
class Map;
}

namespace app {

class LayersPanel final : public QWidget {
    Q_OBJECT

public:
    explicit LayersPanel(QWidget* parent = nullptr);

    void SetMap(std::shared_ptr<host::Map> map) { m_map = std::move(map); }
    // Lists the map's layers again (keeps the chosen one when it is still
    // there); asked for while the tree tells of a change, once that is over.
    void Reload();
    // The swatches to show; listed again when they changed.
    void SetLegend(const Legend& legend);
    [[nodiscard]] host::LayerPtr CurrentLayer() const;
    void SetCurrentLayer(const host::LayerPtr& layer);
    [[nodiscard]] QTreeWidget* Tree() const { return m_tree; }
    // The row of a top-level layer; null when not listed.
    [[nodiscard]] QTreeWidgetItem* ItemOf(const host::LayerPtr& layer) const;

signals:
    void AddDataRequested();
    void RemoveRequested(host::LayerPtr layer);
    void MoveRequested(host::LayerPtr layer, int delta);
    void TableRequested(host::LayerPtr layer);
    void ZoomToLayerRequested(host::LayerPtr layer);
    void VisibilityChanged(host::LayerPtr layer, bool visible);
    void CurrentLayerChanged(host::LayerPtr layer);

private:
    void AddItems(QTreeWidgetItem* parent, const host::LayerPtr& layer);
    void UpdateButtons();

    std::shared_ptr<host::Map> m_map;
    Legend m_legend;
    QTreeWidget* m_tree;
    QToolButton* m_add;
    QToolButton* m_remove;
    QToolButton* m_up;
    QToolButton* m_down;
    QToolButton* m_table;
    bool m_reloading = false;
    int m_inTreeSignal = 0;  // handlers of the tree's signals running
    bool m_reloadPending = false;
};

}  // namespace app

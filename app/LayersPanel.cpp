#include "app/LayersPanel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "host/map/BrokenLayer.h"
#include "host/map/FeatureLayer.h"
#include "host/map/GroupLayer.h"
#include "host/map/Map.h"
#include "host/map/RasterLayer.h"

Q_DECLARE_METATYPE(host::LayerPtr)

namespace app {

namespace {
constexpr int kLayerRole = Qt::UserRole + 1;

struct InTreeSignal {
    explicit InTreeSignal(int& depth) : m_depth(depth) { ++m_depth; }
    ~InTreeSignal() { --m_depth; }
    InTreeSignal(const InTreeSignal&) = delete;
    InTreeSignal& operator=(const InTreeSignal&) = delete;
    int& m_depth;
};

host::LayerPtr LayerOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, kLayerRole).value<host::LayerPtr>() : nullptr;
}

QString KindText(const host::ILayer& layer) {
    if (const auto* fl = dynamic_cast<const host::IFeatureLayer*>(&layer)) {
        if (!fl->FeatureClass()) return "features";
        switch (fl->FeatureClass()->GetShapeType()) {
            case host::ShapeType::Point:
                return "points";
            case host::ShapeType::Multipoint:
                return "multipoints";
            case host::ShapeType::Polyline:
                return "lines";
            case host::ShapeType::Null:
                break;
        }
        return "features";
    }
    if (dynamic_cast<const host::IRasterLayer*>(&layer)) return "raster";
    if (dynamic_cast<const host::BrokenLayer*>(&layer)) return "cannot be opened";
    return "group";
}
}  // namespace

LayersPanel::LayersPanel(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<host::LayerPtr>();
    setObjectName("LayersPanel");
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName("LayersTree");
    m_tree->setColumnCount(2);
    m_tree->setHeaderHidden(true);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);

    auto button = [this](const char* name, const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    m_add = button("AddData", "Add", "Add data from a file");
    m_remove = button("RemoveLayer", "Remove", "Remove the chosen layer from the map");
    m_up = button("LayerUp", "\u25B2", "Move the layer up (drawn over the ones below)");
    m_down = button("LayerDown", "\u25BC", "Move the layer down");
    m_table = button("OpenTable", "Table", "Open the attribute table of the layer");
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(1);
    for (QToolButton* b : {m_add, m_remove, m_up, m_down, m_table}) buttons->addWidget(b);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(buttons);
    layout->addWidget(m_tree);

    connect(m_add, &QToolButton::clicked, this, &LayersPanel::AddDataRequested);
    connect(m_remove, &QToolButton::clicked, this, [this] {
        if (auto l = CurrentLayer()) emit RemoveRequested(l);
    });
    connect(m_up, &QToolButton::clicked, this, [this] {
        if (auto l = CurrentLayer()) emit MoveRequested(l, -1);
    });
    connect(m_down, &QToolButton::clicked, this, [this] {
        if (auto l = CurrentLayer()) emit MoveRequested(l, 1);
    });
    connect(m_table, &QToolButton::clicked, this, [this] {
        if (auto l = CurrentLayer()) emit TableRequested(l);
    });
    // While the tree tells of a change its items must stay: a reload asked
    // for meanwhile waits for the event loop.
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (m_reloading || column != 0) return;
        const InTreeSignal scope(m_inTreeSignal);
        if (auto l = LayerOf(item)) emit VisibilityChanged(l, item->checkState(0) == Qt::Checked);
    });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        UpdateButtons();
        const InTreeSignal scope(m_inTreeSignal);
        if (!m_reloading) emit CurrentLayerChanged(LayerOf(item));
    });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const InTreeSignal scope(m_inTreeSignal);
        if (auto l = LayerOf(item); l && dynamic_cast<host::IFeatureLayer*>(l.get())) emit TableRequested(l);
    });
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        host::LayerPtr layer = LayerOf(m_tree->itemAt(pos));
        if (!layer) return;
        QMenu menu(this);
        if (dynamic_cast<host::IFeatureLayer*>(layer.get()))
            menu.addAction("Open Attribute Table", this, [this, layer] { emit TableRequested(layer); });
        menu.addAction("Zoom To Layer", this, [this, layer] { emit ZoomToLayerRequested(layer); });
        menu.addSeparator();
        menu.addAction("Remove", this, [this, layer] { emit RemoveRequested(layer); });
        menu.exec(m_tree->viewport()->mapToGlobal(pos));
    });
    UpdateButtons();
}

void LayersPanel::AddItems(QTreeWidgetItem* item, const host::LayerPtr& layer) {
    item->setText(0, QString::fromStdString(layer->Name()));
    item->setText(1, KindText(*layer));
    item->setForeground(1, QBrush(Qt::gray));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, layer->Visible() ? Qt::Checked : Qt::Unchecked);
    item->setData(0, kLayerRole, QVariant::fromValue(layer));
    if (const LegendGroup* legend = m_legend.Find(layer.get())) {
        if (legend->Entries.size() == 1 && legend->Entries.front().Label.empty()) {
            item->setIcon(0, SwatchIcon(legend->Entries.front()));
        } else {
            for (const LegendEntry& e : legend->Entries) {
                auto* entry = new QTreeWidgetItem(item);
                entry->setText(0, QString::fromStdString(e.Label));
                entry->setIcon(0, SwatchIcon(e));
                entry->setFlags(Qt::ItemIsEnabled);  // not a layer: neither chosen nor hidden
                entry->setFirstColumnSpanned(true);
            }
            item->setExpanded(true);
        }
    }
    if (auto* group = dynamic_cast<host::GroupLayer*>(layer.get())) {
        for (int i = 0; i < group->Count(); ++i) AddItems(new QTreeWidgetItem(item), group->Layer(i));
        item->setExpanded(true);
    }
}

void LayersPanel::Reload() {
    if (m_inTreeSignal > 0) {
        if (!m_reloadPending) {
            m_reloadPending = true;
            QTimer::singleShot(0, this, [this] {
                m_reloadPending = false;
                Reload();
            });
        }
        return;
    }
    const host::LayerPtr current = CurrentLayer();
    m_reloading = true;
    m_tree->clear();
    if (m_map) {
        for (int i = 0; i < m_map->LayerCount(); ++i) AddItems(new QTreeWidgetItem(m_tree), m_map->Layer(i));
    }
    m_reloading = false;
    if (current) SetCurrentLayer(current);
    UpdateButtons();
}

void LayersPanel::SetLegend(const Legend& legend) {
    // The panel shows each layer's entries; a layer hidden or shown changes nothing here.
    const auto shown = [](const Legend& l) {
        std::vector<std::pair<const host::ILayer*, std::vector<LegendEntry>>> entries;
        for (const LegendGroup& g : l.Groups) entries.emplace_back(g.Layer, g.Entries);
        return entries;
    };
    const bool same = shown(legend) == shown(m_legend);
    m_legend = legend;
    if (!same) Reload();
}

host::LayerPtr LayersPanel::CurrentLayer() const { return LayerOf(m_tree->currentItem()); }

QTreeWidgetItem* LayersPanel::ItemOf(const host::LayerPtr& layer) const {
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        if (LayerOf(m_tree->topLevelItem(i)) == layer) return m_tree->topLevelItem(i);
    }
    return nullptr;
}

void LayersPanel::SetCurrentLayer(const host::LayerPtr& layer) {
    if (QTreeWidgetItem* item = ItemOf(layer)) m_tree->setCurrentItem(item);
}

void LayersPanel::UpdateButtons() {
    const host::LayerPtr layer = CurrentLayer();
    const bool topLevel = layer && ItemOf(layer);
    m_remove->setEnabled(layer != nullptr);
    m_up->setEnabled(topLevel && m_tree->indexOfTopLevelItem(ItemOf(layer)) > 0);
    m_down->setEnabled(topLevel && m_tree->indexOfTopLevelItem(ItemOf(layer)) < m_tree->topLevelItemCount() - 1);
    m_table->setEnabled(layer && dynamic_cast<host::IFeatureLayer*>(layer.get()));
}

}  // namespace app

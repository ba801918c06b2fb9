#pragma once
// The attribute table of a feature layer: a read-only table of its features
// (object id order) that follows the layer's selection: the selected rows are
// highlighted and the first of them scrolled into view, or, with "Selected
// only", the table lists just them.

#include <QAbstractTableModel>
#include <QWidget>
#include <memory>
#include <vector>

#include "host/map/FeatureLayer.h"

class QCheckBox;
class QLabel;
class QTableView;

namespace app {

class FeatureTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit FeatureTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void SetLayer(host::FeatureLayerPtr layer, bool selectedOnly);
    // Reads the ids and fields again (features may have changed).
    void Reload();
    [[nodiscard]] const host::FeatureLayerPtr& Layer() const { return m_layer; }
    [[nodiscard]] int RowOf(host::OID id) const;
    [[nodiscard]] host::OID IdAt(int row) const { return m_ids.at(static_cast<size_t>(row)); }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    host::FeatureLayerPtr m_layer;
    bool m_selectedOnly = false;
    std::vector<host::OID> m_ids;
    std::vector<int> m_columns;  // field positions shown
};

class AttributeTable final : public QWidget {
    Q_OBJECT

public:
    explicit AttributeTable(QWidget* parent = nullptr);

    void SetLayer(host::FeatureLayerPtr layer);
    [[nodiscard]] host::FeatureLayerPtr Layer() const { return m_model->Layer(); }
    // The data or the selection changed.
    void Refresh();
    [[nodiscard]] QTableView* View() const { return m_view; }
    [[nodiscard]] FeatureTableModel* Model() const { return m_model; }

private:
    void FollowSelection();

    FeatureTableModel* m_model;
    QTableView* m_view;
    QCheckBox* m_selectedOnly;
    QLabel* m_count;
};

}  // namespace app

#include "app/AttributeTable.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/FieldFormat.h"

namespace app {

void FeatureTableModel::SetLayer(host::FeatureLayerPtr layer, bool selectedOnly) {
    m_layer = std::move(layer);
    m_selectedOnly = selectedOnly;
    Reload();
}

void FeatureTableModel::Reload() {
    beginResetModel();
    m_ids.clear();
    m_columns.clear();
    if (m_layer && m_layer->FeatureClass()) {
        const auto& cls = m_layer->FeatureClass();
        const host::Fields& fields = cls->GetFields();
        for (int i = 0; i < fields.FieldCount(); ++i) m_columns.push_back(i);
        if (m_selectedOnly && m_layer->FeatureSelection()) {
            for (host::OID id : m_layer->FeatureSelection()->Ids()) {
                if (cls->Exists(id)) m_ids.push_back(id);
            }
        } else {
            for (const auto& [id, row] : cls->Rows()) m_ids.push_back(id);
        }
    }
    endResetModel();
}

int FeatureTableModel::RowOf(host::OID id) const {
    auto it = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    return it != m_ids.end() && *it == id ? static_cast<int>(it - m_ids.begin()) : -1;
}

int FeatureTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_ids.size());
}

int FeatureTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant FeatureTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !m_layer) return {};
    if (role != Qt::DisplayRole && role != Qt::TextAlignmentRole && role != Qt::ToolTipRole) return {};
    const auto& cls = m_layer->FeatureClass();
    const host::Row* row = cls ? cls->FindRow(m_ids.at(static_cast<size_t>(index.row()))) : nullptr;
    if (!row) return {};
    const int pos = m_columns.at(static_cast<size_t>(index.column()));
    const host::Value& v = row->Values.at(static_cast<size_t>(pos));
    if (role == Qt::TextAlignmentRole) {
        return v.IsNumeric() ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The tooltip holds the stored number in full.
    if (role == Qt::ToolTipRole) return v.IsDouble() ? QVariant(QString::fromStdString(v.ToString())) : QVariant();
    return QString::fromStdString(FieldText(cls->GetFields().GetField(pos).Name, v));
}

QVariant FeatureTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || !m_layer || !m_layer->FeatureClass()) return {};
    if (orientation == Qt::Vertical) return section + 1;
    const int pos = m_columns.at(static_cast<size_t>(section));
    return QString::fromStdString(FieldHeader(m_layer->FeatureClass()->GetFields().GetField(pos).Name));
}

AttributeTable::AttributeTable(QWidget* parent) : QWidget(parent) {
    setObjectName("AttributeTable");
    m_model = new FeatureTableModel(this);
    m_view = new QTableView(this);
    m_view->setObjectName("AttributeTableView");
    m_view->setModel(m_model);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->verticalHeader()->setDefaultSectionSize(20);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_selectedOnly = new QCheckBox("Selected only", this);
    m_count = new QLabel(this);
    auto* top = new QHBoxLayout;
    top->addWidget(m_selectedOnly);
    top->addStretch();
    top->addWidget(m_count);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(top);
    layout->addWidget(m_view);
    connect(m_selectedOnly, &QCheckBox::toggled, this, [this] { Refresh(); });
}

void AttributeTable::SetLayer(host::FeatureLayerPtr layer) {
    m_model->SetLayer(std::move(layer), m_selectedOnly->isChecked());
    FollowSelection();
}

void AttributeTable::Refresh() {
    m_model->SetLayer(m_model->Layer(), m_selectedOnly->isChecked());
    FollowSelection();
}

void AttributeTable::FollowSelection() {
    const auto& layer = m_model->Layer();
    QItemSelection selection;
    int first = -1;
    int selected = 0;
    if (layer && layer->FeatureSelection()) {
        for (host::OID id : layer->FeatureSelection()->Ids()) {
            const int row = m_model->RowOf(id);
            if (row < 0) continue;
            ++selected;
            if (first < 0) first = row;
            selection.select(m_model->index(row, 0), m_model->index(row, std::max(0, m_model->columnCount() - 1)));
        }
    }
    m_view->setSelectionMode(QAbstractItemView::MultiSelection);
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    if (first >= 0) m_view->scrollTo(m_model->index(first, 0));
    const int total = layer && layer->FeatureClass() ? static_cast<int>(layer->FeatureClass()->Rows().size()) : 0;
    m_count->setText(layer ? QString("%1 of %2 selected").arg(selected).arg(total) : QString());
}

}  // namespace app

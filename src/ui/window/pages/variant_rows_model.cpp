#include "ui/window/pages/variant_rows_model.hpp"

#include <QVariantMap>
#include <utility>

namespace kesp::ui::window::pages {

namespace {
constexpr int kRowRole = Qt::UserRole + 1;
}

VariantRowsModel::VariantRowsModel(QObject* parent) : QAbstractListModel(parent) {}

void VariantRowsModel::set_rows(QVariantList rows) {
  if (rows.size() != rows_.size()) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows[i] == rows_[i]) continue;
    rows_[i] = std::move(rows[i]);
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at, {kRowRole});
  }
}

void VariantRowsModel::set_value(qsizetype row, const QString& key, const QVariant& value) {
  if (row < 0 || row >= rows_.size()) return;
  QVariantMap map = rows_[row].toMap();
  const auto found = map.find(key);
  if (found != map.end() && *found == value) return;
  map.insert(key, value);
  rows_[row] = map;
  const QModelIndex at = index(static_cast<int>(row));
  emit dataChanged(at, at, {kRowRole});
}

int VariantRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant VariantRowsModel::data(const QModelIndex& index, int role) const {
  if (role != kRowRole || !index.isValid() || index.row() >= rows_.size()) return {};
  return rows_[index.row()];
}

QHash<int, QByteArray> VariantRowsModel::roleNames() const { return {{kRowRole, "rowData"}}; }

}  // namespace kesp::ui::window::pages

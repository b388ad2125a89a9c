/*
 * Holds the rows and reports changes by position, not by identity. set_rows() first overwrites the
 * positions that both lists have, then grows or shrinks the end; set_value() edits a single field.
 * Both store the new value before emitting dataChanged, because views read it back through data().
 */
#include "ui/window/pages/variant_rows_model.hpp"

#include <QVariantMap>
#include <algorithm>
#include <utility>

namespace kesp::ui::window::pages {

namespace {
constexpr int kRowRole = Qt::UserRole + 1;
}

VariantRowsModel::VariantRowsModel(QObject* parent) : QAbstractListModel(parent) {}

void VariantRowsModel::set_rows(QVariantList rows) {
  const qsizetype kept = std::min(rows.size(), rows_.size());
  for (qsizetype i = 0; i < kept; ++i) {
    if (rows[i] == rows_[i]) continue;
    rows_[i] = std::move(rows[i]);
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at, {kRowRole});
  }
  // At most one branch runs, as kept is the smaller size. Going from 2 rows to 4, kept is 2 and
  // the inserted range is 2 to 3, both ends included. Qt requires the list to change between the
  // begin and end calls.
  if (rows.size() > kept) {
    beginInsertRows({}, static_cast<int>(kept), static_cast<int>(rows.size() - 1));
    for (qsizetype i = kept; i < rows.size(); ++i) rows_.push_back(std::move(rows[i]));
    endInsertRows();
  } else if (rows_.size() > kept) {
    beginRemoveRows({}, static_cast<int>(kept), static_cast<int>(rows_.size() - 1));
    rows_.resize(kept);
    endRemoveRows();
  }
}

void VariantRowsModel::set_value(qsizetype row, const QString& key, const QVariant& value) {
  if (row < 0 || row >= rows_.size()) return;
  QVariantMap map = rows_[row].toMap();
  const auto found = map.find(key);
  // A missing key counts as a change, even if the new value is invalid.
  if (found != map.end() && *found == value) return;
  map.insert(key, value);
  rows_[row] = map;
  const QModelIndex at = index(static_cast<int>(row));
  emit dataChanged(at, at, {kRowRole});
}

int VariantRowsModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a row, and rows of a flat list have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant VariantRowsModel::data(const QModelIndex& index, int role) const {
  if (role != kRowRole || !index.isValid() || index.row() >= rows_.size()) return {};
  return rows_[index.row()];
}

QHash<int, QByteArray> VariantRowsModel::roleNames() const { return {{kRowRole, "rowData"}}; }

}  // namespace kesp::ui::window::pages

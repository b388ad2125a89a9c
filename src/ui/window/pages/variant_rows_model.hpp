// A list of rows for a QML ListView, each row one map in the role "rowData". A new list changes
// only the rows that differ and adds or drops rows at its end, so the delegates (and a button
// that is being clicked) stay: a reset would make every delegate anew.
#pragma once

#include <QAbstractListModel>
#include <QVariantList>

namespace kesp::ui::window::pages {

class VariantRowsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit VariantRowsModel(QObject* parent = nullptr);

  void set_rows(QVariantList rows);
  // One field of one row, told only when it changed; nothing past the rows.
  void set_value(qsizetype row, const QString& key, const QVariant& value);
  [[nodiscard]] const QVariantList& rows() const { return rows_; }

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

 private:
  QVariantList rows_;
};

}  // namespace kesp::ui::window::pages

// The change log page's view of its state (ui/pages/change_log), read by its body
// (views/ChangeLogPage.qml) as `model`: the caption and the rows in the stored sort's order.
#pragma once

#include <QString>
#include <QVariantList>

#include "ui/window/pages/page_model.hpp"
#include "ui/window/pages/variant_rows_model.hpp"

namespace kesp::ui::pages::change_log {
class ChangeLogState;
}

namespace kesp::ui::window::pages {

class ChangeLogModel final : public PageModel {
  Q_OBJECT
  Q_PROPERTY(QString caption READ caption NOTIFY changed)
  // Each {key, time, action, client, object, reason, selected}.
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  Q_PROPERTY(int scrollIndex READ scroll_index NOTIFY scrollRequested)

 public:
  explicit ChangeLogModel(ui::pages::change_log::ChangeLogState& state, QObject* parent = nullptr);

  [[nodiscard]] QString caption() const;
  [[nodiscard]] QObject* rows() const;
  [[nodiscard]] int scroll_index() const { return scroll_index_; }

  // A click on the row at this position; nothing when it is gone.
  Q_INVOKABLE void rowClicked(int row);

 signals:
  void scrollRequested();

 protected:
  void refresh() override;

 private:
  ui::pages::change_log::ChangeLogState& state_;
  [[nodiscard]] QVariantList make_rows() const;
  VariantRowsModel* rows_;  // a child
  std::uint64_t scroll_seen_ = 0;
  int scroll_index_ = -1;
};

}  // namespace kesp::ui::window::pages

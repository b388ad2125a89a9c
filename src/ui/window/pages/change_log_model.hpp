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
  // The rows' longest texts of each column, which the columns are measured by.
  Q_PROPERTY(QString longestAction READ longest_action NOTIFY changed)
  Q_PROPERTY(QString longestClient READ longest_client NOTIFY changed)
  Q_PROPERTY(QString longestObject READ longest_object NOTIFY changed)
  Q_PROPERTY(QString longestReason READ longest_reason NOTIFY changed)

 public:
  explicit ChangeLogModel(ui::pages::change_log::ChangeLogState& state, QObject* parent = nullptr);

  [[nodiscard]] QString caption() const;
  [[nodiscard]] QObject* rows() const;
  [[nodiscard]] int scroll_index() const { return scroll_index_; }
  [[nodiscard]] QString longest_action() const { return longest_action_; }
  [[nodiscard]] QString longest_client() const { return longest_client_; }
  [[nodiscard]] QString longest_object() const { return longest_object_; }
  [[nodiscard]] QString longest_reason() const { return longest_reason_; }

  // A click on the row at this position; nothing when it is gone.
  Q_INVOKABLE void rowClicked(int row);

 signals:
  void scrollRequested();

 protected:
  void refresh() override;

 private:
  ui::pages::change_log::ChangeLogState& state_;
  [[nodiscard]] QVariantList make_rows() const;
  void set_rows();
  VariantRowsModel* rows_;  // a child
  std::uint64_t scroll_seen_ = 0;
  int scroll_index_ = -1;
  QString longest_action_;
  QString longest_client_;
  QString longest_object_;
  QString longest_reason_;
};

}  // namespace kesp::ui::window::pages

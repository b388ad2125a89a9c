// The alerts page's view of its state (ui/pages/alerts), read by its body (views/AlertsPage.qml) as
// `model`: the rows in list order and the header's states. Each row carries its alert's id and its
// button acknowledges through it, so a list reloaded meanwhile cannot turn a click onto another
// alert.
#pragma once

#include <QString>
#include <QVariantList>
#include <cstdint>

#include "ui/window/pages/age_watch.hpp"
#include "ui/window/pages/page_model.hpp"
#include "ui/window/pages/variant_rows_model.hpp"

namespace kesp::ui::pages::alerts {
class AlertsState;
}

namespace kesp::ui::window::pages {

class AlertsModel final : public PageModel {
  Q_OBJECT
  Q_PROPERTY(bool showAcknowledged READ show_acknowledged NOTIFY changed)
  // Kesp is enabled: the buttons may send.
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  // "Acknowledge all": enabled and an alert of the list is open.
  Q_PROPERTY(bool ackAllEnabled READ ack_all_enabled NOTIFY changed)
  // "No alerts." or "No open alerts.", by the switch.
  Q_PROPERTY(QString emptyText READ empty_text NOTIFY changed)
  // Each {id, age, kind, message, open, selected}.
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  // The row the keyboard moved to.
  Q_PROPERTY(int scrollIndex READ scroll_index NOTIFY scrollRequested)

 public:
  explicit AlertsModel(ui::pages::alerts::AlertsState& state, QObject* parent = nullptr);

  [[nodiscard]] bool show_acknowledged() const;
  [[nodiscard]] bool enabled() const;
  [[nodiscard]] bool ack_all_enabled() const;
  [[nodiscard]] QString empty_text() const;
  [[nodiscard]] QObject* rows() const;
  [[nodiscard]] int scroll_index() const { return scroll_index_; }

  Q_INVOKABLE void setShowAcknowledged(bool on);
  Q_INVOKABLE void ackAll();
  Q_INVOKABLE void ack(const QString& id);
  Q_INVOKABLE void rowClicked(const QString& id);

 signals:
  void scrollRequested();

 protected:
  void refresh() override;

 private:
  [[nodiscard]] QVariantList make_rows() const;
  // The rows made again, and their ages followed.
  void show_rows();
  ui::pages::alerts::AlertsState& state_;
  std::uint64_t scroll_seen_ = 0;
  int scroll_index_ = -1;
  VariantRowsModel* rows_;  // a child
  AgeWatch* ages_;          // a child
};

}  // namespace kesp::ui::window::pages

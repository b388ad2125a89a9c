// The alerts page's state: the alerts the service listed (newest first), the "Show acknowledged"
// switch, and the acknowledgements. The rows keep the id they were drawn with, so a list reloaded
// meanwhile cannot turn a click onto another alert.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/model/alert.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/page_host/page_host.hpp"
#include "ui/row_menu/row_key.hpp"

namespace kesp::ui::pages::alerts {

class AlertsState {
 public:
  explicit AlertsState(host::PageHost& host) : host_(host) {}

  [[nodiscard]] host::PageHost& host() const { return host_; }

  // alerts.list with the filter the switch selects.
  void load();
  // "Show acknowledged": stores it and asks for the alerts again with the filter it selects.
  void on_show_acknowledged_switch(bool on);
  void ack_all();
  // The alert at that position of the held list; nothing outside it.
  void ack(std::size_t position);
  // An alert that is gone is acknowledged by nobody.
  void ack_id(const core::uuid::Uuid& id);

  [[nodiscard]] const std::vector<core::model::Alert>& alerts() const { return alerts_; }
  [[nodiscard]] bool show_acknowledged() const { return show_acknowledged_; }
  // The held alert of that id; null without one.
  [[nodiscard]] const core::model::Alert* find(const core::uuid::Uuid& id) const;
  // The rows' keys in list order, and the position of one of them.
  [[nodiscard]] std::vector<row_menu::RowKey> row_keys() const;
  [[nodiscard]] std::optional<std::size_t> position(const core::uuid::Uuid& id) const;

 private:
  host::PageHost& host_;
  std::vector<core::model::Alert> alerts_;
  bool show_acknowledged_ = false;
};

}  // namespace kesp::ui::pages::alerts

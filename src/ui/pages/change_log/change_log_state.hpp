// The change log page's state: the latest entries of the audit log, in the table's sort.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/audit/audit_log.hpp"
#include "ui/page_host/page_host.hpp"
#include "ui/row_menu/row_key.hpp"
#include "ui/sorting/sort_table.hpp"

namespace kesp::ui::pages::change_log {

class ChangeLogState {
 public:
  explicit ChangeLogState(host::PageHost& host) : host_(host) {}

  [[nodiscard]] host::PageHost& host() const { return host_; }

  // audit.list, the latest 200, sorted as the user's settings say.
  void load();
  // The stored sort of the table, when there is one.
  void apply_sort();

  [[nodiscard]] const std::vector<core::audit::AuditEntry>& entries() const { return entries_; }
  // The held entry of that row key; null without one.
  [[nodiscard]] const core::audit::AuditEntry* find(std::string_view row_key) const;
  // The rows' keys in table order, and the position of one of them.
  [[nodiscard]] std::vector<row_menu::RowKey> row_keys() const;
  [[nodiscard]] std::optional<std::size_t> position(std::string_view row_key) const;

 private:
  host::PageHost& host_;
  std::vector<core::audit::AuditEntry> entries_;
};

}  // namespace kesp::ui::pages::change_log

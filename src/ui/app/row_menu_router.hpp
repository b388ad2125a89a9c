// The main window's row menus: the menu of a row, built from the record the window holds for it,
// and the way from each of its entries to the page, the editor or the service call it stands for.
// The window's shell owns one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/notification_results.hpp"
#include "core/api/rule_results.hpp"
#include "core/model/enums.hpp"
#include "ui/app/navigation.hpp"
#include "ui/lookups/lookups.hpp"
#include "ui/row_menu/row_menu_state.hpp"
#include "ui/runtime/services.hpp"

namespace kesp::ui::app {

class KespApp;

class RowMenuRouter {
 public:
  explicit RowMenuRouter(KespApp& app) : app_(app), life_(runtime::make_life()) {}

  // The record a row menu is built for; none when no held record has that key.
  [[nodiscard]] std::optional<row_menu::RowTarget> row_target(const RowKey& key) const;
  // Builds the row's menu once, from the record the window holds for `key`; nothing when it
  // holds none. A second menu replaces the first.
  void show(const RowKey& key, row_menu::Point at, row_menu::Anchor anchor);
  // A right click on a row: selects it and opens its menu with the top-left corner at `at`
  // (window coordinates).
  void on_row_right_click(const RowKey& key, row_menu::Point at);
  // Runs the entry of the row's menu that opens it: "Edit…" while enabled, else "Properties",
  // else "Customize and create…", else "Show rule" or "Show wildcard"; nothing for a row whose
  // menu has none of them.
  void open_row(const RowKey& key);
  // The row menu was dismissed or has run its entry.
  void close();
  // The same without a redraw (a new page, an editor opening).
  void drop();
  // Runs `action` for `target`, as its menu's entry does, then gives the keys to the editor
  // that is open, or to the tables.
  void run_action(const row_menu::RowTarget& target, const row_menu::RowAction& action);
  // The web page of `value` by the user's template of `kind`, in the browser; or why not.
  void open_lookup(lookups::LookupKind kind, std::string_view value);

  // The menu on screen: its model, row and placement; none while closed.
  [[nodiscard]] const std::optional<row_menu::OpenRowMenu>& shown() const { return shown_; }
  [[nodiscard]] const std::optional<RowMenuRequest>& request() const { return request_; }

 private:
  void run_entry(const row_menu::RowTarget& target, const row_menu::RowAction& action);
  void run_notification_action(const core::api::Notification& notification,
                               const row_menu::RowAction& action);
  // The rules page's entries: its own actions, the shared rule editor and the guard's decisions.
  void run_rule_entry(const core::api::RuleView& rule, const row_menu::RowAction& action);
  void run_blocked_action(const std::string& path, core::model::Direction direction,
                          const std::string& description, const row_menu::RowAction& action);
  // After an entry that wants a second choice: how to confirm it, while `key` is armed.
  void show_confirm_hint(std::string_view label, std::string_view item, std::string_view key);
  // "Check this file": the SHA-256 the program store holds, else one read in the background.
  void check_file(const std::string& path);
  // The rules page with every filter reset and `text` searched; `select` becomes the selection.
  void search_rules(std::string_view text, std::optional<std::string> select);

  KespApp& app_;
  // Drops the background reads' answers once the window is gone.
  runtime::Life life_;
  std::optional<RowMenuRequest> request_;
  std::optional<row_menu::OpenRowMenu> shown_;
  std::uint64_t serial_ = 0;
};

}  // namespace kesp::ui::app

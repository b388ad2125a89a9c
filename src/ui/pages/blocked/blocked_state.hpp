// The blocked page's state: the blocked connections the service logged (newest first, or in the
// stored sort) and the page's actions on them and on the open notifications the window holds:
// decisions, the allow button (on a second click), the More-actions menu, and the rule editor or
// folder wildcard they open, which are the window's shared editors (ui/editors).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/api/rule_results.hpp"
#include "core/model/enums.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/editors/editors.hpp"
#include "ui/logic/program_standing.hpp"
#include "ui/logic/row_menu_model.hpp"
#include "ui/page_host/page_host.hpp"
#include "ui/pages/blocked/notification_menu.hpp"
#include "ui/row_menu/row_key.hpp"

namespace kesp::ui::pages::blocked {

class BlockedState {
 public:
  BlockedState(host::PageHost& host, editors::Editors& editors) : host_(host), editors_(editors) {}

  [[nodiscard]] host::PageHost& host() const { return host_; }
  [[nodiscard]] editors::Editors& editors() const { return editors_; }

  // blocked.list (the notifications list is the window's).
  void load();
  // The rules that decide for the listed programs.
  void load_rules();
  // The stored sort of the table, when there is one.
  void apply_sort();

  // The page's write buttons: kesp enabled and the wildcard editor closed.
  [[nodiscard]] bool blocked_writes_possible() const;
  // notifications.decide, permanent, for a notification the window holds; nothing otherwise.
  void decide_notification(const core::uuid::Uuid& id, core::model::Decision decision);
  // The rule editor on a new rule drafted from the held notification; nothing when it is gone.
  void open_rule_editor_from_notification(const core::uuid::Uuid& id);
  // The wildcard editor on a new wildcard for the path's folder; nothing without a folder.
  void open_folder_wildcard_editor(std::string_view path);
  // "Wildcard…" of the blocked record whose row key is `row_key`; nothing when no held record
  // has it or it has no program.
  void open_blocked_wildcard(std::string_view row_key);
  // The allow button of the blocked connection whose row key (logic::blocked_row_key) is
  // `row_key`: the first click arms the confirmation; a second one within 4 s reads the program's
  // rules afresh and carries out logic::allow_plan when it is still the plan the row offered
  // (else it says what stands in the way, and the page reloads). Nothing for a key no held record
  // has, or one without a program.
  void allow_blocked_program(std::string_view row_key);
  // A row menu's "Allow" (`duration` none) or "Allow temporarily" on a blocked or monitored
  // connection: the program's rules are read first (logic::allow_plan). "Allow" replaces kesp's
  // block rules and lifts a timed allow's limit; where a rule kesp may not change blocks, the
  // program is allowed for good already, or a timed allow would lose to a block rule, the status
  // line says so and nothing is written.
  void allow_from_menu(const std::string& path, core::model::Direction direction,
                       std::optional<row_menu::TimedDuration> duration);
  // A row menu's "Block" or "Block temporarily": the block rule, and the status line says what
  // becomes of an allow rule the program has (logic::allow_left_text).
  void block_from_menu(const std::string& path, core::model::Direction direction,
                       std::optional<row_menu::TimedDuration> duration);
  // What the held rules decide for the record's program in its direction, and what its allow
  // button would do.
  [[nodiscard]] logic::Standing standing(const core::model::BlockedConnection& record) const;
  [[nodiscard]] logic::AllowPlan allow_plan(const core::model::BlockedConnection& record) const;
  // Moves on with every new listing of the rules.
  [[nodiscard]] std::uint64_t rules_serial() const { return rules_serial_; }
  // The confirmation key of allowing `program`: the row shows its confirm label while it is armed.
  [[nodiscard]] static std::string allow_key(std::string_view program);
  // The More-actions menu of the notification of `path`. The items that change something need
  // kesp enabled; the two editor items also need both editors closed.
  [[nodiscard]] std::vector<NotificationMenuItem> notification_more_menu(
      std::string_view path) const;
  // Runs a choice of that menu for the notification `id` with the program `path` (each item keeps
  // its own copy of both, so a list refresh meanwhile changes nothing). A disabled item does
  // nothing.
  void run_notification_more(NotificationMenuAction action, const std::string& path,
                             const core::uuid::Uuid& id);

  [[nodiscard]] const std::optional<core::api::BlockedListResult>& blocked() const {
    return blocked_;
  }
  // The held record of that row key; null without one.
  [[nodiscard]] const core::model::BlockedConnection* find(std::string_view row_key) const;
  // The rows' keys in page order: the open notifications (while they are switched on), then the
  // blocked connections; and the row of a blocked connection in its table.
  [[nodiscard]] std::vector<row_menu::RowKey> row_keys() const;
  [[nodiscard]] std::optional<std::size_t> position(std::string_view row_key) const;

 private:
  // The steps of an allow: the plan's write, then the rules it replaces, each after the last.
  void run_allow(const std::string& path, logic::AllowPlan plan);
  void remove_replaced(const std::string& path, logic::AllowPlan plan, std::size_t at);
  // The allow of `path` ended with that status line: the page reads its data again.
  void finish_allow(const std::string& path, std::string text, bool is_error);

  host::PageHost& host_;
  editors::Editors& editors_;
  std::optional<core::api::BlockedListResult> blocked_;
  // The rules as last listed, by program key.
  std::unordered_map<std::string, std::vector<core::api::RuleView>> rules_;
  std::uint64_t rules_serial_ = 0;
  // The programs whose allow is on its way: a click meanwhile does not start a second one.
  std::unordered_set<std::string> allowing_;
};

}  // namespace kesp::ui::pages::blocked

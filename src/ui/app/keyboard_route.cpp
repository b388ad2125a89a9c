// The main window's keyboard: row selection, scrolling to a row, the row menu from the keyboard,
// the window's focus, and the start-up hooks.
#include <algorithm>
#include <utility>
#include <variant>

#include "ui/app/kesp_app.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/pages/change_log/change_log_state.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/pages/network/network_state.hpp"
#include "ui/pages/overview/overview_state.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/pages/wildcards/wildcards_state.hpp"

namespace kesp::ui::app {

namespace api = core::api;

// ---- rows -----------------------------------------------------------------------------------

std::vector<RowKey> KespApp::visible_row_keys() const {
  std::vector<RowKey> keys;
  const auto text_key = [&](RowKind kind, std::string text) {
    keys.push_back(RowKey::of_text(kind, std::move(text)));
  };
  switch (page_) {
    case Page::Overview:
      keys = overview_page_->row_keys();
      break;
    case Page::Wildcards:
      keys = wildcards_page_->row_keys();
      break;
    case Page::Rules:
      keys = rules_page_->row_keys();
      break;
    case Page::Blocked:
      keys = blocked_page_->row_keys();
      break;
    case Page::Network:
      if (network_page_->traffic_stats())
        for (const auto& p : network_page_->traffic_stats()->programs)
          if (p.program) text_key(RowKind::Program, *p.program);
      if (network_page_->connections())
        for (const auto& c : network_page_->connections()->items)
          text_key(RowKind::Connection, logic::connection_row_key(c));
      break;
    case Page::Lists:
      keys = lists_page_->row_keys();
      break;
    case Page::Alerts:
      keys = alerts_page_->row_keys();
      break;
    case Page::Audit:
      keys = change_log_page_->row_keys();
      break;
    case Page::System:
    case Page::Settings:
      break;
  }
  return keys;
}

std::optional<RowKey> KespApp::current_selection() const {
  if (page_ != Page::Rules) return selected_row_;
  if (!rules_page_->selected_rule()) return std::nullopt;
  return RowKey::rule(*rules_page_->selected_rule());
}

void KespApp::move_selection(row_menu::RowStep step) {
  if (editor_open()) return;
  const std::vector<RowKey> rows = visible_row_keys();
  const auto index = row_menu::next_row_index(rows, current_selection(), step, page_rows_);
  if (!index) return;
  const RowKey& key = rows[*index];
  scroll_to_row(key);
  select_row(key);
}

namespace {

// The position of the first item that `matches` accepts.
template <class Range, class Match>
std::optional<std::size_t> position(const Range& items, Match matches) {
  std::size_t i = 0;
  for (const auto& item : items) {
    if (matches(item)) return i;
    ++i;
  }
  return std::nullopt;
}

}  // namespace

void KespApp::scroll_to_row(const RowKey& key) {
  const std::string* text = key.text();
  const core::uuid::Uuid* id = key.uuid();
  std::optional<std::size_t> index;
  ScrollList list = ScrollList::Rules;
  switch (key.kind()) {
    case RowKind::Blocked:
      list = ScrollList::Blocked;
      if (text) index = blocked_page_->position(*text);
      break;
    case RowKind::Notification:
      list = ScrollList::Notifications;
      if (notifications_ && id)
        index = position(notifications_->items, [&](const auto& n) { return n.id == *id; });
      break;
    case RowKind::Rule:
      list = ScrollList::Rules;
      if (text) index = rules_page_->position(*text);
      break;
    case RowKind::Wildcard:
      list = ScrollList::Wildcards;
      if (id) index = wildcards_page_->position(*id);
      break;
    case RowKind::Alert:
      list = ScrollList::Alerts;
      if (id) index = alerts_page_->position(*id);
      break;
    case RowKind::ChangeLog:
      list = ScrollList::ChangeLog;
      if (text) index = change_log_page_->position(*text);
      break;
    case RowKind::Program:
      // Only the network page's programs table scrolls; the overview's short lists do not.
      list = ScrollList::NetworkPrograms;
      if (page_ == Page::Network && network_page_->traffic_stats() && text)
        index = position(network_page_->traffic_stats()->programs,
                         [&](const auto& p) { return p.program && *p.program == *text; });
      break;
    case RowKind::Connection:
      list = ScrollList::Connections;
      if (network_page_->connections() && text)
        index = position(network_page_->connections()->items,
                         [&](const auto& c) { return logic::connection_row_key(c) == *text; });
      break;
    case RowKind::List:
    case RowKind::Hash:
    case RowKind::Remote:
      break;
  }
  if (!index) return;
  scroll_request_ = ScrollRequest{list, *index, ++request_serial_};
  emit changed();
}

void KespApp::open_row_menu() {
  if (editor_open()) return;
  auto key = current_selection();
  if (!key) return;
  if (refresh_row_bounds_) refresh_row_bounds_();
  // Beside the row: below its top edge in the upper half of the window, above its bottom edge
  // in the lower half, so the menu stays in the window. A row scrolled away is brought back and
  // the menu opens in the window's upper left part.
  row_menu::Point at{window_width_ * 0.3, window_height_ * 0.3};
  row_menu::Anchor anchor = row_menu::Anchor::TopLeft;
  if (!selected_bounds_) {
    scroll_to_row(*key);
  } else {
    const auto& b = *selected_bounds_;
    if (b.y + b.height / 2 > window_height_ / 2) {
      at = {b.x + 24, b.y + 4};
      anchor = row_menu::Anchor::BottomLeft;
    } else {
      at = {b.x + 24, b.y + b.height - 4};
    }
  }
  show_row_menu(*key, at, anchor);
  emit changed();
}

void KespApp::close_row_menu() {
  if (!row_menu_ && !shown_menu_) return;
  drop_row_menu();
  emit changed();
}

// ---- the editors ----------------------------------------------------------------------------

void KespApp::note_focus(Focus focus) { focus_ = focus; }

// ---- the start-up hooks ---------------------------------------------------------------------

void KespApp::open_menu_from_env() {
  if (const auto row = hooks::menu_hook_from_env()) menu_hook_task(*row);
}

void KespApp::open_editor_from_env() {
  if (const auto hook = hooks::editor_hook_from_env()) editor_hook_task(*hook);
}

bool KespApp::open_editor_from_hook(hooks::EditorHook hook, bool reload) {
  if (!std::holds_alternative<api::StatusResult>(status_)) return false;
  switch (hook) {
    case hooks::EditorHook::Rule:
      open_editor(NewRule{});
      return true;
    case hooks::EditorHook::Wildcard:
      open_editor(NewWildcard{});
      return true;
    case hooks::EditorHook::EditRule:
      // Rules under review, of other programs and those a wildcard keeps cannot be edited here.
      for (const auto& rule : rules_page_->rules()) {
        if (!rule.review &&
            logic::wildcard_name_of(rule, wildcards()).kind == logic::RuleLock::Kind::None) {
          open_editor(EditRule{rule});
          return true;
        }
      }
      if (reload) {
        wildcards_page_->load();
        rules_page_->load();
      }
      return false;
    case hooks::EditorHook::EditWildcard:
      if (!wildcards().empty()) {
        open_editor(EditWildcard{wildcards().front()});
        return true;
      }
      if (reload) wildcards_page_->load();
      return false;
    case hooks::EditorHook::NoteRule:
    case hooks::EditorHook::NoteWildcard:
      if (notifications_ && !notifications_->items.empty()) {
        const api::Notification& first = notifications_->items.front();
        if (hook == hooks::EditorHook::NoteRule) {
          open_editor(RuleFromNotification{first});
          return true;
        }
        // A program without a folder has no folder wildcard: no editor opens for it.
        if (!logic::folder_pattern(first.program)) return false;
        open_editor(FolderWildcard{first.program});
        return true;
      }
      if (reload) load_notifications();
      return false;
  }
  return false;
}

void KespApp::editor_hook_task(hooks::EditorHook hook) { editor_hook_attempt(hook, 0); }

void KespApp::editor_hook_attempt(hooks::EditorHook hook, std::uint32_t attempt) {
  services_.scheduler->after(kHookWait, runtime::while_alive(life_, [this, hook, attempt] {
                               if (open_editor_from_hook(hook, attempt % kHookReloadEvery == 0))
                                 return;
                               if (attempt + 1 < kHookAttempts)
                                 editor_hook_attempt(hook, attempt + 1);
                             }));
}

void KespApp::menu_hook_task(std::uint64_t row) { menu_hook_attempt(row, 0); }

void KespApp::menu_hook_attempt(std::uint64_t row, std::uint32_t attempt) {
  services_.scheduler->after(kHookWait, runtime::while_alive(life_, [this, row, attempt] {
                               if (row >= visible_row_keys().size() && attempt + 1 < kHookAttempts)
                                 return menu_hook_attempt(row, attempt + 1);
                               // Also after the last miss: the menu then opens for whatever row is
                               // selected.
                               const std::vector<RowKey> rows = visible_row_keys();
                               if (row < rows.size()) {
                                 const RowKey& key = rows[static_cast<std::size_t>(row)];
                                 scroll_to_row(key);
                                 select_row(key);
                               }
                               services_.scheduler->after(
                                   kMenuHookOpenWait,
                                   runtime::while_alive(life_, [this] { open_row_menu(); }));
                             }));
}

}  // namespace kesp::ui::app

/*
 * Turns keyboard steps into row selection, scrolling and row menus on whichever page is shown. A
 * step collects the page's row keys, finds the next one from the current selection, asks for a
 * scroll and selects the row. Scrolling itself is left to the view: a request with a list, an
 * index and a serial is stored, and the app's changed() signal announces it. In return the view
 * reports the selected row's bounds and the window size, which place the row menu. While an editor
 * is open, moving the selection and opening a row or its menu do nothing.
 */
#include "ui/app/keyboard_route.hpp"

#include <utility>

#include "ui/app/kesp_app.hpp"
#include "ui/app/row_menu_router.hpp"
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

std::vector<RowKey> KeyboardRoute::visible_row_keys() const {
  // The order of the keys is the order in which the selection moves through the page.
  std::vector<RowKey> keys;
  const auto text_key = [&](RowKind kind, std::string text) {
    keys.push_back(RowKey::of_text(kind, std::move(text)));
  };
  switch (app_.page()) {
    case Page::Overview:
      keys = app_.overview_page().row_keys();
      break;
    case Page::Wildcards:
      keys = app_.wildcards_page().row_keys();
      break;
    case Page::Rules:
      keys = app_.rules_page().row_keys();
      break;
    case Page::Blocked:
      keys = app_.blocked_page().row_keys();
      break;
    case Page::Network: {
      const auto& network = app_.network_page();
      // Programs come before connections, so a step down from the last program reaches the first
      // connection. Data not loaded yet adds no rows, and a program without a name is passed over
      // because it has no key to select by.
      if (network.traffic_stats())
        for (const auto& p : network.traffic_stats()->programs)
          if (p.program) text_key(RowKind::Program, *p.program);
      if (network.connections())
        for (const auto& c : network.connections()->items)
          text_key(RowKind::Connection, logic::connection_row_key(c));
      break;
    }
    case Page::Lists:
      keys = app_.lists_page().row_keys();
      break;
    case Page::Alerts:
      keys = app_.alerts_page().row_keys();
      break;
    case Page::Audit:
      keys = app_.change_log_page().row_keys();
      break;
    case Page::System:
    case Page::Settings:
      break;
  }
  return keys;
}

// The rules page keeps its selection as a rule id, the other pages as a row key; both come out as
// a row key here.
std::optional<RowKey> KeyboardRoute::current_selection() const {
  if (app_.page() != Page::Rules) return app_.selected_row();
  if (!app_.selected_rule()) return std::nullopt;
  return RowKey::rule(*app_.selected_rule());
}

void KeyboardRoute::move_selection(row_menu::RowStep step) {
  if (app_.editor_open()) return;
  const std::vector<RowKey> rows = visible_row_keys();
  // page_rows_ is the step of a page up or down, as last reported by the view. No index means
  // there is no row to go to, and the selection stays.
  const auto index = row_menu::next_row_index(rows, current_selection(), step, page_rows_);
  if (!index) return;
  // Refers to the local list, so it stays valid even if the signal sent by scroll_to_row makes a
  // page rebuild its rows.
  const RowKey& key = rows[*index];
  scroll_to_row(key);
  app_.select_row(key);
}

namespace {

// The position of the first item that `matches` accepts.
template <class Range, class Match>
std::optional<std::size_t> position(const Range& items, Match matches) {
  // Items that do not match are counted too, because the result is a position in the shown list.
  // With programs a, one without a name, and b, the answer for b is 2, although b is only the
  // second selectable key.
  std::size_t i = 0;
  for (const auto& item : items) {
    if (matches(item)) return i;
    ++i;
  }
  return std::nullopt;
}

}  // namespace

void KeyboardRoute::scroll_to_row(const RowKey& key) {
  // A key is identified by a text or by a uuid, depending on its kind; each case checks the one it
  // needs.
  const std::string* text = key.text();
  const core::uuid::Uuid* id = key.uuid();
  std::optional<std::size_t> index;
  ScrollList list = ScrollList::Rules;
  switch (key.kind()) {
    case RowKind::Blocked:
      list = ScrollList::Blocked;
      if (text) index = app_.blocked_page().position(*text);
      break;
    case RowKind::Notification:
      list = ScrollList::Notifications;
      if (app_.notifications() && id)
        index = position(app_.notifications()->items, [&](const auto& n) { return n.id == *id; });
      break;
    case RowKind::Rule:
      list = ScrollList::Rules;
      if (text) index = app_.rules_page().position(*text);
      break;
    case RowKind::Wildcard:
      list = ScrollList::Wildcards;
      if (id) index = app_.wildcards_page().position(*id);
      break;
    case RowKind::Alert:
      list = ScrollList::Alerts;
      if (id) index = app_.alerts_page().position(*id);
      break;
    case RowKind::ChangeLog:
      list = ScrollList::ChangeLog;
      if (text) index = app_.change_log_page().position(*text);
      break;
    case RowKind::Program:
      // Only the network page's programs table scrolls; the overview's short lists do not.
      list = ScrollList::NetworkPrograms;
      if (app_.page() == Page::Network && app_.network_page().traffic_stats() && text)
        index = position(app_.network_page().traffic_stats()->programs,
                         [&](const auto& p) { return p.program && *p.program == *text; });
      break;
    case RowKind::Connection:
      list = ScrollList::Connections;
      if (app_.network_page().connections() && text)
        index = position(app_.network_page().connections()->items,
                         [&](const auto& c) { return logic::connection_row_key(c) == *text; });
      break;
    // These kinds have no scroll list here, so the request ends below without an index.
    case RowKind::List:
    case RowKind::Hash:
    case RowKind::Remote:
      break;
  }
  // A row that is not in its list leaves the earlier request as it was.
  if (!index) return;
  // The serial grows with each request, so asking twice for the same row still counts as a new
  // request.
  scroll_request_ = ScrollRequest{list, *index, ++scroll_serial_};
  emit app_.changed();
}

void KeyboardRoute::open_row_menu() {
  if (app_.editor_open()) return;
  auto key = current_selection();
  if (!key) return;
  // Asks for fresh bounds first, since the row may have moved or left the window since the last
  // report.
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
    // Compares the middles. In a window 800 high, a row at 600 with height 30 has its middle at
    // 615, past 400, so the menu's bottom edge is set at 604. A row at 100 gets the menu's top
    // edge at 126.
    if (b.y + b.height / 2 > window_height_ / 2) {
      at = {b.x + 24, b.y + 4};
      anchor = row_menu::Anchor::BottomLeft;
    } else {
      at = {b.x + 24, b.y + b.height - 4};
    }
  }
  app_.row_menus().show(*key, at, anchor);
  emit app_.changed();
}

void KeyboardRoute::open_selected_row() {
  if (app_.editor_open()) return;
  if (const auto key = current_selection()) app_.row_menus().open_row(*key);
}

bool KeyboardRoute::on_cancel_editor() { return app_.editors().on_cancel_editor(); }

void KeyboardRoute::move_editor_focus(bool backward) { app_.editors().move_editor_focus(backward); }

void KeyboardRoute::note_selected_row_bounds(std::optional<row_menu::RowBounds> bounds,
                                             double window_width, double window_height,
                                             std::size_t page_rows) {
  selected_bounds_ = bounds;
  // A report of zero rows keeps the last known page size, so paging still has a step to go by.
  if (page_rows > 0) page_rows_ = page_rows;
  window_width_ = window_width;
  window_height_ = window_height;
}

// The generation tells the old rows from the reloaded ones. A further call replaces a reveal that
// is still waiting.
void KeyboardRoute::reveal_rule_after_reload(std::string id, std::uint64_t rows_generation) {
  reveal_ = Reveal{std::move(id), rows_generation};
}

void KeyboardRoute::on_redraw() {
  if (!reveal_) return;
  const auto& rules = app_.rules_page();
  // Waits until the load is over and the rows differ from the noted generation; scrolling earlier
  // would look for the rule in the old rows.
  if (rules.rules_loading() || rules.rule_rows_generation() == reveal_->rows_generation) return;
  const RowKey key = RowKey::rule(std::move(reveal_->rule_id));
  // The id is moved into the key first, then the reveal is cleared before the scroll. The scroll
  // signals a change, and a redraw that follows must not find the same reveal again.
  reveal_.reset();
  // If the user has gone to another page meanwhile, the reveal is given up and not kept for later.
  if (app_.page() == Page::Rules) scroll_to_row(key);
}

void KeyboardRoute::note_window_size(double width, double height) {
  window_width_ = width;
  window_height_ = height;
}

}  // namespace kesp::ui::app

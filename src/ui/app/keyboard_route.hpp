// The main window's keyboard: where the focus lies, the row keys' way through the current page's
// rows, bringing a row into view, and the row menu opened from the keys beside the selected row.
// The window's shell owns one and hands the key filter to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/app/navigation.hpp"
#include "ui/keys/key_actions.hpp"
#include "ui/page_host/inputs.hpp"
#include "ui/row_menu/row_menu_state.hpp"
#include "ui/row_menu/row_stepping.hpp"

namespace kesp::ui::app {

class KespApp;

// Where the keyboard focus lies, as the window reports it and as the state asks for it: the
// main view's focus handle (the tables and their keys), one of the inputs, one of an editor's
// other controls, or elsewhere (a control of a page, nowhere).
struct Focus {
  using Input = pages::host::Input;
  enum class Kind : std::uint8_t { Elsewhere, MainView, Input, Control };
  Kind kind = Kind::Elsewhere;
  Input input = Input::Search;  // with Kind::Input
  std::string control{};        // with Kind::Control: its element id

  static Focus main_view() { return {Kind::MainView, Input::Search}; }
  static Focus on(Input which) { return {Kind::Input, which}; }
  static Focus on_control(std::string id) { return {Kind::Control, Input::Search, std::move(id)}; }
  friend bool operator==(const Focus&, const Focus&) = default;
};

class KeyboardRoute final : public keys::KeyActions {
 public:
  explicit KeyboardRoute(KespApp& app) : app_(app) {}

  // The keys of the rows the current page shows, in display order (filtered and sorted as drawn).
  [[nodiscard]] std::vector<RowKey> visible_row_keys() const;
  // The selection of the current page: the selected rule as a key on the rules page.
  [[nodiscard]] std::optional<RowKey> current_selection() const;
  // Up, Down, Home, End, Page Up and Page Down: selects the row `step` leads to (a page is
  // page_rows rows) and asks for it to be brought into view; nothing while an editor is open or
  // when the page shows no rows.
  void move_selection(row_menu::RowStep step) override;
  // Asks the list that shows `key`'s row to bring it into view; nothing when no loaded row
  // matches or its list does not scroll.
  void scroll_to_row(const RowKey& key);
  [[nodiscard]] const std::optional<ScrollRequest>& scroll_request() const {
    return scroll_request_;
  }
  // Shift+F10 and the menu key: the menu of the selected row, beside it; nothing while an editor
  // is open or when no row is selected.
  void open_row_menu() override;
  // Enter on the tables: the selected row opens, as a double click would, in its editor where
  // its menu offers one, else in its details; a blocked program in the editor of a new rule for
  // it, a change-log or alert entry in the rule or wildcard it is about; nothing while an editor
  // is open.
  void open_selected_row();
  // Escape: closes the open editor and gives the focus back to the tables; false (the key goes on
  // to the next handler) when no editor is open.
  [[nodiscard]] bool on_cancel_editor() override;
  // Tab and Shift+Tab in the editor (ui/editors).
  void move_editor_focus(bool backward) override;

  // The painted selected row leaves its bounds here (none while it lies outside its list's
  // viewport), and the window its size, for a menu opened from the keyboard; with `page_rows`
  // (0: not known, the last known stays) how many rows its list shows at once, the step of
  // Page Up and Page Down.
  void note_selected_row_bounds(std::optional<row_menu::RowBounds> bounds, double window_width,
                                double window_height, std::size_t page_rows = 0);
  // A new page: its rows have not been painted yet.
  void forget_row_bounds() { selected_bounds_.reset(); }
  [[nodiscard]] std::size_t page_rows() const { return page_rows_; }
  // Asks the window to leave the selected row's bounds anew, before the keys open its menu: a
  // report goes stale when the list moves in the window (a status line above it appears).
  void use_row_bounds_refresh(std::function<void()> refresh) {
    refresh_row_bounds_ = std::move(refresh);
  }
  // The window's size as it changes, so that a keyboard menu with no row bounds reported yet
  // still opens inside the window.
  void note_window_size(double width, double height);

  // A rule just saved: brought into view once the rules have been read again after the save (a
  // new list of rows starts the table over at its top), on the rules page; `rows_generation` is
  // the rules page's rows generation at the save.
  void reveal_rule_after_reload(std::string id, std::uint64_t rows_generation);
  // At every redraw: reveals the waiting rule once its reload has come in.
  void on_redraw();
  // A new page: no rule waits to be revealed.
  void forget_reveal() { reveal_.reset(); }

  // The window reports where the keyboard focus went, and the state asks for it here.
  void note_focus(Focus focus) { focus_ = std::move(focus); }
  [[nodiscard]] const Focus& focus() const { return focus_; }

 private:
  KespApp& app_;
  Focus focus_;
  std::optional<ScrollRequest> scroll_request_;
  std::uint64_t scroll_serial_ = 0;
  std::optional<row_menu::RowBounds> selected_bounds_;
  std::function<void()> refresh_row_bounds_;
  double window_width_ = 0;
  double window_height_ = 0;
  // Rows the list of the selection shows at once; one until a row told.
  std::size_t page_rows_ = 1;
  struct Reveal {
    std::string rule_id;
    std::uint64_t rows_generation = 0;
  };
  std::optional<Reveal> reveal_;
};

}  // namespace kesp::ui::app

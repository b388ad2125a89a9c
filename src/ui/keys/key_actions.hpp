// What the main window's keys do to the window's state. The window's shell (app::KespApp)
// implements it; the key filter hands each bound key to it.
#pragma once

#include "ui/row_menu/row_stepping.hpp"

namespace kesp::ui::keys {

class KeyActions {
 public:
  virtual ~KeyActions() = default;

  // Shift+F10 and the menu key: the menu of the selected row.
  virtual void open_row_menu() = 0;
  // Up, Down, Home, End, Page Up and Page Down: the row `step` leads to.
  virtual void move_selection(row_menu::RowStep step) = 0;
  // Escape: closes the open editor; false (the key goes on to the next handler) without one.
  [[nodiscard]] virtual bool on_cancel_editor() = 0;
  // Tab and Shift+Tab in an editor: its next or previous input.
  virtual void move_editor_focus(bool backward) = 0;
};

}  // namespace kesp::ui::keys

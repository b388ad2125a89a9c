// The key of one table row of the main window: one type for the pages, the keyboard's row
// stepping and the row menu.
#pragma once

#include "ui/row_menu/row_key.hpp"

namespace kesp::ui::app {

using row_menu::RowKey;
using row_menu::RowKind;

}  // namespace kesp::ui::app

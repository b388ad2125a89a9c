// Which row the keyboard's row keys select.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ui/row_menu/row_key.hpp"

namespace kesp::ui::row_menu {

enum class RowStep : std::uint8_t { Previous, Next, First, Last, PageUp, PageDown };

// The index of the row to select among `rows` (display order), never past the last, or none for
// an empty list. Without a selection, or one no longer shown, Previous, Last and PageUp go to the
// last row, Next, First and PageDown to the first; the steps never wrap around. PageUp and
// PageDown move `page` rows (at least one), stopping at the first and the last row.
[[nodiscard]] std::optional<std::size_t> next_row_index(std::span<const RowKey> rows,
                                                        const std::optional<RowKey>& selection,
                                                        RowStep step, std::size_t page = 1);

}  // namespace kesp::ui::row_menu

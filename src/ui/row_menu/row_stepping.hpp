// Which row the keyboard's row keys select.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ui/row_menu/row_key.hpp"

namespace kesp::ui::row_menu {

enum class RowStep : std::uint8_t { Previous, Next, First, Last };

// The index of the row to select among `rows` (display order), never past the last, or none for
// an empty list. Without a selection, or one no longer shown, Previous and Last go to the last
// row, Next and First to the first; the steps never wrap around.
[[nodiscard]] std::optional<std::size_t> next_row_index(std::span<const RowKey> rows,
                                                        const std::optional<RowKey>& selection,
                                                        RowStep step);

}  // namespace kesp::ui::row_menu

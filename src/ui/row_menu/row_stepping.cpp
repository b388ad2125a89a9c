/*
 * Looks the selected key up in the rows afresh on each call, so no stored index can go stale when
 * the list changes.
 */
#include "ui/row_menu/row_stepping.hpp"

#include <algorithm>

namespace kesp::ui::row_menu {

std::optional<std::size_t> next_row_index(std::span<const RowKey> rows,
                                          const std::optional<RowKey>& selection, RowStep step,
                                          std::size_t page) {
  if (rows.empty()) return std::nullopt;
  const std::size_t last = rows.size() - 1;
  if (step == RowStep::First) return 0;
  if (step == RowStep::Last) return last;
  const bool up = step == RowStep::Previous || step == RowStep::PageUp;
  const auto found = selection ? std::find(rows.begin(), rows.end(), *selection) : rows.end();
  if (found == rows.end()) return up ? last : 0;
  const auto i = static_cast<std::size_t>(found - rows.begin());
  const std::size_t by =
      step == RowStep::PageUp || step == RowStep::PageDown ? std::max<std::size_t>(page, 1) : 1;
  // Compared before the arithmetic because the indices are unsigned: with i = 2 and by = 4, i - by
  // would wrap to a huge value instead of stopping at 0.
  if (up) return i < by ? 0 : i - by;
  return last - i < by ? last : i + by;
}

}  // namespace kesp::ui::row_menu

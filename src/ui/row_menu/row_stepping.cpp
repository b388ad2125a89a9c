#include "ui/row_menu/row_stepping.hpp"

#include <algorithm>

namespace kesp::ui::row_menu {

std::optional<std::size_t> next_row_index(std::span<const RowKey> rows,
                                          const std::optional<RowKey>& selection, RowStep step) {
  if (rows.empty()) return std::nullopt;
  const std::size_t last = rows.size() - 1;
  if (step == RowStep::First) return 0;
  if (step == RowStep::Last) return last;
  const auto found = selection ? std::find(rows.begin(), rows.end(), *selection) : rows.end();
  if (found == rows.end()) return step == RowStep::Previous ? last : 0;
  const auto i = static_cast<std::size_t>(found - rows.begin());
  if (step == RowStep::Previous) return i == 0 ? 0 : i - 1;
  return i < last ? i + 1 : last;
}

}  // namespace kesp::ui::row_menu

// The texts and choices of the sort controls: the sortable header cells, the "Sort: {}" menu with
// its direction button, the caption that names a table's sort, and the sort a header click asks
// for. The table's sort map is read as it is held, so a stored column the table does not know
// (an older or edited file) names and checks nothing.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/sorting/sort_table.hpp"
#include "ui/sorting/sorting.hpp"

namespace kesp::ui::logic {

// Missing keys last in both directions; see sorting::compare_keys.
[[nodiscard]] std::strong_ordering compare_sort_keys(const sorting::SortKey& a,
                                                     const sorting::SortKey& b, bool desc);

// The same column flipped, else the clicked column in its default direction.
[[nodiscard]] sorting::SortSpec next_sort(const std::optional<sorting::SortSpec>& stored,
                                          const sorting::SortColumn& column);

// The table's stored sort, whatever its column.
[[nodiscard]] std::optional<sorting::SortSpec> stored_sort(const sorting::SortMap& sorts,
                                                           sorting::SortTable table);

// The column record of `key`; a key the table does not list stands for itself, ascending.
[[nodiscard]] sorting::SortColumn column_of(sorting::SortTable table, std::string_view key);

struct HeaderCell {
  std::string label;  // "Time ↓", "Time ↑" or "Time"
  bool sorted = false;
};
[[nodiscard]] HeaderCell sort_header(const sorting::SortMap& sorts, sorting::SortTable table,
                                     std::string_view key);

// "sorted by {label in lower case} ↓|↑" for the tables with a caption and a known stored column.
[[nodiscard]] std::optional<std::string> sort_caption(const sorting::SortMap& sorts,
                                                      sorting::SortTable table);

// "Sort: {}" with the stored column's label, or "default".
[[nodiscard]] std::string sort_menu_label(const sorting::SortMap& sorts, sorting::SortTable table);

struct SortMenuEntry {
  std::string label;
  bool checked = false;
  // What choosing it stores: none for "Default order".
  std::optional<sorting::SortSpec> spec;
};
// "Default order", then every column in the table's order.
[[nodiscard]] std::vector<SortMenuEntry> sort_menu(const sorting::SortMap& sorts,
                                                   sorting::SortTable table);

struct SortDirection {
  bool enabled = false;  // only with a stored sort
  bool desc = false;
  std::string tooltip;
};
[[nodiscard]] SortDirection sort_direction(const sorting::SortMap& sorts, sorting::SortTable table);

}  // namespace kesp::ui::logic

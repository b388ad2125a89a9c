/*
 * Derives what the sort headers, captions and menus show from the stored sorts, and works out the
 * sort a header click leads to. A sort is looked up by the table's name, and having none means the
 * default order. Nothing here changes the map: next_sort and sort_menu return the SortSpec to
 * store, and storing it is up to the caller.
 */
#include "ui/logic/sort_controls.hpp"

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::ui::logic {

using sorting::SortColumn;
using sorting::SortMap;
using sorting::SortSpec;
using sorting::SortTable;

std::strong_ordering compare_sort_keys(const sorting::SortKey& a, const sorting::SortKey& b,
                                       bool desc) {
  return sorting::compare_keys(a, b, desc);
}

SortSpec next_sort(const std::optional<SortSpec>& stored, const SortColumn& column) {
  // A click on the column already sorted by flips its direction. Another column starts in its own
  // first direction, whatever the previous one had.
  if (stored && stored->column == column.key) return {stored->column, !stored->desc};
  return {std::string(column.key), column.desc_first};
}

std::optional<SortSpec> stored_sort(const SortMap& sorts, SortTable table) {
  const auto found = sorts.find(table.name());
  if (found == sorts.end()) return std::nullopt;
  return found->second;
}

SortColumn column_of(SortTable table, std::string_view key) {
  if (const SortColumn* c = table.find_column(key)) return *c;
  // A key the table doesn't know serves as its own label. The result then views the caller's text
  // and must not outlive it.
  return {key, key, false};
}

HeaderCell sort_header(const SortMap& sorts, SortTable table, std::string_view key) {
  const SortColumn column = column_of(table, key);
  const auto stored = stored_sort(sorts, table);
  // Only the column sorted by gets an arrow and the active mark.
  if (stored && stored->column == key)
    return {core::text::format("{} {}", column.label, stored->desc ? "↓" : "↑"), true};
  return {std::string(column.label), false};
}

std::optional<std::string> sort_caption(const SortMap& sorts, SortTable table) {
  if (table == SortTable::NetworkPrograms) return std::nullopt;
  const auto stored = stored_sort(sorts, table);
  if (!stored) return std::nullopt;
  const SortColumn* column = table.find_column(stored->column);
  // A stored key without a column in this table has no label to show, so there is no caption.
  if (column == nullptr) return std::nullopt;
  return core::text::format("sorted by {} {}", core::text::to_lower(column->label),
                            stored->desc ? "↓" : "↑");
}

std::string sort_menu_label(const SortMap& sorts, SortTable table) {
  const auto stored = stored_sort(sorts, table);
  const SortColumn* column = stored ? table.find_column(stored->column) : nullptr;
  return core::text::format("Sort: {}", column ? column->label : std::string_view("default"));
}

std::vector<SortMenuEntry> sort_menu(const SortMap& sorts, SortTable table) {
  const auto stored = stored_sort(sorts, table);
  std::vector<SortMenuEntry> entries;
  entries.push_back({"Default order", !stored, std::nullopt});
  // An entry carries the column's first direction, not the stored one, so choosing the active
  // column again resets its direction.
  for (const SortColumn& c : table.columns())
    entries.push_back({std::string(c.label), stored && stored->column == c.key,
                       SortSpec{std::string(c.key), c.desc_first}});
  return entries;
}

SortDirection sort_direction(const SortMap& sorts, SortTable table) {
  const auto stored = stored_sort(sorts, table);
  // Without a stored sort this is false, so the tooltip reads as ascending while the first field
  // tells that no sort is set.
  const bool desc = stored && stored->desc;
  return {stored.has_value(), desc,
          desc ? "Descending: click for ascending" : "Ascending: click for descending"};
}

}  // namespace kesp::ui::logic

// Sorting the rows of the five sortable tables by one column, in the window, on the rows the
// service sent. Keys are built once per row; the sort is stable, so equal keys keep their order
// in both directions, and rows without a value end the table either way.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "core/api/monitor_records.hpp"
#include "core/api/rule_results.hpp"
#include "core/audit/audit_log.hpp"
#include "core/model/blocked.hpp"
#include "core/model/monitor_records.hpp"
#include "ui/sorting/sort_table.hpp"

namespace kesp::ui::sorting {

// A signed 128-bit whole number, wide enough for unsigned 64-bit counters and signed
// millisecond times alike.
struct SortNumber {
  std::int64_t hi = 0;
  std::uint64_t lo = 0;

  static constexpr SortNumber of(std::int64_t v) {
    return {v < 0 ? -1 : 0, static_cast<std::uint64_t>(v)};
  }
  static constexpr SortNumber of_unsigned(std::uint64_t v) { return {0, v}; }

  friend constexpr auto operator<=>(const SortNumber&, const SortNumber&) = default;
};

struct SortKey {
  enum class Kind : std::uint8_t { Missing, Text, Number };
  Kind kind = Kind::Missing;
  std::string text;  // lower-cased, compared by bytes
  SortNumber number;

  static SortKey missing() { return {}; }
  static SortKey of_text(std::string t) { return {Kind::Text, std::move(t), {}}; }
  static SortKey of_number(SortNumber n) { return {Kind::Number, {}, n}; }
};

// Missing keys after present ones in both directions; otherwise texts by bytes (a prefix
// first), numbers by value, a text before a number, all reversed when `desc` is set.
[[nodiscard]] std::strong_ordering compare_keys(const SortKey& a, const SortKey& b, bool desc);

// Each leaves the rows as they are when the SortSpec's column is not one of its table's (compared
// exactly).
void sort_change_log(std::vector<core::audit::AuditEntry>& rows, const SortSpec& spec);
void sort_rules(std::vector<core::api::RuleView>& rows, const SortSpec& spec);
void sort_blocked(std::vector<core::model::BlockedConnection>& rows, const SortSpec& spec);
void sort_network_programs(std::vector<core::api::ProgramTraffic>& rows, const SortSpec& spec);
void sort_network_connections(std::vector<core::model::ConnectionEntry>& rows,
                              const SortSpec& spec);

}  // namespace kesp::ui::sorting

#pragma once

// The time texts that the command line and the MCP tools take for their filters: an RFC 3339
// time, a date, or a period back from now.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/time/timestamp.hpp"

namespace kesp::core::time {

// "90s", "5m", "1h", "2d" in seconds: digits with an optional leading '+', then one of s, m, h,
// d; blanks around ignored. Nothing for zero, for a count whose seconds overflow, and for any
// other text.
[[nodiscard]] std::optional<std::uint64_t> parse_period(std::string_view text);

// `now` less `seconds`; nothing when that lies before the year 0000, which no time text names.
[[nodiscard]] std::optional<Timestamp> period_before(Timestamp now, std::uint64_t seconds);

// An RFC 3339 time (only a text with a time of day after its date is read as one), or a date
// YYYY-MM-DD meaning the start of that UTC day, or with `end_of_day` its last nanosecond
// (23:59:59.999999999). Nothing for any other text.
[[nodiscard]] std::optional<Timestamp> parse_time_or_date(std::string_view text, bool end_of_day);

}  // namespace kesp::core::time

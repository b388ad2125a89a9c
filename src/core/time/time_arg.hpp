#pragma once

// The time texts that the command line and the MCP tools take for their filters: an RFC 3339
// time, a date, or a period back from now.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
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

// The forms a time argument takes, for help and refusals.
inline constexpr std::string_view kTimeArgForms =
    "an RFC 3339 time such as 2026-11-01T00:00:00Z, a date YYYY-MM-DD (a UTC day) or a period "
    "back from now such as 90s, 5m, 2h or 7d";

// A time argument read: the instant, and for a period its seconds.
struct TimeArg {
  Timestamp at;
  std::optional<std::uint64_t> period;
};
enum class TimeArgFault : std::uint8_t { NotATime, BeforeYearZero };

// parse_time_or_date, else parse_period counted back from `now`.
[[nodiscard]] std::expected<TimeArg, TimeArgFault> read_time_arg(std::string_view text,
                                                                 bool end_of_day, Timestamp now);

// A since and an until as given (`text`) and as read (`at`), under the names the caller gives
// them ("--since" or "since").
struct TimeBound {
  std::string_view name;
  std::string_view text;
  Timestamp at;
};

// The refusal of a since later than its until, which no entry can lie between, naming both;
// nothing when since is at or before until. The command line and the MCP tools say it alike.
[[nodiscard]] std::optional<std::string> since_after_until(const TimeBound& since,
                                                           const TimeBound& until);

}  // namespace kesp::core::time

#include "core/time/time_arg.hpp"

#include <limits>

#include "core/text/decimal.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::time {

std::optional<std::uint64_t> parse_period(std::string_view raw) {
  const std::string_view t = text::trim(raw);
  if (t.size() < 2) return std::nullopt;
  std::uint64_t unit = 0;
  switch (t.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  std::string_view digits = t.substr(0, t.size() - 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  auto n = text::parse_unsigned(digits);
  if (!n || *n == 0 || *n > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
  return *n * unit;
}

std::optional<Timestamp> period_before(Timestamp now, std::uint64_t seconds) {
  const std::int64_t earliest = Timestamp::from_civil(0, 1, 1).unix_seconds();
  const std::int64_t at = now.unix_seconds();
  // The distance in unsigned arithmetic is exact for any two 64-bit instants.
  const std::uint64_t room = static_cast<std::uint64_t>(at) - static_cast<std::uint64_t>(earliest);
  if (at < earliest || seconds > room) return std::nullopt;
  const auto start =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(earliest) + (room - seconds));
  // A leap second's instant keeps its fraction of a second only.
  return Timestamp::from_unix(start, now.subsec_nanos() % Timestamp::kNanosPerSecond);
}

std::optional<Timestamp> parse_time_or_date(std::string_view t, bool end_of_day) {
  // Only a text with a time of day is read as RFC 3339; a bare date is a UTC day.
  if (t.size() > 10 && (t[10] == 'T' || t[10] == 't' || t[10] == ' ')) {
    if (auto ts = Timestamp::parse_rfc3339(t)) return *ts;
  }
  if (auto d = parse_date(t)) {
    // The day's last instant, not its last whole second: the times compared against it carry
    // fractions, and an end is inclusive.
    return end_of_day ? Timestamp::from_civil(d->year, d->month, d->day, 23, 59, 59, 999'999'999)
                      : Timestamp::from_civil(d->year, d->month, d->day);
  }
  return std::nullopt;
}

std::expected<TimeArg, TimeArgFault> read_time_arg(std::string_view text, bool end_of_day,
                                                   Timestamp now) {
  if (auto at = parse_time_or_date(text, end_of_day)) return TimeArg{*at, std::nullopt};
  const auto seconds = parse_period(text);
  if (!seconds) return std::unexpected(TimeArgFault::NotATime);
  const auto at = period_before(now, *seconds);
  if (!at) return std::unexpected(TimeArgFault::BeforeYearZero);
  return TimeArg{*at, seconds};
}

std::optional<std::string> since_after_until(const TimeBound& since, const TimeBound& until) {
  if (since.at <= until.at) return std::nullopt;
  return text::format("{} '{}' ({}) is after {} '{}' ({}): no time lies between them", since.name,
                      text::trim(since.text), since.at.to_string(), until.name,
                      text::trim(until.text), until.at.to_string());
}

}  // namespace kesp::core::time

/*
 * Checks how time arguments are read, with tables that pair a text with the value, or the nothing,
 * it must give. Many cases sit right at a limit: the largest period that fits 64 bits, the first
 * instant of the year 0, the last nanosecond of a day. Every instant is built from fixed fields or
 * limits, so the results do not depend on the clock.
 */
#include "core/time/time_arg.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kesp::core::time {
namespace {

TEST(TimeArg, PeriodsInSeconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // 2^64 - 1 divided by 86400 and rounded down is 213503982334601, so that is the largest count of
  // days; one more overflows when multiplied.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"90s", 90},
      {"5m", 300},
      {"2h", 7200},
      {" +2d ", 172800},
      {"007h", 25200},
      {"18446744073709551615s", kMax},
      {"213503982334601d", 213503982334601ULL * 86400},
      {"213503982334602d", std::nullopt},  // its seconds overflow
      {"0m", std::nullopt},
      {"15", std::nullopt},
      {"2w", std::nullopt},
      {"-1h", std::nullopt},
      {"++1h", std::nullopt},
      {"+h", std::nullopt},
      {"1.5h", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_period(text), seconds) << text;
}

TEST(TimeArg, PeriodBeforeStopsAtTheYearZero) {
  const Timestamp now = Timestamp::from_civil(2026, 12, 28, 10, 0, 0, 5);
  EXPECT_EQ(period_before(now, 7200), Timestamp::from_civil(2026, 12, 28, 8, 0, 0, 5));
  const Timestamp year0 = Timestamp::from_civil(0, 1, 1);
  // Going back by exactly `room` lands on the first second of the year 0 with the 5 ns kept; one
  // second more is refused.
  const auto room = static_cast<std::uint64_t>(now.unix_seconds() - year0.unix_seconds());
  EXPECT_EQ(period_before(now, room), Timestamp::from_unix(year0.unix_seconds(), 5));
  EXPECT_EQ(period_before(now, room + 1), std::nullopt);
  // min() already lies before the year 0, so no period back from it can be given.
  EXPECT_EQ(period_before(Timestamp::min(), 1), std::nullopt);
  EXPECT_EQ(period_before(Timestamp::max(), std::numeric_limits<std::uint64_t>::max()),
            std::nullopt);
}

TEST(TimeArg, TimesAndDates) {
  const Timestamp day = Timestamp::from_civil(2026, 12, 28);
  const Timestamp last = Timestamp::from_civil(2026, 12, 28, 23, 59, 59, 999'999'999);
  const Timestamp noon = Timestamp::from_civil(2026, 12, 28, 12);
  struct Case {
    std::string_view text;
    std::optional<Timestamp> start;
    std::optional<Timestamp> end;
  };
  // `start` and `end` differ only for a bare date, as a text with its own time of day ignores
  // end_of_day. 14:00 at +02:00 is 12:00 UTC, and a period such as 2h is not read at this level.
  const Case cases[] = {
      {"2026-12-28", day, last},
      {"2026-12-28T12:00:00Z", noon, noon},
      {"2026-12-28t14:00:00+02:00", noon, noon},
      {"2026-12-28 12:00:00Z", noon, noon},
      {"2026-02-29", std::nullopt, std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt, std::nullopt},
      {"2026-12-28T25:00:00Z", std::nullopt, std::nullopt},
      {"2026-12-28X12:00:00Z", std::nullopt, std::nullopt},
      {"26-12-28", std::nullopt, std::nullopt},
      {"yesterday", std::nullopt, std::nullopt},
      {"2h", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_time_or_date(c.text, false), c.start) << c.text;
    EXPECT_EQ(parse_time_or_date(c.text, true), c.end) << c.text;
  }
}

// A since later than its until is refused naming both as given and as read; at or before it,
// nothing is said.
TEST(TimeArg, ASinceAfterItsUntilIsNamed) {
  const Timestamp first = Timestamp::from_civil(2026, 12, 1, 0, 0, 0);
  const Timestamp later = Timestamp::from_civil(2026, 12, 28, 0, 0, 0);
  EXPECT_EQ(since_after_until({"--since", "2026-12-01", first}, {"--until", "2026-12-28", later}),
            std::nullopt);
  // Equal bounds pass, since one instant still lies between them.
  EXPECT_EQ(since_after_until({"since", "2026-12-28", later}, {"until", "2026-12-28", later}),
            std::nullopt);
  // The blanks around the given text are trimmed before it is quoted.
  EXPECT_EQ(since_after_until({"--since", " 2026-12-28 ", later}, {"--until", "2026-12-01", first}),
            "--since '2026-12-28' (2026-12-28T00:00:00Z) is after --until '2026-12-01' "
            "(2026-12-01T00:00:00Z): no time lies between them");
}

}  // namespace
}  // namespace kesp::core::time

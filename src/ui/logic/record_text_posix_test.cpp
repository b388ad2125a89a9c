// Local times under fixed zones; switching zones needs setenv and tzset.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {
namespace {

// Sets TZ for the length of one test and restores the earlier state at scope exit, so a zone
// cannot leak into later tests of the same process. Each change of TZ is followed by tzset, which
// makes the C library read the variable again.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    // The old value is copied into a string because the pointer from getenv may go stale once
    // setenv changes the variable.
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore TZ a second time, so the guard stays in its own scope.
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  // Empty when TZ was not set at all, which the destructor restores with unsetenv rather than with
  // an empty value.
  std::optional<std::string> saved_;
};

// Central European time with its summer time, spelled out so no zone files are needed.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Dereferences the parse result unchecked, so the text must be valid RFC 3339.
Timestamp instant(const char* text) { return *Timestamp::parse_rfc3339(text); }

TEST(LocalTimes, FormatAndClock) {
  ZoneGuard zone(kBerlin);
  // October 14 is still summer time, UTC+2, so 08:05 becomes 10:05; January is UTC+1 and gives
  // 09:05.
  EXPECT_EQ(format_time(instant("2025-10-14T08:05:09Z")), "2025-10-14 10:05:09");
  EXPECT_EQ(format_time(instant("2025-01-14T08:05:09Z")), "2025-01-14 09:05:09");
  const Timestamp now = instant("2025-10-14T22:01:00Z");  // Wednesday 00:01 local
  // Only two minutes before `now`, but on the previous local date, so the weekday is added.
  EXPECT_EQ(clock_text(instant("2025-10-14T21:59:00Z"), now), "Tue 23:59");
  EXPECT_EQ(clock_text(instant("2025-10-14T22:30:00Z"), now), "00:30");
  EXPECT_EQ(clock_text(instant("2025-10-24T16:30:00Z"), now), "Fri 18:30");
  // The same weekday as `now` still gets its name, because whole dates are compared, not weekdays.
  EXPECT_EQ(clock_text(instant("2025-10-07T22:30:00Z"), now), "Wed 00:30");  // a week back
}

TEST(LocalTimes, DailyBarsByLocalDate) {
  ZoneGuard zone(kBerlin);
  // 22:00, 23:00 and 00:00 local time.
  const std::vector<core::api::HourBucket> buckets = {{instant("2025-10-13T20:00:00Z"), 2},
                                                      {instant("2025-10-13T21:00:00Z"), 3},
                                                      {instant("2025-10-13T22:00:00Z"), 7}};
  // The buckets of 22:00 and 23:00 add up to 2 + 3 = 5; the third falls on the 14th locally
  // although its UTC date is the 13th.
  EXPECT_EQ(daily_bars(buckets), (std::vector<DayBar>{{5, "Mon 13.10", "Monday, 2025-10-13"},
                                                      {7, "Tue 14.10", "Tuesday, 2025-10-14"}}));
  EXPECT_TRUE(daily_bars({}).empty());
  // Across the end of summer time: the hour 02:00-03:00 comes twice, still one day.
  const std::vector<core::api::HourBucket> fall_back = {{instant("2025-10-26T00:00:00Z"), 1},
                                                        {instant("2025-10-26T01:00:00Z"), 1},
                                                        {instant("2025-10-26T22:00:00Z"), 1},
                                                        {instant("2025-10-26T23:00:00Z"), 1}};
  // 00:00Z and 01:00Z are both 02:00 local, 22:00Z is 23:00 and 23:00Z is midnight of the 27th,
  // hence 3 and 1.
  EXPECT_EQ(daily_bars(fall_back), (std::vector<DayBar>{{3, "Sun 26.10", "Sunday, 2025-10-26"},
                                                        {1, "Mon 27.10", "Monday, 2025-10-27"}}));
  // Only the last day is compared: out-of-order buckets start a new day.
  const std::vector<core::api::HourBucket> shuffled = {{instant("2025-10-13T08:00:00Z"), 1},
                                                       {instant("2025-10-14T08:00:00Z"), 1},
                                                       {instant("2025-10-13T09:00:00Z"), 1}};
  EXPECT_EQ(daily_bars(shuffled).size(), 3U);
}

TEST(LocalTimes, UtcZone) {
  ZoneGuard zone("UTC0");
  // This instant is -1 in Unix seconds, so times before the epoch must format like others.
  EXPECT_EQ(format_time(instant("1969-12-31T23:59:59Z")), "1969-12-31 23:59:59");
  EXPECT_EQ(clock_text(instant("1969-12-31T23:59:00Z"), instant("1970-01-01T00:01:00Z")),
            "Wed 23:59");
  EXPECT_EQ(clock_text(instant("2000-02-29T12:00:00Z"), instant("2000-03-01T12:00:00Z")),
            "Tue 12:00");
}

}  // namespace
}  // namespace kesp::ui::logic

/*
 * Checks Timestamp and the date strings around it against fixed values: civil fields, Unix counts
 * and RFC 3339 text are turned into instants, which are then read back through the opposite
 * conversion or compared with literal text. The arithmetic tests pin down saturation, borrowing
 * and the handling of leap seconds. The local-time tests at the end need setenv and so are left
 * out on Windows. They change the process-wide TZ variable, which the local conversions look at on
 * each call, and put it back at their end so that later tests in the same process start from the
 * original zone.
 */
#include "core/time/timestamp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>

namespace kesp::core::time {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();

// One instant with the exact text expected both from to_string and from append_to.
struct WriteCase {
  Timestamp instant;
  const char* text;
};

TEST(TimestampWrite, FractionDigitsYearsAndLeapSeconds) {
  // Has no fraction of its own, so a duration below one second added to it becomes exactly the
  // fraction that is written.
  const Timestamp base = Timestamp::from_civil(2024, 5, 1, 12, 34, 56);
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 1'000 ns gives
  // ".000001", while 100 ns needs ".000000100". Years are padded to four digits and signed only
  // outside 0..9999, hence "-0001" and "+10000". Nanoseconds count forward even before 1970, so
  // second -1 with 500'000'000 ns is 23:59:59.500, half a second before the epoch.
  const WriteCase cases[] = {
      {Timestamp::unix_epoch(), "1970-01-01T00:00:00Z"},
      {base, "2024-05-01T12:34:56Z"},
      {base.plus(nanoseconds(120'000'000)), "2024-05-01T12:34:56.120Z"},
      {base.plus(nanoseconds(1'000)), "2024-05-01T12:34:56.000001Z"},
      {base.plus(nanoseconds(100)), "2024-05-01T12:34:56.000000100Z"},
      {base.plus(nanoseconds(123'456'700)), "2024-05-01T12:34:56.123456700Z"},
      {base.plus(nanoseconds(999'999'999)), "2024-05-01T12:34:56.999999999Z"},
      {Timestamp::from_civil(0, 1, 1), "0000-01-01T00:00:00Z"},
      {Timestamp::from_civil(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
      {Timestamp::from_civil(10000, 1, 1), "+10000-01-01T00:00:00Z"},
      {Timestamp::from_civil(-1, 12, 31), "-0001-12-31T00:00:00Z"},
      {Timestamp::from_civil(-12345, 3, 1), "-12345-03-01T00:00:00Z"},
      {Timestamp::from_civil(2016, 12, 31, 23, 59, 60), "2016-12-31T23:59:60Z"},
      {Timestamp::from_civil(2016, 12, 31, 23, 59, 60, 500'000'000), "2016-12-31T23:59:60.500Z"},
      {Timestamp::from_unix(-1, 500'000'000), "1969-12-31T23:59:59.500Z"},
      {Timestamp::from_unix_millis(-1), "1969-12-31T23:59:59.999Z"},
      {Timestamp::min(), "-292277022657-01-27T08:29:52Z"},
      {Timestamp::max(), "+292277026596-12-04T15:30:07.999999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.instant.to_string(), c.text);
    // The text already in the string shows that append_to adds to its argument instead of
    // replacing it.
    std::string appended = "x";
    c.instant.append_to(appended);
    EXPECT_EQ(appended, std::string("x") + c.text);
  }
}

TEST(TimestampCivil, RoundTripsAcrossErasAndMonthEnds) {
  // Covers both sides of the century rule: 1900 and 2100 have no February 29, while 2000 and year
  // 0 do. The entry with second 60 must come back as second 60, not as second 0 of the next
  // minute. The last entry is the final whole second that fits, the one Timestamp::max() lies in.
  const CivilDateTime cases[] = {
      {1970, 1, 1, 0, 0, 0, 0},
      {2000, 2, 29, 23, 59, 59, 1},
      {1900, 2, 28, 12, 0, 0, 0},
      {2100, 3, 1, 0, 0, 0, 999'999'999},
      {0, 2, 29, 0, 0, 0, 0},
      {-400, 3, 1, 1, 2, 3, 4},
      {2016, 12, 31, 23, 59, 60, 5},
      {9999, 12, 31, 23, 59, 59, 0},
      {292'277'026'596, 12, 4, 15, 30, 7, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Timestamp::from_civil(c).to_civil(), c) << c.year << "-" << c.month << "-" << c.day;
  }
  // A round trip would also pass if both directions were wrong by the same amount; this fixed
  // count ties them to the epoch: 19'783 days of 86'400 s plus 8 h.
  EXPECT_EQ(Timestamp::from_civil(2024, 3, 1, 8).unix_seconds(), 1'709'280'000);
  // Out-of-range fields carry over.
  EXPECT_EQ(Timestamp::from_civil(2023, 13, 1), Timestamp::from_civil(2024, 1, 1));
  // Day 0 steps back to the last day of February, which is the 29th because 2024 is a leap year.
  EXPECT_EQ(Timestamp::from_civil(2024, 3, 0), Timestamp::from_civil(2024, 2, 29));
  EXPECT_EQ(Timestamp::from_civil(2024, 0, 1), Timestamp::from_civil(2023, 12, 1));
  // Seconds for a year this large do not fit in 64 bits, so the conversion has to saturate instead
  // of wrapping to some ordinary date.
  EXPECT_EQ(Timestamp::from_civil(kMaxI64, 1, 1), Timestamp::max());
  EXPECT_EQ(Timestamp::from_civil(kMinI64, 1, 1), Timestamp::min());
  // The latest instant falls in December of year 292277026596, so the very next January is already
  // out of range.
  EXPECT_EQ(Timestamp::from_civil(292'277'026'597, 1, 1), Timestamp::max());
}

TEST(TimestampUnix, MillisAndCarries) {
  EXPECT_EQ(Timestamp::from_unix_millis(1'500).unix_seconds(), 1);
  EXPECT_EQ(Timestamp::from_unix_millis(1'500).subsec_nanos(), 500'000'000u);
  // The nanosecond part is unsigned, so negative milliseconds round down: -1'500 ms is second -2
  // plus 500 ms, not second -1 minus 500 ms.
  EXPECT_EQ(Timestamp::from_unix_millis(-1'500).unix_seconds(), -2);
  EXPECT_EQ(Timestamp::from_unix_millis(-1'500).unix_millis(), -1'500);
  // 2'500'000'000 still fits in 32 bits; two whole seconds carry over and 500'000'000 ns remain.
  EXPECT_EQ(Timestamp::from_unix(3, 2'500'000'000u), Timestamp::from_unix(5, 500'000'000));
  // Because from_unix carries, a large nanosecond argument here means the next second and does not
  // mark a leap second.
  EXPECT_FALSE(Timestamp::from_unix(3, 1'500'000'000u).is_leap_second());
  EXPECT_EQ(Timestamp::from_unix(kMaxI64, 1'500'000'000u), Timestamp::max());
  EXPECT_EQ(Timestamp::max().unix_millis(), kMaxI64);
  EXPECT_EQ(Timestamp::min().unix_millis(), kMinI64);
  // This count is second -9'223'372'036'854'776 plus 192 ms. Those seconds times 1000 lie below
  // the int64 range although the final sum fits, so saturating before the milliseconds are added
  // would give a wrong answer.
  EXPECT_EQ(Timestamp::from_unix_millis(kMinI64).unix_millis(), kMinI64);
}

TEST(TimestampNow, IsCloseToTheSystemClock) {
  const auto before = std::chrono::system_clock::now();
  const Timestamp now = Timestamp::now();
  const auto after = std::chrono::system_clock::now();
  // The tick of system_clock differs between platforms, so both readings are brought to
  // nanoseconds before they are compared.
  const auto to_ns = [](auto tp) {
    return std::chrono::duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  };
  const std::int64_t ns = now.since(Timestamp::unix_epoch()).count();
  // The bounds are inclusive because the clock may return the same tick twice. The check relies on
  // the system clock not being set back between the readings.
  EXPECT_LE(to_ns(before), ns);
  EXPECT_GE(to_ns(after), ns);
}

TEST(TimestampArithmetic, SaturatesInsteadOfOverflowing) {
  EXPECT_EQ(Timestamp::max().plus_seconds(1), Timestamp::max());
  EXPECT_EQ(Timestamp::max().plus(nanoseconds(1)), Timestamp::max());
  EXPECT_EQ(Timestamp::min().plus_seconds(-1), Timestamp::min());
  EXPECT_EQ(Timestamp::min().minus(nanoseconds(1)), Timestamp::min());
  EXPECT_EQ(Timestamp::min().minus(nanoseconds::max()), Timestamp::min());
  // The smallest nanosecond count has no positive counterpart in 64 bits, so subtracting it cannot
  // be done by negating it and adding.
  EXPECT_EQ(Timestamp::max().minus(nanoseconds::min()), Timestamp::max());
  EXPECT_EQ(Timestamp::from_unix(kMaxI64 - 1).plus_seconds(kMaxI64), Timestamp::max());
  // Here even the difference in whole seconds overflows 64 bits, before any scaling to
  // nanoseconds.
  EXPECT_EQ(Timestamp::max().since(Timestamp::min()), nanoseconds::max());
  EXPECT_EQ(Timestamp::min().since(Timestamp::max()), nanoseconds::min());
  EXPECT_EQ(Timestamp::from_unix(0).since(Timestamp::min()), nanoseconds::max());
  // The extremes of a nanosecond count are reachable exactly.
  EXPECT_EQ(Timestamp::unix_epoch().plus(nanoseconds::min()).since(Timestamp::unix_epoch()),
            nanoseconds::min());
  // The smallest count, checked just above, is the harder one: it is held as second -9'223'372'037
  // plus 145'224'192 ns, and those seconds alone, in nanoseconds, already lie outside int64.
  // Saturating too early in since would miss the exact value.
  EXPECT_EQ(Timestamp::unix_epoch().plus(nanoseconds::max()).since(Timestamp::unix_epoch()),
            nanoseconds::max());
}

TEST(TimestampArithmetic, AddsAndSubtractsWithBorrow) {
  const Timestamp t = Timestamp::from_unix(10, 900'000'000);
  EXPECT_EQ(t.plus(nanoseconds(200'000'000)), Timestamp::from_unix(11, 100'000'000));
  // 900'000'000 - 950'000'000 is negative, so one second is borrowed: 10.9 s - 0.95 s = 9.95 s.
  EXPECT_EQ(t.minus(nanoseconds(950'000'000)), Timestamp::from_unix(9, 950'000'000));
  // The result is -0.1 s, kept as second -1 plus 900'000'000 ns.
  EXPECT_EQ(t.plus(nanoseconds(-11'000'000'000)), Timestamp::from_unix(-1, 900'000'000));
  EXPECT_EQ(t.plus_seconds(-20), Timestamp::from_unix(-10, 900'000'000));
  EXPECT_EQ(t.since(Timestamp::from_unix(11)), nanoseconds(-100'000'000));
  EXPECT_EQ(Timestamp::from_unix(11).since(t), nanoseconds(100'000'000));
  // Seconds are compared first, so the larger nanosecond part of t does not put it after second
  // 11.
  EXPECT_LT(t, Timestamp::from_unix(11));
}

TEST(TimestampArithmetic, LeapSecondCountsAsElapsedTime) {
  // Held as the Unix second of 23:59:59 with 1'300'000'000 ns, which is why it sorts between that
  // second's last ordinary instant and midnight.
  const Timestamp leap = Timestamp::from_civil(2016, 12, 31, 23, 59, 60, 300'000'000);
  ASSERT_TRUE(leap.is_leap_second());
  EXPECT_GT(leap, Timestamp::from_civil(2016, 12, 31, 23, 59, 59, 999'999'999));
  EXPECT_LT(leap, Timestamp::from_civil(2017, 1, 1));
  EXPECT_EQ(leap.plus(nanoseconds(0)), leap);
  // 1'300'000'000 + 500'000'000 stays below two seconds, so the result is still inside the leap
  // second.
  EXPECT_EQ(leap.plus(nanoseconds(500'000'000)).to_string(), "2016-12-31T23:59:60.800Z");
  // 2'100'000'000 ns passes the end of the leap second. Seconds 59 and 60 use up two of those
  // seconds, which leaves 0.1 s after midnight.
  EXPECT_EQ(leap.plus(nanoseconds(800'000'000)).to_string(), "2017-01-01T00:00:00.100Z");
  // Going back, 1'300'000'000 - 500'000'000 leaves 800'000'000 ns, an ordinary instant of second
  // 59.
  EXPECT_EQ(leap.minus(nanoseconds(500'000'000)).to_string(), "2016-12-31T23:59:59.800Z");
  // The remaining 0.7 s of the leap second counts towards the ten, so the result is 9.3 s after
  // midnight and not 10.3 s.
  EXPECT_EQ(leap.plus_seconds(10).to_string(), "2017-01-01T00:00:09.300Z");
  EXPECT_EQ(leap.plus_seconds(-10).to_string(), "2016-12-31T23:59:50.300Z");
  EXPECT_EQ(leap.since(Timestamp::from_civil(2016, 12, 31, 23, 59, 59)),
            nanoseconds(1'300'000'000));
}

// A text to read, with either the form it is written back in or the reason it is refused.
struct ParseCase {
  const char* text;
  const char* written;  // nullptr: refused with `error`
  const char* error;
};

TEST(TimestampParse, AcceptedFormsAndReasons) {
  // An offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00Z, and 03:30 at -04:30 is 08:00Z
  // too. Digits after the ninth are cut, not rounded. Month 13 or day 32 is "out of range" as a
  // field, while February 30 passes the field checks and fails as a date. Second 60 is accepted in
  // any minute. In the last row the local time itself is representable, but the offset moves it
  // one minute before the earliest instant.
  const ParseCase cases[] = {
      {"2024-03-01T08:00:00Z", "2024-03-01T08:00:00Z", nullptr},
      {"2024-03-01T10:00:00+02:00", "2024-03-01T08:00:00Z", nullptr},
      {"2024-03-01 08:00:00Z", "2024-03-01T08:00:00Z", nullptr},
      {"2024-03-01t08:00:00z", "2024-03-01T08:00:00Z", nullptr},
      {"2024-03-01T08:00:00UTC", "2024-03-01T08:00:00Z", nullptr},
      {"2024-03-01T08:00:00 utc", "2024-03-01T08:00:00Z", nullptr},
      {"2024-03-01T08:00:00 Z", "2024-03-01T08:00:00Z", nullptr},
      {"2024-03-01T03:30:00-0430", "2024-03-01T08:00:00Z", nullptr},
      {"2024-03-01T03:30:00\u221204:30", "2024-03-01T08:00:00Z", nullptr},
      {"2024-03-01T00:30:00+23:59", "2024-02-29T00:31:00Z", nullptr},
      {"2024-03-01T08:00:00.5Z", "2024-03-01T08:00:00.500Z", nullptr},
      {"2024-03-01T08:00:00.123456789999Z", "2024-03-01T08:00:00.123456789Z", nullptr},
      {"2024-03-01T08:00:00.000001Z", "2024-03-01T08:00:00.000001Z", nullptr},
      {"2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.500Z", nullptr},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", nullptr},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", nullptr},
      {"+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00Z", nullptr},
      {"-0001-12-31T00:00:00Z", "-0001-12-31T00:00:00Z", nullptr},
      {"2024-3-1T8:0:0Z", "2024-03-01T08:00:00Z", nullptr},
      {" 2024-03-01T08:00:00Z ", "2024-03-01T08:00:00Z", nullptr},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", nullptr},
      {"2024-03-01T08:00:00.000000000Z", "2024-03-01T08:00:00Z", nullptr},
      {"2024-03-01T08:00:00.1234567891Z", "2024-03-01T08:00:00.123456789Z", nullptr},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z", nullptr},
      {"2024-03-01T08:00:00.5z", "2024-03-01T08:00:00.500Z", nullptr},
      {"2024-01-05 12:20:30+02:00", "2024-01-05T10:20:30Z", nullptr},
      {"2024-01-05t10:20:30.123456789z", "2024-01-05T10:20:30.123456789Z", nullptr},
      {"2024-01-05T10:20:30uTc", "2024-01-05T10:20:30Z", nullptr},
      // White space before each number, each separator and the offset; any run of colons and
      // white space inside the offset.
      {"2024 - 01 - 05T 10 : 20 : 30 +02: :30", "2024-01-05T07:50:30Z", nullptr},
      {"\u00a02024-01-05T10:20:30\u3000Z\u2003", "2024-01-05T10:20:30Z", nullptr},
      {"2024-01-05T10:20:30+02 30", "2024-01-05T07:50:30Z", nullptr},
      {"2024-03-01T08:00:60Z", "2024-03-01T08:00:60Z", nullptr},
      {"2024-01-05T10:20:30 x", nullptr, "input contains invalid characters"},
      {"2024-01-05T10:20:30Z x", nullptr, "trailing input"},
      {"2024-01-05 T10:20:30Z", nullptr, "input contains invalid characters"},
      {"2024-01-05T10:20:30+2:00", nullptr, "input contains invalid characters"},
      {"2024-01-05T10:20:30+02:0", nullptr, "premature end of input"},
      {"2024-01-05T10:20:30+02:", nullptr, "premature end of input"},
      {"2024-01-05T10:20:30-", nullptr, "premature end of input"},
      {"2024-01-05T10:20:30\u2212", nullptr, "premature end of input"},
      {"2024-01-05T10:20:30+99:00", nullptr, "input is out of range"},
      {"2024-01-32T10:20:30Z", nullptr, "input is out of range"},
      {"2024-01-00T10:20:30Z", nullptr, "input is out of range"},
      {"2023-02-29T00:00:00Z", nullptr, "no possible date and time matching input"},
      {"1900-02-29T00:00:00Z", nullptr, "no possible date and time matching input"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z", nullptr},
      {"2024-03-01", nullptr, "premature end of input"},
      {"2024-03-01T08:00:00", nullptr, "premature end of input"},
      {"2024-03-01T08:00", nullptr, "premature end of input"},
      {"2024-03-01T08:00:00+02", nullptr, "premature end of input"},
      {"2024-03-01T08:00:00.Z", nullptr, "input contains invalid characters"},
      {"", nullptr, "premature end of input"},
      {"2024/03/01T08:00:00Z", nullptr, "input contains invalid characters"},
      {"2024-03-01X08:00:00Z", nullptr, "input contains invalid characters"},
      {"2024-03-01T08:00:00Q", nullptr, "input contains invalid characters"},
      {"2024-03-01T08:00:00+0a:00", nullptr, "input contains invalid characters"},
      {"2024-03-01T08:00:00Zjunk", nullptr, "trailing input"},
      {"2024-03-01T08:00:00+02:00:00", nullptr, "trailing input"},
      {"2024-03-01T08:00:0aZ", nullptr, "input contains invalid characters"},
      {"2024-03-01T08:00:00.12a4Z", nullptr, "input contains invalid characters"},
      {"2024-13-01T08:00:00Z", nullptr, "input is out of range"},
      {"2024-13-01T08:00:00.5Z", nullptr, "input is out of range"},
      {"2024-04-31T08:00:00.999999999Z", nullptr, "no possible date and time matching input"},
      {"2024-00-01T08:00:00Z", nullptr, "input is out of range"},
      {"2023-02-29T08:00:00Z", nullptr, "no possible date and time matching input"},
      {"2024-02-30T08:00:00Z", nullptr, "no possible date and time matching input"},
      {"2024-03-01T24:00:00Z", nullptr, "input is out of range"},
      {"2024-03-01T08:60:00Z", nullptr, "input is out of range"},
      {"2024-03-01T08:00:61Z", nullptr, "input is out of range"},
      {"2024-03-01T08:00:00+24:00", nullptr, "input is out of range"},
      {"2024-03-01T08:00:00+02:60", nullptr, "input is out of range"},
      {"+99999999999999999999-01-01T00:00:00Z", nullptr, "input is out of range"},
      {"+292277026596-12-04T15:30:08Z", nullptr, "input is out of range"},
      {"-292277022657-01-27T08:29:51Z", nullptr, "input is out of range"},
      {"-292277022657-01-27T08:29:52+00:01", nullptr, "input is out of range"},
  };
  for (const auto& c : cases) {
    const auto parsed = Timestamp::parse_rfc3339(c.text);
    if (c.written != nullptr) {
      // An ASSERT, because the next line dereferences the result; it ends the whole test at the
      // first failure. The message, with its call to error(), is evaluated only when the assertion
      // fails, which is when an error is there.
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(parsed->to_string(), c.written) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text << " read as " << parsed->to_string();
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

TEST(TimestampParse, WrittenFormReadsBackExactly) {
  // Picks values that would lose something in a weaker text form: nine-digit fractions, signed
  // years, both ends of the range, and the last nanosecond of a leap second, where the nanosecond
  // part is 1'999'999'999.
  const Timestamp cases[] = {
      Timestamp::unix_epoch(),
      Timestamp::from_unix(1'709'280'000, 123'456'789),
      Timestamp::from_unix(-62'167'219'200, 1'000),  // year 0
      Timestamp::from_civil(2016, 12, 31, 23, 59, 60, 999'999'999),
      Timestamp::from_civil(-5000, 6, 15, 1, 2, 3, 4),
      Timestamp::max(),
      Timestamp::min(),
  };
  for (const Timestamp& t : cases) {
    const auto back = Timestamp::parse_rfc3339(t.to_string());
    ASSERT_TRUE(back.has_value()) << t.to_string() << ": " << back.error();
    // Compares instants, not texts, so a digit dropped in writing would show here.
    EXPECT_EQ(*back, t) << t.to_string();
  }
}

TEST(TimestampDates, UtcAndStrictDateNames) {
  EXPECT_EQ(utc_date_string(Timestamp::from_civil(2024, 3, 1, 23, 59, 59)), "2024-03-01");
  // A leap second belongs to the day it ends, not to the one that follows.
  EXPECT_EQ(utc_date_string(Timestamp::from_civil(2016, 12, 31, 23, 59, 60)), "2016-12-31");
  EXPECT_EQ(utc_date_string(Timestamp::from_civil(10000, 1, 1)), "+10000-01-01");
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(parse_date("2024-02-29"), (CivilDate{2024, 2, 29}));
  EXPECT_EQ(parse_date("0000-01-01"), (CivilDate{0, 1, 1}));
  // Unlike parse_rfc3339, parse_date takes no missing zero, outer white space or signed year, so
  // "+2024-01-01" is refused although utc_date_string writes such a sign for years past 9999.
  for (const char* bad :
       {"2023-02-29", "2024-13-01", "2024-00-10", "2024-01-00", "2024-1-01", "2024-01-01T",
        " 2024-01-01", "2024/01/01", "20240101", "+2024-01-01", "2024-0a-01", ""}) {
    EXPECT_EQ(parse_date(bad), std::nullopt) << bad;
  }
}

#if !defined(_WIN32)
TEST(TimestampDates, LocalDateFollowsTheZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the text getenv points to; afterwards `old` is only
  // compared with nullptr.
  const std::string saved = old != nullptr ? old : "";
  const Timestamp t = Timestamp::from_civil(2024, 3, 1, 22, 30);
  // A changed TZ takes effect at the next conversion, since the zone code compares the variable
  // with the value it last saw and does not wait out its one-minute interval.
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(local_date_string(t), "2024-03-01");
  setenv("TZ", "XXX-05", 1);  // five hours east of UTC, no rules file needed
  EXPECT_EQ(local_date_string(t), "2024-03-02");
  // In POSIX zone strings a plus sign means west of UTC, so 02:00 becomes 21:00 of the day before,
  // here February 29.
  setenv("TZ", "XXX+05", 1);
  EXPECT_EQ(local_date_string(Timestamp::from_civil(2024, 3, 1, 2)), "2024-02-29");
  // The 999 ms are cut off, so second 9 is not rounded up to 10.
  EXPECT_EQ(local_time_string(Timestamp::from_civil(2024, 3, 1, 2, 5, 9, 999'000'000)),
            "2024-02-29 21:05:09");
  setenv("TZ", "XXX-05:30", 1);
  EXPECT_EQ(local_time_string(t), "2024-03-02 04:00:00");
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(local_time_string(Timestamp::from_civil(2024, 12, 31, 23, 59, 59)),
            "2024-12-31 23:59:59");
  // An unset TZ and an empty one are different settings, so a variable that was absent is removed
  // again. The checks above are EXPECTs, which do not return on failure, so this is still reached.
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST(TimestampDates, LocalTimeNamesItsZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  const Timestamp t = Timestamp::from_civil(2024, 3, 1, 22, 30, 5, 900'000'000);
  // The signs are opposite: "XXX-05" is POSIX for five hours east of UTC, which is shown as
  // "UTC+05:00".
  const struct {
    const char* tz;
    const char* shown;
  } cases[] = {
      {"UTC", "2024-03-01 22:30:05 UTC"},
      {"XXX-05", "2024-03-02 03:30:05 UTC+05:00"},
      {"XXX+05", "2024-03-01 17:30:05 UTC-05:00"},
      {"XXX-05:30", "2024-03-02 04:00:05 UTC+05:30"},
      {"XXX+03:45", "2024-03-01 18:45:05 UTC-03:45"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(local_time_string_with_zone(t), c.shown) << c.tz;
    // The zone suffix never changes the time shown before it.
    EXPECT_EQ(local_time_string_with_zone(t).substr(0, 19), local_time_string(t)) << c.tz;
    // Repeated under each zone to show that the UTC form does not depend on TZ.
    EXPECT_EQ(utc_time_string(t), "2024-03-01 22:30:05 UTC") << c.tz;
  }
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

// The zone is set once for many conversions: each instant still gets the offset of its own side
// of a change to or from summer time.
TEST(TimestampDates, OneZoneGivesEachInstantItsSummerOrWinterTime) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  // Summer time starts on the last Sunday of March at 02:00 local time, the default hour, and ends
  // on the last Sunday of October at 03:00 summer time. Both changes fall at 01:00 UTC.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // Each change is tested one second before and exactly at it. In October the clock goes from
  // 02:59:59 back to 02:00:00, so only the offset tells the two passes through that hour apart.
  // The last row repeats the first to show that no offset from the rows between is carried over.
  const struct {
    Timestamp t;
    const char* shown;
  } cases[] = {
      {Timestamp::from_civil(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59:59 UTC+01:00"},
      {Timestamp::from_civil(2024, 3, 31, 1, 0, 0), "2024-03-31 03:00:00 UTC+02:00"},
      {Timestamp::from_civil(2024, 10, 27, 0, 59, 59), "2024-10-27 02:59:59 UTC+02:00"},
      {Timestamp::from_civil(2024, 10, 27, 1, 0, 0), "2024-10-27 02:00:00 UTC+01:00"},
      {Timestamp::from_civil(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59:59 UTC+01:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_time_string_with_zone(c.t), c.shown);
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}
#endif

}  // namespace
}  // namespace kesp::core::time

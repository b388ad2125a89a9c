#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kesp::core::time {

// A calendar date in the proleptic Gregorian calendar; year 0 is 1 BCE.
struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// A UTC date and time of day. During a leap second `second` is 60.
struct CivilDateTime {
  std::int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanos = 0;  // always below one second

  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// A UTC instant with nanosecond precision. Seconds are kept apart from nanoseconds because a
// single 64-bit nanosecond count spans only about 292 years around 1970.
//
// A sub-second part of one second or more marks a leap second (read from "23:59:60.5"); it sorts
// after every other instant of the same second and before the next one.
class Timestamp {
 public:
  static constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

  // The Unix epoch.
  constexpr Timestamp() = default;

  // Nanoseconds of a second or more carry into the seconds (saturating).
  static Timestamp from_unix(std::int64_t seconds, std::uint32_t nanos = 0);
  static Timestamp from_unix_millis(std::int64_t millis);
  static Timestamp unix_epoch() { return Timestamp{}; }
  static Timestamp now();

  // The earliest and the latest representable instants; arithmetic saturates at them.
  static constexpr Timestamp min() {
    return Timestamp(std::numeric_limits<std::int64_t>::min(), 0);
  }
  static constexpr Timestamp max() {
    return Timestamp(std::numeric_limits<std::int64_t>::max(), kNanosPerSecond - 1);
  }

  // Fields outside their usual ranges carry over (month 13 is January of the next year, day 0
  // the last day of the previous month). Second 60 with nanos below one second is a leap second.
  // Instants beyond the representable range saturate.
  static Timestamp from_civil(std::int64_t year, int month, int day, int hour = 0, int minute = 0,
                              int second = 0, std::uint32_t nanos = 0);
  static Timestamp from_civil(const CivilDateTime& civil);

  std::int64_t unix_seconds() const { return seconds_; }
  std::uint32_t subsec_nanos() const { return nanos_; }
  // Saturates at the limits of int64.
  std::int64_t unix_millis() const;
  bool is_leap_second() const { return nanos_ >= kNanosPerSecond; }

  CivilDateTime to_civil() const;

  // Saturating; a duration added to a leap second stays inside it while it can, as elapsed time.
  Timestamp plus_seconds(std::int64_t seconds) const;
  Timestamp plus(std::chrono::nanoseconds duration) const;
  Timestamp minus(std::chrono::nanoseconds duration) const;
  // Saturating; negative when `earlier` is in fact later.
  std::chrono::nanoseconds since(Timestamp earlier) const;

  // RFC 3339 in UTC: fraction of 0, 3, 6 or 9 digits, always "Z"; years outside 0..9999 signed.
  std::string to_string() const;
  void append_to(std::string& out) const;

  // Lenient RFC 3339 reader; the error is the reason only, e.g. "premature end of input".
  static std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

  friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;
  friend constexpr bool operator==(const Timestamp&, const Timestamp&) = default;

 private:
  constexpr Timestamp(std::int64_t seconds, std::uint32_t nanos)
      : seconds_(seconds), nanos_(nanos) {}
  Timestamp add(std::int64_t seconds, std::int64_t nanos) const;

  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

// "YYYY-MM-DD" of the instant's UTC date, as daily files are named.
std::string utc_date_string(Timestamp instant);
// "YYYY-MM-DD" of the instant's date in the local time zone (UTC when the zone cannot tell).
std::string local_date_string(Timestamp instant);
// "YYYY-MM-DD HH:MM:SS" of the instant in the local time zone (UTC when the zone cannot tell).
std::string local_time_string(Timestamp instant);
// local_time_string and its zone as an offset from UTC: "2024-03-02 04:00:00 UTC+05:30", or
// "... UTC" when the zone is UTC or cannot tell.
std::string local_time_string_with_zone(Timestamp instant);
// "YYYY-MM-DD HH:MM:SS UTC" of the instant, for times shown as the service keeps them.
std::string utc_time_string(Timestamp instant);
// Strict "YYYY-MM-DD" of an existing date; anything else gives nothing.
std::optional<CivilDate> parse_date(std::string_view text);

}  // namespace kesp::core::time

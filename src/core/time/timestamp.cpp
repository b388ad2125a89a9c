/*
 * Converts between instants, held as Unix seconds plus nanoseconds, and calendar fields, and reads
 * and writes them as RFC 3339 text. A nanosecond part of one second or more marks a leap second,
 * held on the :59 before it; arithmetic, output and parsing all rely on that. Parsing tries the
 * exact written form first, then a lenient scanner, and checks the ranges after either. Arithmetic
 * that would overflow ends at the lowest or highest instant, while parsing returns an error. The
 * local-time texts ask the platform for the zone and fall back to UTC.
 */
#include "core/time/timestamp.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/time/local_date.hpp"

namespace kesp::core::time {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// As an int64, so that sums with negative nanoseconds stay signed.
constexpr std::int64_t kNanos = Timestamp::kNanosPerSecond;
constexpr std::int64_t kSecondsPerDay = 86'400;
// Far beyond the years whose seconds fit in int64 (about 2.9e11), small enough for the day
// arithmetic below never to overflow.
constexpr std::int64_t kYearLimit = 400'000'000'000;

// Compares with the limit before adding, because signed overflow is undefined. On failure `out` is
// left as it was; it may be the same variable as an operand.
bool checked_add(std::int64_t a, std::int64_t b, std::int64_t& out) {
  if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) return false;
  out = a + b;
  return true;
}

// b is never negated, so the lowest int64 works as b too: kMax + b is formed only for a negative b
// and kMin + b only for a positive one.
bool checked_sub(std::int64_t a, std::int64_t b, std::int64_t& out) {
  if ((b < 0 && a > kMax + b) || (b > 0 && a < kMin + b)) return false;
  out = a - b;
  return true;
}

// One bound for each pairing of signs. kMin is divided only by a positive operand, since kMin / -1
// would itself overflow.
bool checked_mul(std::int64_t a, std::int64_t b, std::int64_t& out) {
  if (a != 0 && b != 0) {
    if (a > 0 ? (b > 0 ? a > kMax / b : b < kMin / a) : (b > 0 ? a < kMin / b : a < kMax / b)) {
      return false;
    }
  }
  out = a * b;
  return true;
}

// Rounds down where C++ rounds toward zero: second -1 divided by 86400 gives day -1, not day 0,
// which keeps instants before 1970 on the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The remainder that goes with floor_div, with the sign of b: -1 modulo 86400 is 86399, the last
// second of the day before.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Howard Hinnant's days_from_civil; month must be 1..12, |year| below kYearLimit.
std::int64_t days_from_civil(std::int64_t year, int month, std::int64_t day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // The calendar repeats every 400 years, or 146,097 days. Taking off 399 first makes the division
  // round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  // (153 * mp + 2) / 5 is the number of days before month mp, counted from March: 0, 31, 61, 92
  // and so on.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Moves day 0 from 1 March of the year 0 to 1 January 1970. That date has era 4 and doe 135,080,
  // and 584,388 + 135,080 - 719,468 is 0.
  return era * 146'097 + doe - 719'468;
}

// Undoes days_from_civil by the same years from March. Day 0 gives era 4, doe 135,080, yoe 369 and
// doy 306, so mp is 10 and the date 1 January; the year is 369 + 1600 + 1 = 1970.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;
  // Takes out the leap days passed so far before dividing by 365. The last term keeps day 146,096,
  // the leap day that ends an era, in year 399; without it the result would be 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<int>(m), static_cast<int>(d)};
}

bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// `month` indexes the table unchecked, so callers must have made sure of 1..12.
int days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

// Seconds since the epoch of a civil time with all fields in range (second 0..59); false when
// the result does not fit.
bool civil_to_seconds(std::int64_t year, int month, std::int64_t day, std::int64_t second_of_day,
                      std::int64_t& out) {
  // Must come before days_from_civil, whose arithmetic relies on this limit.
  if (year >= kYearLimit || year <= -kYearLimit) return false;
  const std::int64_t days = days_from_civil(year, month, day);
  std::int64_t seconds = 0;
  // From 1970 on the second of the day is simply added. Day -1 at second 86,399 takes the other
  // way: 0 * 86,400 + (86,399 - 86,400) = -1.
  if (days >= 0) {
    return checked_mul(days, kSecondsPerDay, seconds) && checked_add(seconds, second_of_day, out);
  }
  // The first day of the range starts before the minimum; count from its end instead.
  return checked_mul(days + 1, kSecondsPerDay, seconds) &&
         checked_add(seconds, second_of_day - kSecondsPerDay, out);
}

// Fills the field from its right end with leading zeros and returns the position after it. Digits
// beyond `width` are lost from the left, so the caller must give enough room.
char* write_digits(char* p, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// A year outside 0..9999 gets a sign, without which Scanner::year takes no more than four digits.
// 12345 is written +12345 and -5 is written -0005.
char* write_year(char* p, std::int64_t year) {
  if (year >= 0 && year <= 9999) return write_digits(p, static_cast<std::uint64_t>(year), 4);
  *p++ = year < 0 ? '-' : '+';
  // |year| stays far below 2^63, so negation is safe.
  const auto magnitude = static_cast<std::uint64_t>(year < 0 ? -year : year);
  int width = 4;
  for (std::uint64_t v = magnitude / 10000; v != 0; v /= 10) ++width;
  return write_digits(p, magnitude, width);
}

char* write_date(char* p, const CivilDate& date) {
  p = write_year(p, date.year);
  *p++ = '-';
  p = write_digits(p, static_cast<std::uint64_t>(date.month), 2);
  *p++ = '-';
  return write_digits(p, static_cast<std::uint64_t>(date.day), 2);
}

std::string date_string(const CivilDate& date) {
  // The longest year that int64 seconds reach has twelve digits; with its sign and "-MM-DD" that
  // makes 19 characters.
  char buffer[32];
  char* end = write_date(buffer, date);
  return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

// The reasons a date and time reader gives, one per kind of fault.
enum class ParseError : std::uint8_t {
  kOutOfRange,
  kImpossible,
  kNotEnough,
  kInvalid,
  kTooShort,
  kTooLong,
  kBadFormat,
};

std::string reason(ParseError error) {
  switch (error) {
    case ParseError::kOutOfRange:
      return "input is out of range";
    case ParseError::kImpossible:
      return "no possible date and time matching input";
    case ParseError::kNotEnough:
      return "input is not enough for unique date and time";
    case ParseError::kInvalid:
      return "input contains invalid characters";
    case ParseError::kTooShort:
      return "premature end of input";
    case ParseError::kTooLong:
      return "trailing input";
    case ParseError::kBadFormat:
      break;
  }
  return "bad or unsupported format string";
}

// Byte length of the Unicode White_Space character at the start of `s`, 0 if there is none.
std::size_t white_space_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
  // Each further byte is read only once the size allows it, so a character cut off by the end of
  // the text counts as no white space.
  if (s.size() < 2) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  // U+0085 and U+00A0.
  if (b0 == 0xc2) return (b1 == 0x85 || b1 == 0xa0) ? 2 : 0;
  if (s.size() < 3) return 0;
  const auto b2 = static_cast<unsigned char>(s[2]);
  if (b0 == 0xe1) return (b1 == 0x9a && b2 == 0x80) ? 3 : 0;  // U+1680
  if (b0 == 0xe2) {
    if (b1 == 0x80) {
      // U+2000..U+200A, U+2028, U+2029, U+202F
      return (b2 <= 0x8a && b2 >= 0x80) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf ? 3 : 0;
    }
    return (b1 == 0x81 && b2 == 0x9f) ? 3 : 0;  // U+205F
  }
  if (b0 == 0xe3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

// Nanoseconds per unit of a fraction of so many digits.
constexpr std::int64_t kFractionScale[10] = {0,      100'000'000, 10'000'000, 1'000'000, 100'000,
                                             10'000, 1'000,       100,        10,        1};

// Reads a text from the front: each reader takes what it accepts off `rest_` and returns nothing
// on success. After an error `rest_` may stand part-way through a field and the output may be
// unset, so the caller has to stop there. Only a view is held, so the text must outlive the
// scanner.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool empty() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }
  void skip(std::size_t n) { rest_.remove_prefix(n); }
  bool starts_with(std::string_view prefix) const { return rest_.starts_with(prefix); }

  void skip_white_space() {
    for (std::size_t n = white_space_length(rest_); n != 0; n = white_space_length(rest_)) {
      rest_.remove_prefix(n);
    }
  }

  // Between `min` and `max` decimal digits.
  std::optional<ParseError> number(std::size_t min, std::size_t max, std::int64_t& out) {
    if (rest_.size() < min) return ParseError::kTooShort;
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; i < max && i < rest_.size(); ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') {
        // A character that is no digit ends the number, but is an error while fewer than `min`
        // digits have been read.
        if (i < min) return ParseError::kInvalid;
        break;
      }
      // Matters for a signed year, which has no limit on its digits: 9223372036854775808 fails at
      // its last one.
      if (!checked_mul(value, 10, value) || !checked_add(value, c - '0', value)) {
        return ParseError::kOutOfRange;
      }
    }
    rest_.remove_prefix(i);
    out = value;
    return std::nullopt;
  }

  std::optional<ParseError> literal(char c) {
    if (rest_.empty()) return ParseError::kTooShort;
    if (rest_[0] != c) return ParseError::kInvalid;
    rest_.remove_prefix(1);
    return std::nullopt;
  }

  // A field of the form: optional white space, then up to `width` digits.
  std::optional<ParseError> field(std::size_t width, std::int64_t& out) {
    skip_white_space();
    return number(1, width, out);
  }

  // A year: four digits, or a sign and any number of digits.
  std::optional<ParseError> year(std::int64_t& out) {
    skip_white_space();
    // Without a sign at most four digits are taken, so "12025-01-01" stops after 1202 and then
    // fails where the '-' is due.
    if (rest_.empty() || (rest_[0] != '-' && rest_[0] != '+')) return number(1, 4, out);
    const bool negative = rest_[0] == '-';
    rest_.remove_prefix(1);
    std::int64_t magnitude = 0;
    if (auto error = number(1, std::numeric_limits<std::size_t>::max(), magnitude)) return error;
    // The magnitude is at most kMax, so it can be negated.
    out = negative ? -magnitude : magnitude;
    return std::nullopt;
  }

  // A point and the fraction of a second; digits past the ninth only get skipped.
  std::optional<ParseError> fraction(std::int64_t& nanos) {
    const std::size_t before = rest_.size();
    std::int64_t value = 0;
    if (auto error = number(1, 9, value)) return error;
    // The number of digits taken picks the scale: ".25" takes two, and 25 * 10,000,000 is
    // 250,000,000 ns. number() took at least one, so the 0 at index 0 is not reached.
    nanos = value * kFractionScale[before - rest_.size()];
    while (!rest_.empty() && rest_[0] >= '0' && rest_[0] <= '9') rest_.remove_prefix(1);
    return std::nullopt;
  }

  // "Z", or a sign (+, -, U+2212), two-digit hours, colons or white space, two-digit minutes.
  std::optional<ParseError> offset(std::int64_t& seconds) {
    if (!rest_.empty() && (rest_[0] == 'Z' || rest_[0] == 'z')) {
      rest_.remove_prefix(1);
      seconds = 0;
      return std::nullopt;
    }
    if (rest_.empty()) return ParseError::kTooShort;
    bool negative = false;
    if (rest_[0] == '+') {
      rest_.remove_prefix(1);
    } else if (rest_[0] == '-') {
      negative = true;
      rest_.remove_prefix(1);
    } else if (rest_.starts_with("\u2212")) {
      negative = true;
      // U+2212 takes three bytes in UTF-8.
      rest_.remove_prefix(3);
    } else {
      return ParseError::kInvalid;
    }
    if (rest_.size() < 2) return ParseError::kTooShort;
    if (!is_digit(rest_[0]) || !is_digit(rest_[1])) return ParseError::kInvalid;
    const int hours = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    // Separators may be absent, repeated or mixed: "+0530", "+05:30" and "+05 : 30" read alike.
    for (;;) {
      if (!rest_.empty() && rest_[0] == ':') {
        rest_.remove_prefix(1);
      } else if (const std::size_t n = white_space_length(rest_); n != 0) {
        rest_.remove_prefix(n);
      } else {
        break;
      }
    }
    if (rest_.size() < 2) return ParseError::kTooShort;
    if (!is_digit(rest_[1])) return ParseError::kInvalid;
    // Minutes 60 to 99 are well written but out of range, which gets a different reason from a
    // character that is no digit.
    if (rest_[0] >= '6' && rest_[0] <= '9') return ParseError::kOutOfRange;
    if (rest_[0] < '0' || rest_[0] > '5') return ParseError::kInvalid;
    const int minutes = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19,800. Hours up to 99 pass here; parse_rfc3339
    // refuses an offset of a day or more.
    seconds = std::int64_t{negative ? -1 : 1} * (hours * 3600 + minutes * 60);
    return std::nullopt;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view rest_;
};

// Only `a` is raised to upper case, so `b` must already be in it.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[i]) return false;
  }
  return true;
}

// The fields as written, with ranges still unchecked. `nanos` stays 0 when the text has no
// fraction, and `offset` is in seconds, positive for zones ahead of UTC.
struct ParsedFields {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;
  std::int64_t nanos = 0;
  std::int64_t offset = 0;
};

// The form that append_to writes ("2025-03-01T10:00:00.25Z", a fraction of at most nine digits),
// which is nearly every text read, without the scanner's steps; the fields are those the scanner
// would give. False for any other text.
bool scan_written_form(std::string_view t, ParsedFields& f) {
  // The shortest form, "YYYY-MM-DDTHH:MM:SSZ", has 20 characters. The size is tested first because
  // the fixed positions after it are read unchecked.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      t.back() != 'Z')
    return false;
  // Needs no overflow check, as at most nine digits are asked for.
  auto digits = [t](std::size_t at, std::size_t count, std::int64_t& out) {
    std::int64_t v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + (t[i] - '0');
    }
    out = v;
    return true;
  };
  if (!digits(0, 4, f.year) || !digits(5, 2, f.month) || !digits(8, 2, f.day) ||
      !digits(11, 2, f.hour) || !digits(14, 2, f.minute) || !digits(17, 2, f.second))
    return false;
  f.nanos = 0;
  f.offset = 0;
  if (t.size() == 20) return true;
  // The fixed part, the point and the Z take 21 characters, so the 23 of "2025-03-01T10:00:00.25Z"
  // leave two places.
  const std::size_t places = t.size() - 21;
  std::int64_t fraction = 0;
  if (t[19] != '.' || places < 1 || places > 9 || !digits(20, places, fraction)) return false;
  f.nanos = fraction * kFractionScale[places];
  return true;
}

// Syntax first, as the parser reads; ranges are checked once the whole text has been read.
std::optional<ParseError> scan_rfc3339(std::string_view text, ParsedFields& f) {
  // A failed attempt may already have filled some fields. The scanner starts again from the first
  // character and overwrites them, and `nanos` is still 0, since it is set to anything else only
  // on success.
  if (scan_written_form(text, f)) return std::nullopt;
  Scanner s(text);
  if (auto e = s.year(f.year)) return e;
  s.skip_white_space();
  if (auto e = s.literal('-')) return e;
  if (auto e = s.field(2, f.month)) return e;
  s.skip_white_space();
  if (auto e = s.literal('-')) return e;
  if (auto e = s.field(2, f.day)) return e;

  if (s.empty()) return ParseError::kTooShort;
  // White space is not skipped here, because a blank is itself a separator. It must follow the day
  // directly; more white space may come after it.
  const char separator = s.rest()[0];
  if (separator != 'T' && separator != 't' && separator != ' ') return ParseError::kInvalid;
  s.skip(1);

  if (auto e = s.field(2, f.hour)) return e;
  s.skip_white_space();
  if (auto e = s.literal(':')) return e;
  if (auto e = s.field(2, f.minute)) return e;
  s.skip_white_space();
  if (auto e = s.literal(':')) return e;
  if (auto e = s.field(2, f.second)) return e;
  if (s.starts_with(".")) {
    s.skip(1);
    if (auto e = s.fraction(f.nanos)) return e;
  }
  s.skip_white_space();

  // Tested before offset(), which would refuse the U.
  if (s.rest().size() >= 3 && ascii_iequals(s.rest().substr(0, 3), "UTC")) {
    s.skip(3);
    f.offset = 0;
  } else if (auto e = s.offset(f.offset)) {
    return e;
  }
  s.skip_white_space();
  if (!s.empty()) return ParseError::kTooLong;
  return std::nullopt;
}

}  // namespace

// Whole seconds in `nanos` are carried over, so this cannot make a leap second: 0 and
// 1,500,000,000 give 1.5 s after the epoch. Code that wants one calls the constructor directly.
Timestamp Timestamp::from_unix(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos < kNanosPerSecond) return Timestamp(seconds, nanos);
  return Timestamp(seconds, 0).add(nanos / kNanosPerSecond, nanos % kNanosPerSecond);
}

// Rounds down, so that the nanoseconds are never negative: -1 ms becomes second -1 and 999,000,000
// ns.
Timestamp Timestamp::from_unix_millis(std::int64_t millis) {
  return Timestamp(floor_div(millis, 1000),
                   static_cast<std::uint32_t>(floor_mod(millis, 1000) * 1'000'000));
}

Timestamp Timestamp::now() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return Timestamp{}.plus(since_epoch);
}

Timestamp Timestamp::from_civil(std::int64_t year, int month, int day, int hour, int minute,
                                int second, std::uint32_t nanos) {
  // Months outside 1..12 carry into the year: month 13 of 2025 is January 2026 and month 0 is
  // December 2024.
  const std::int64_t month_index = static_cast<std::int64_t>(month) - 1;
  std::int64_t y = 0;
  if (!checked_add(year, floor_div(month_index, 12), y) || y >= kYearLimit || y <= -kYearLimit) {
    return year < 0 ? min() : max();
  }
  const int m = static_cast<int>(floor_mod(month_index, 12)) + 1;
  std::int64_t leap_nanos = 0;
  // Second 60 is stored as 59 with one second more in the nanoseconds. If `nanos` already holds a
  // second or more, 60 is counted as ordinary seconds and runs into the next minute.
  if (second == 60 && nanos < kNanosPerSecond) {
    second = 59;
    leap_nanos = kNanos;
  }
  // Each of these is far below the limits of int64.
  const std::int64_t second_of_day =
      static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 + second;
  // Day, hour, minute and second are added up, not checked, so hour 25 is 01:00 on the next day.
  std::int64_t seconds = 0;
  if (!civil_to_seconds(y, m, day, second_of_day, seconds)) return y < 0 ? min() : max();
  // from_unix would carry the extra second and lose the leap second.
  if (leap_nanos != 0) return Timestamp(seconds, nanos + kNanosPerSecond);
  return Timestamp::from_unix(seconds, nanos);
}

Timestamp Timestamp::from_civil(const CivilDateTime& c) {
  return from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanos);
}

// Seconds are rounded down, so the sub-second part is added for negative instants too: -1 s and
// 999,000,000 ns give -1. In a leap second that part is 1000 to 1999 ms, the same values as in the
// second after it. A product that overflows gives the int64 limit on its side.
std::int64_t Timestamp::unix_millis() const {
  std::int64_t millis = 0;
  if (!checked_mul(seconds_, 1000, millis) ||
      !checked_add(millis, static_cast<std::int64_t>(nanos_ / 1'000'000), millis)) {
    return seconds_ < 0 ? kMin : kMax;
  }
  return millis;
}

CivilDateTime Timestamp::to_civil() const {
  const CivilDate date = civil_from_days(floor_div(seconds_, kSecondsPerDay));
  const std::int64_t second_of_day = floor_mod(seconds_, kSecondsPerDay);
  CivilDateTime c;
  c.year = date.year;
  c.month = date.month;
  c.day = date.day;
  c.hour = static_cast<int>(second_of_day / 3600);
  c.minute = static_cast<int>(second_of_day / 60 % 60);
  c.second = static_cast<int>(second_of_day % 60);
  c.nanos = nanos_;
  // Shows a leap second as second 60, with the nanoseconds brought back below one second.
  if (c.nanos >= kNanosPerSecond) {
    c.second += 1;
    c.nanos -= kNanosPerSecond;
  }
  return c;
}

// Adds seconds plus nanos, |nanos| below one second.
Timestamp Timestamp::add(std::int64_t seconds, std::int64_t nanos) const {
  std::int64_t base_seconds = seconds_;
  std::int64_t base_nanos = nanos_;
  if (nanos_ >= kNanosPerSecond) {
    // Inside a leap second: stay in it while the result falls there; otherwise count the leap
    // second as elapsed time and land on the ordinary time line.
    const std::int64_t into = nanos_ - kNanos;
    // Three seconds or more leave the leap second whatever `nanos` adds, so only short moves need
    // the exact position, and its product cannot overflow.
    if (seconds >= -2 && seconds <= 2) {
      // From 23:59:60.25, adding 0.5 s gives 750,000,000, still inside; taking 0.5 s off gives
      // -250,000,000, which is before it.
      const std::int64_t r = into + seconds * kNanos + nanos;
      if (r >= 0 && r < kNanos) return Timestamp(seconds_, static_cast<std::uint32_t>(r + kNanos));
      // Stepping back out lands in the second that `seconds_` itself names, hence one second less
      // to go: 23:59:60.25 less 0.5 s is 23:59:59.75.
      if (r < 0) ++seconds;  // from the end of the leap second
    } else if (seconds < -2) {
      ++seconds;
    }
    base_nanos = into;
  }
  // Both parts are below one second in size, so a single carry either way is enough.
  std::int64_t n = base_nanos + nanos;
  if (n < 0) {
    n += kNanos;
    if (!checked_add(seconds, -1, seconds)) return min();
  } else if (n >= kNanos) {
    n -= kNanos;
    if (!checked_add(seconds, 1, seconds)) return max();
  }
  std::int64_t s = 0;
  // A sum can only pass the limit on the side it moves toward, so the sign of `seconds` tells
  // which one to return.
  if (!checked_add(base_seconds, seconds, s)) return seconds < 0 ? min() : max();
  return Timestamp(s, static_cast<std::uint32_t>(n));
}

Timestamp Timestamp::plus_seconds(std::int64_t seconds) const { return add(seconds, 0); }

Timestamp Timestamp::plus(std::chrono::nanoseconds duration) const {
  const std::int64_t count = duration.count();
  // Quotient and remainder have the same sign, as add() allows: -1.5 s splits into -1 s and
  // -500,000,000 ns.
  return add(count / kNanos, count % kNanos);
}

Timestamp Timestamp::minus(std::chrono::nanoseconds duration) const {
  const std::int64_t count = duration.count();
  // Negating the parts, not the count, keeps the minimum duration from overflowing.
  return add(-(count / kNanos), -(count % kNanos));
}

std::chrono::nanoseconds Timestamp::since(Timestamp earlier) const {
  using std::chrono::nanoseconds;
  std::int64_t ds = 0;
  if (!checked_sub(seconds_, earlier.seconds_, ds)) return nanoseconds(seconds_ < 0 ? kMin : kMax);
  // Leap seconds put the difference of the sub-second parts anywhere in (-2 s, 2 s).
  std::int64_t dn = static_cast<std::int64_t>(nanos_) - static_cast<std::int64_t>(earlier.nanos_);
  // Brings `dn` into 0 up to one second and moves the rest to `ds`. From 0.75 s to 1.25 s, ds 1
  // and dn -500,000,000 become 0 and 500,000,000.
  while (dn < 0) {
    dn += kNanos;
    if (!checked_add(ds, -1, ds)) return nanoseconds(kMin);
  }
  while (dn >= kNanos) {
    dn -= kNanos;
    if (!checked_add(ds, 1, ds)) return nanoseconds(kMax);
  }
  std::int64_t total = 0;
  // An int64 of nanoseconds spans about 292 years either way; longer differences end at its
  // limits.
  if (ds >= 0) {
    if (!checked_mul(ds, kNanos, total) || !checked_add(total, dn, total)) {
      return nanoseconds(kMax);
    }
    return nanoseconds(total);
  }
  // (ds + 1) s - (1 s - dn): ds * 1e9 alone may pass the minimum that the sum reaches.
  if (!checked_mul(ds + 1, kNanos, total) || !checked_add(total, dn - kNanos, total)) {
    return nanoseconds(kMin);
  }
  return nanoseconds(total);
}

void Timestamp::append_to(std::string& out) const {
  const CivilDateTime c = to_civil();
  // At most 39 characters: 19 for the date, 9 for T and the time, 10 for the fraction and the Z.
  char buffer[48];
  char* p = write_date(buffer, CivilDate{c.year, c.month, c.day});
  *p++ = 'T';
  p = write_digits(p, static_cast<std::uint64_t>(c.hour), 2);
  *p++ = ':';
  p = write_digits(p, static_cast<std::uint64_t>(c.minute), 2);
  *p++ = ':';
  p = write_digits(p, static_cast<std::uint64_t>(c.second), 2);
  if (c.nanos != 0) {
    *p++ = '.';
    // Uses the shortest of three, six or nine digits that loses nothing, so a quarter of a second
    // is written ".250".
    if (c.nanos % 1'000'000 == 0) {
      p = write_digits(p, c.nanos / 1'000'000, 3);
    } else if (c.nanos % 1'000 == 0) {
      p = write_digits(p, c.nanos / 1'000, 6);
    } else {
      p = write_digits(p, c.nanos, 9);
    }
  }
  *p++ = 'Z';
  out.append(buffer, static_cast<std::size_t>(p - buffer));
}

std::string Timestamp::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

std::expected<Timestamp, std::string> Timestamp::parse_rfc3339(std::string_view text) {
  ParsedFields f;
  if (auto error = scan_rfc3339(text, f)) return std::unexpected(reason(*error));
  // The month has to be checked before days_in_month uses it as an index. Second 60 is accepted in
  // any minute.
  if (f.month < 1 || f.month > 12 || f.hour > 23 || f.minute > 59 || f.second > 60) {
    return std::unexpected(reason(ParseError::kOutOfRange));
  }
  const int month = static_cast<int>(f.month);
  if (f.day < 1 || f.day > 31 || f.year >= kYearLimit || f.year <= -kYearLimit) {
    return std::unexpected(reason(ParseError::kOutOfRange));
  }
  // A day that each field allows but the month has not, such as 30 February.
  if (f.day > days_in_month(f.year, month)) return std::unexpected(reason(ParseError::kImpossible));
  // The offset is read as at most 99:59.
  if (f.offset <= -kSecondsPerDay || f.offset >= kSecondsPerDay) {
    return std::unexpected(reason(ParseError::kOutOfRange));
  }
  const bool leap = f.second == 60;
  const std::int64_t second_of_day = f.hour * 3600 + f.minute * 60 + (leap ? 59 : f.second);
  std::int64_t local = 0;
  std::int64_t utc = 0;
  // The offset is taken off to reach UTC: 14:00 at +02:00 is 12:00.
  if (!civil_to_seconds(f.year, month, f.day, second_of_day, local) ||
      !checked_add(local, -f.offset, utc)) {
    return std::unexpected(reason(ParseError::kOutOfRange));
  }
  // Built directly, since from_unix would turn the leap second into the next ordinary one.
  return Timestamp(utc, static_cast<std::uint32_t>(f.nanos + (leap ? kNanos : 0)));
}

std::string utc_date_string(Timestamp instant) {
  const CivilDateTime c = instant.to_civil();
  return date_string(CivilDate{c.year, c.month, c.day});
}

// When the platform cannot tell the local time, the result is the UTC date, with nothing in the
// text to show it.
std::string local_date_string(Timestamp instant) {
  if (auto local = detail::local_civil_time(instant.unix_seconds())) {
    return date_string(CivilDate{local->year, local->month, local->day});
  }
  return utc_date_string(instant);
}

namespace {

// Leaves out any fraction of a second and names no zone; callers add one where it is wanted.
std::string seconds_text(const CivilDateTime& c) {
  char buffer[48];
  char* p = write_date(buffer, CivilDate{c.year, c.month, c.day});
  *p++ = ' ';
  p = write_digits(p, static_cast<std::uint64_t>(c.hour), 2);
  *p++ = ':';
  p = write_digits(p, static_cast<std::uint64_t>(c.minute), 2);
  *p++ = ':';
  p = write_digits(p, static_cast<std::uint64_t>(c.second), 2);
  return std::string(buffer, static_cast<std::size_t>(p - buffer));
}

}  // namespace

std::string local_time_string(Timestamp instant) {
  const auto local = detail::local_civil_time(instant.unix_seconds());
  return seconds_text(local ? *local : instant.to_civil());
}

std::string local_time_string_with_zone(Timestamp instant) {
  const auto local = detail::local_civil_time(instant.unix_seconds());
  if (!local) return utc_time_string(instant);
  // The local fields read back as if they were UTC differ from the instant by exactly the zone's
  // offset, which is how it is found below.
  std::string shown = seconds_text(*local);
  // The offset the zone had at that instant (summer time included), to the minute.
  const std::int64_t offset =
      (Timestamp::from_civil(*local).unix_seconds() - instant.unix_seconds()) / 60;
  shown += " UTC";
  // A zone with no offset reads the same as utc_time_string.
  if (offset == 0) return shown;
  const std::uint64_t magnitude = static_cast<std::uint64_t>(offset < 0 ? -offset : offset);
  char buffer[16];
  char* p = buffer;
  *p++ = offset < 0 ? '-' : '+';
  // An offset of -330 minutes gives 330 / 60 = 5 and 330 % 60 = 30, written "-05:30".
  p = write_digits(p, magnitude / 60, 2);
  *p++ = ':';
  p = write_digits(p, magnitude % 60, 2);
  shown.append(buffer, static_cast<std::size_t>(p - buffer));
  return shown;
}

std::string utc_time_string(Timestamp instant) {
  std::string shown = seconds_text(instant.to_civil());
  shown += " UTC";
  return shown;
}

std::optional<CivilDate> parse_date(std::string_view text) {
  // The fixed length rules out blanks, signs and longer years, so the year is 0 to 9999 and the
  // positions below exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int values[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < lengths[i]; ++j) {
      const char c = text[starts[i] + j];
      if (c < '0' || c > '9') return std::nullopt;
      values[i] = values[i] * 10 + (c - '0');
    }
  }
  const CivilDate date{values[0], values[1], values[2]};
  // The order matters: days_in_month may only be called once the month is known to be 1..12.
  if (date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > days_in_month(date.year, date.month)) {
    return std::nullopt;
  }
  return date;
}

}  // namespace kesp::core::time

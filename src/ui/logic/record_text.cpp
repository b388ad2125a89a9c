/*
 * Turns times, counts and service records into the short strings the pages show. The record texts
 * are put together from the smaller ones: a notification's detail joins its folder, endpoint and
 * attempts, and the attempts line uses the relative time. Clock texts and daily bars go through
 * one local-time conversion and one weekday calculation, so they agree on where a day begins.
 * Nothing here keeps state or reads the current time, so equal arguments give equal texts as long
 * as the time zone data stays the same.
 */
#include "ui/logic/record_text.hpp"

#include <array>

#include "core/json/codec.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/time/local_date.hpp"

namespace kesp::ui::logic {

namespace {

namespace text = core::text;
using core::json::enum_text;
using core::time::CivilDateTime;
using text::format;

constexpr std::int64_t kSecondsPerDay = 86400;

// Indexed by weekday(), so both tables must start with Sunday.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// When the local conversion yields nothing, the timestamp's own civil form is used, so callers
// need no error path.
CivilDateTime local_time(Timestamp t) {
  if (auto local = core::time::detail::local_civil_time(t.unix_seconds())) return *local;
  return t.to_civil();
}

bool same_date(const CivilDateTime& a, const CivilDateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// 0 is Sunday.
std::size_t weekday(const CivilDateTime& c) {
  // Only the date is used, so the time of day cannot move the result. 2025-10-09 is day 20370
  // after the epoch; 20370 % 7 is 0, and (0 + 7 + 4) % 7 gives 4, Thursday.
  const std::int64_t s = Timestamp::from_civil(c.year, c.month, c.day).unix_seconds();
  std::int64_t days = s / kSecondsPerDay;
  // Division cuts towards zero, so a negative remainder needs one day less to round down. The + 7
  // in the result does the same job for the modulo: day -1 gives (-1 + 7 + 4) % 7 = 3, Wednesday.
  if (s % kSecondsPerDay < 0) --days;
  // 1970-01-01 was a Thursday.
  return static_cast<std::size_t>(((days % 7) + 7 + 4) % 7);
}

// Whole seconds from `from` to `to`, the fraction cut towards zero.
std::int64_t whole_seconds(Timestamp to, Timestamp from) {
  return std::chrono::duration_cast<std::chrono::seconds>(to.since(from)).count();
}

std::string_view direction_word(core::model::Direction d) {
  return d == core::model::Direction::In ? "In" : "Out";
}

}  // namespace

// Only an "s" is added, so the noun must form its plural that way. Zero takes the plural.
std::string plural(std::uint64_t count, std::string_view noun) {
  if (count == 1) return format("1 {}", noun);
  return format("{} {}s", count, noun);
}

std::string group_digits(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three: "1234567" gets one at i = 1 (six left) and i = 4 (three left). The i > 0 test keeps
    // "123" from becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string duration_text(std::uint32_t minutes) {
  if (minutes == 1) return "1 minute";
  if (minutes == 60) return "1 hour";
  // Only full hours are shown as hours, so 90 stays "90 minutes" and nothing is rounded. Zero
  // passes this test and reads "0 hours".
  if (minutes % 60 != 0) return format("{} minutes", minutes);
  return format("{} hours", minutes / 60);
}

std::string format_time(Timestamp t) { return core::time::local_time_string(t); }

std::string clock_text(Timestamp t, Timestamp now) {
  const CivilDateTime lt = local_time(t);
  // Local dates are compared, not a span of 24 hours: seen from 23:50, a time twenty minutes later
  // already carries its weekday.
  if (same_date(lt, local_time(now))) return format("{:02}:{:02}", lt.hour, lt.minute);
  return format("{} {:02}:{:02}", kShortDays[weekday(lt)], lt.hour, lt.minute);
}

std::string relative_time(Timestamp t, Timestamp now) {
  const std::int64_t d = whole_seconds(now, t);
  // A time after `now` gives a negative age and also reads "just now". The later steps round down,
  // so 119 s is "1 min ago".
  if (d < 5) return "just now";
  if (d < 60) return format("{} s ago", d);
  if (d < 3600) return format("{} min ago", d / 60);
  if (d < kSecondsPerDay) return format("{} h ago", d / 3600);
  return format_time(t);
}

std::optional<Timestamp> relative_time_changes(Timestamp t, Timestamp now) {
  // The text changes when the whole seconds of age reach the next step of its unit.
  const std::int64_t d = whole_seconds(now, t);
  // The steps here mirror the limits in relative_time and must change with them. The start value
  // of 5 covers "just now", also for a time still ahead.
  std::int64_t next = 5;
  if (d >= kSecondsPerDay) return std::nullopt;
  if (d >= 3600) {
    next = (d / 3600 + 1) * 3600;
  } else if (d >= 60) {
    // An age of 130 s reads "2 min ago"; (130 / 60 + 1) * 60 = 180, the age at which it becomes "3
    // min ago".
    next = (d / 60 + 1) * 60;
  } else if (d >= 5) {
    next = d + 1;
  }
  // Counted from `t`, not from `now`, so the instant falls exactly on the step even when `now` has
  // a fraction of a second.
  return t.plus_seconds(next);
}

std::string time_until(Timestamp t, Timestamp now) {
  const std::int64_t s = whole_seconds(t, now);
  // Also covers moments already past, where the difference is negative.
  if (s < 60) return "now";
  if (s < 3600) return format("in {} min", s / 60);
  // Hours run up to two days, so the day form starts at "in 2 d" and "in 1 d" does not occur.
  if (s < 2 * kSecondsPerDay) return format("in {} h", s / 3600);
  return format("in {} d", s / kSecondsPerDay);
}

std::string endpoint_text(std::string_view address, std::optional<std::uint16_t> port,
                          const core::model::Protocol& protocol) {
  const std::string_view addr = address.empty() ? std::string_view("?") : address;
  const std::string proto = text::ascii_upper(protocol.to_string());
  if (!port) return format("{} {}", addr, proto);
  // A colon in the address marks IPv6, whose brackets keep the port apart from the address.
  // Without a port there is nothing to separate, so the branch above leaves them out.
  if (addr.find(':') != std::string_view::npos) return format("[{}]:{} {}", addr, *port, proto);
  return format("{}:{} {}", addr, *port, proto);
}

std::string attempts_text(const core::api::Notification& n, Timestamp now) {
  std::string out =
      format("{} \u00b7 last {}", plural(n.attempts, "attempt"), relative_time(n.last_time, now));
  if (n.pid) out += format(" \u00b7 pid {}", *n.pid);
  return out;
}

std::optional<std::string> services_text(const core::api::Notification& n) {
  if (n.services.empty()) return std::nullopt;
  if (n.services.size() == 1) return format("Service: {}", n.services.front());
  std::string out = "Services: ";
  for (std::size_t i = 0; i < n.services.size(); ++i) {
    if (i > 0) out += ", ";
    out += n.services[i];
  }
  return out;
}

std::string notification_detail(const core::api::Notification& n, Timestamp now) {
  // A view into n.program, valid only while the notification lives; format copies it into the
  // result.
  const std::string_view folder = parent_folder(n.program);
  const std::string direction = format("{} {}", direction_word(n.direction),
                                       endpoint_text(n.remote_address, n.remote_port, n.protocol));
  if (folder.empty()) return format("{} \u00b7 {}", direction, attempts_text(n, now));
  return format("{} \u00b7 {} \u00b7 {}", folder, direction, attempts_text(n, now));
}

std::string blocked_connection_text(const core::model::BlockedConnection& b,
                                    std::optional<std::string_view> extra) {
  std::string out = format("{} {}", direction_word(b.direction),
                           endpoint_text(b.remote_address, b.remote_port, b.protocol));
  if (b.host) out += format(" ({})", *b.host);
  if (b.pid) out += format(" \u00b7 pid {}", *b.pid);
  if (extra) out += format(" \u00b7 {}", *extra);
  return out;
}

std::string rule_program_text(const core::api::RuleView& rule) {
  // A rule without a program may still be bound to a service; only one with neither applies to
  // "all programs".
  if (!rule.program) return rule.service ? format("service {}", *rule.service) : "all programs";
  if (!rule.service) return *rule.program;
  return format("{} (service {})", *rule.program, *rule.service);
}

std::string copy_line_alert(const core::model::Alert& alert) {
  return format("{}\t{}\t{}\t{}", format_time(alert.time), enum_text(alert.kind), alert.message,
                enum_text(alert.state));
}

std::string editor_title(bool wildcard, std::optional<std::string_view> name) {
  const std::string_view kind = wildcard ? "wildcard" : "rule";
  // No name means a new item, while a name of blanks still means an existing one, titled without
  // its name.
  if (!name) return format("New {}", kind);
  const std::string_view trimmed = text::trim(*name);
  if (trimmed.empty()) return format("Edit {}", kind);
  if (text::char_count(trimmed) <= 48) return format("Edit {} '{}'", kind, trimmed);
  // 47 characters plus the ellipsis keep to the limit of 48. Trimming the end again avoids a blank
  // before the ellipsis when the cut falls just after a word.
  std::string shortened(text::trim_end(text::truncate_chars(trimmed, 47)));
  shortened += "\u2026";
  return format("Edit {} '{}'", kind, shortened);
}

std::string_view parent_folder(std::string_view path) {
  const std::size_t at = path.find_last_of("\\/");
  // A separator in first place, as in "\app.exe", counts as no folder. For "C:\app.exe" the result
  // is "C:" without its separator, which folder_pattern puts back to get "C:\*.exe".
  if (at == std::string_view::npos || at == 0) return {};
  return path.substr(0, at);
}

std::optional<std::string> folder_pattern(std::string_view path) {
  const std::string_view folder = parent_folder(text::trim(path));
  if (folder.empty()) return std::nullopt;
  return format("{}\\*.exe", folder);
}

std::vector<std::string> add_exception(const std::vector<std::string>& list,
                                       std::string_view entry) {
  const std::string_view trimmed = text::trim(entry);
  std::vector<std::string> out = list;
  // Only the new entry is trimmed; existing items are compared and kept as they stand.
  for (const std::string& item : list)
    if (text::iequals_ascii(item, trimmed)) return out;
  out.emplace_back(trimmed);
  return out;
}

RuleLock wildcard_name_of(const core::api::RuleView& rule,
                          std::span<const core::api::WildcardView> wildcards) {
  // Tested first, so a foreign rule is reported as Foreign even if it carries a wildcard id.
  if (rule.owner == core::model::Owner::Foreign) return {RuleLock::Kind::Foreign, {}};
  // Either sign is enough to lock the rule: the wildcard origin or a wildcard id. If the id is
  // absent or not in the list, the rule stays locked under the placeholder name below.
  if (rule.origin != core::model::Origin::Wildcard && !rule.wildcard_id) return {};
  if (rule.wildcard_id) {
    for (const auto& w : wildcards)
      if (w.id == *rule.wildcard_id) return {RuleLock::Kind::Wildcard, w.spec.name};
  }
  return {RuleLock::Kind::Wildcard, "unknown wildcard"};
}

std::vector<DayBar> daily_bars(std::span<const core::api::HourBucket> buckets) {
  std::vector<DayBar> out;
  std::optional<CivilDateTime> last_day;
  for (const auto& bucket : buckets) {
    const CivilDateTime lt = local_time(bucket.start);
    if (last_day && same_date(*last_day, lt)) {
      // `last_day` is set only after a bar was added, so `out` is not empty here.
      DayBar& day = out.back();
      // The room left is compared before adding, since the sum itself would wrap around; a day
      // that exceeds the range stays at UINT64_MAX.
      day.attempts =
          bucket.attempts > UINT64_MAX - day.attempts ? UINT64_MAX : day.attempts + bucket.attempts;
      continue;
    }
    const std::size_t wd = weekday(lt);
    // A date without buckets gets no bar, so neighbouring bars need not be neighbouring days.
    out.push_back(
        DayBar{bucket.attempts, format("{} {:02}.{:02}", kShortDays[wd], lt.day, lt.month),
               format("{}, {:04}-{:02}-{:02}", kLongDays[wd], lt.year, lt.month, lt.day)});
    last_day = lt;
  }
  return out;
}

}  // namespace kesp::ui::logic

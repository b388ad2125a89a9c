// Short texts of the service's records, times and numbers, and the few record helpers the pages
// share. Pure; "now" always comes from the caller, local times use the zone in force at the
// converted moment.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/api/notification.hpp"
#include "core/api/rule_results.hpp"
#include "core/model/alert.hpp"
#include "core/model/blocked.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::ui::logic {

using core::time::Timestamp;

// "1 rule", "0 rules", "12 rules".
[[nodiscard]] std::string plural(std::uint64_t count, std::string_view noun);
// "1,234,567".
[[nodiscard]] std::string group_digits(std::uint64_t count);
// "1 minute", "90 minutes", "1 hour", "2 hours", "0 hours".
[[nodiscard]] std::string duration_text(std::uint32_t minutes);

// "%Y-%m-%d %H:%M:%S" in local time.
[[nodiscard]] std::string format_time(Timestamp t);
// "%H:%M" when `t` falls on the local date of `now`, else "%a %H:%M".
[[nodiscard]] std::string clock_text(Timestamp t, Timestamp now);
// "just now", "{} s ago", "{} min ago", "{} h ago", else format_time.
[[nodiscard]] std::string relative_time(Timestamp t, Timestamp now);
// "now", "in {} min", "in {} h" (below 48 hours), "in {} d".
[[nodiscard]] std::string time_until(Timestamp t, Timestamp now);
// The first instant after `now` at which relative_time(t, ...) reads otherwise; none once it
// shows the date, which stays.
[[nodiscard]] std::optional<Timestamp> relative_time_changes(Timestamp t, Timestamp now);

// "203.0.113.5:443 TCP", "[2001:db8::1]:53 UDP", "198.51.100.7 ICMPV4", "? 47".
[[nodiscard]] std::string endpoint_text(std::string_view address, std::optional<std::uint16_t> port,
                                        const core::model::Protocol& protocol);

// "3 attempts · last 12 s ago · pid 4312".
[[nodiscard]] std::string attempts_text(const core::api::Notification& n, Timestamp now);
// "Service: A", "Services: A, B"; none without services.
[[nodiscard]] std::optional<std::string> services_text(const core::api::Notification& n);
// "{folder} · {In|Out} {endpoint} · {attempts}", the folder part only when there is one.
[[nodiscard]] std::string notification_detail(const core::api::Notification& n, Timestamp now);
// "{In|Out} {endpoint}[ ({host})][ · pid {}][ · {extra}]".
[[nodiscard]] std::string blocked_connection_text(const core::model::BlockedConnection& b,
                                                  std::optional<std::string_view> extra);
// "all programs", "service {}", the path, or "{} (service {})".
[[nodiscard]] std::string rule_program_text(const core::api::RuleView& rule);
// time, kind, message and state, tab-separated.
[[nodiscard]] std::string copy_line_alert(const core::model::Alert& alert);
// "New rule", "Edit wildcard", "Edit rule 'name'" (a name over 48 characters shortened with "…").
[[nodiscard]] std::string editor_title(bool wildcard, std::optional<std::string_view> name);

// "C:\Tools\bin\*.exe" for "C:\Tools\bin\app.exe"; none without a folder.
[[nodiscard]] std::optional<std::string> folder_pattern(std::string_view path);
// The text before the last "\" or "/"; empty when there is none or it is the first character.
[[nodiscard]] std::string_view parent_folder(std::string_view path);
// The list with the trimmed entry appended, unless an item equals it ignoring ASCII case.
[[nodiscard]] std::vector<std::string> add_exception(const std::vector<std::string>& list,
                                                     std::string_view entry);

// Why a rule cannot be edited in its own editor.
struct RuleLock {
  enum class Kind : std::uint8_t { None, Wildcard, Foreign };
  Kind kind = Kind::None;
  std::string wildcard;  // the wildcard's name, or "unknown wildcard"

  friend bool operator==(const RuleLock&, const RuleLock&) = default;
};
[[nodiscard]] RuleLock wildcard_name_of(const core::api::RuleView& rule,
                                        std::span<const core::api::WildcardView> wildcards);

// One day of the overview's chart.
struct DayBar {
  std::uint64_t attempts = 0;
  std::string short_label;  // "Mon 14.10"
  std::string long_label;   // "Monday, 2025-10-14"

  friend bool operator==(const DayBar&, const DayBar&) = default;
};
// Sums of hourly buckets (in time order) per local date; only the last day is compared.
[[nodiscard]] std::vector<DayBar> daily_bars(std::span<const core::api::HourBucket> buckets);

}  // namespace kesp::ui::logic

/*
 * Turns the blocked statistics and the last status into finished texts and numbers for the
 * overview page, so that the page only has to draw them. `overview_view` walks the hourly buckets
 * once for the hour bars and the 24-hour sum, has `daily_bars` group all buckets by day, then adds
 * the tiles and the two top lists. The tiles have a fixed order, with those that need a status at
 * the end. Nothing is kept between calls.
 */
#include "ui/logic/overview_view.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text/format.hpp"
#include "core/time/local_date.hpp"
#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {

namespace {

using core::text::format;
using core::time::CivilDateTime;
using core::time::Timestamp;

// A fixed English table: the charts read the same whatever the user's locale.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};

// When the zone conversion gives no result, the timestamp's own civil time is used, so every bar
// still gets a label.
CivilDateTime local_time(Timestamp t) {
  if (auto local = core::time::detail::local_civil_time(t.unix_seconds())) return *local;
  return t.to_civil();
}

// 0 is Sunday.
std::size_t weekday(const CivilDateTime& c) {
  constexpr std::int64_t kDay = 86400;
  // Counts from midnight of the civil date that was passed in, so the weekday belongs to the local
  // date and not to the moment's date in another zone.
  const std::int64_t s = Timestamp::from_civil(c.year, c.month, c.day).unix_seconds();
  std::int64_t days = s / kDay;
  // Integer division rounds toward zero; the step down makes it round toward the past for moments
  // before 1970.
  if (s % kDay < 0) --days;
  // Adding 7 keeps the sum positive for negative day numbers. Day 0 gives (0+7+4)%7 = 4, Thursday;
  // day -1 gives (-1+7+4)%7 = 3, Wednesday.
  return static_cast<std::size_t>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

// The test comes before the addition because unsigned sums wrap: a total too large stays at the
// maximum instead of turning small.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// No profile is not the same as Off: the first means kesp leaves the firewall's state alone, the
// second that it is turned off.
std::string profile_value(const std::optional<core::model::Profile>& p) {
  if (!p) return "Not managed";
  switch (*p) {
    case core::model::Profile::High:
      return "High";
    case core::model::Profile::Medium:
      return "Medium";
    case core::model::Profile::Low:
      return "Low";
    case core::model::Profile::Off:
      break;
  }
  // Off leaves the switch to end here, so the function returns a text for any value of the enum.
  return "Off";
}

std::string profile_note(const std::optional<core::model::Profile>& p) {
  if (!p) return "kesp does not change firewall on/off or default actions";
  switch (*p) {
    case core::model::Profile::High:
      return "all traffic blocked, even programs with an allow rule";
    case core::model::Profile::Medium:
      return "outbound only with an allow rule; blocked programs ask";
    case core::model::Profile::Low:
      return "all outbound allowed except block rules";
    case core::model::Profile::Off:
      break;
  }
  return "firewall turned off";
}

// Accepts both separators, so "C:/x/small.exe" gives "small.exe"; a path without one is returned
// whole.
std::string file_name(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

double share_fill(std::uint64_t count, std::uint64_t largest) {
  // The zero test avoids 0/0, which would be no number at all. 3 of 300 gives 0.01 and ends at
  // 0.02; 1,234 of 300 is cut to 1.
  double f =
      largest == 0 ? 0.0 : std::min(static_cast<double>(count) / static_cast<double>(largest), 1.0);
  return std::max(f, 0.02);
}

OverviewView overview_view(const std::optional<core::api::BlockedStats>& stats,
                           const core::api::StatusResult* status, Timestamp now) {
  // A fresh view counts as loading, so returning it untouched is the whole answer while there are
  // no statistics.
  OverviewView v;
  if (!stats) return v;
  v.loading = false;
  v.events_missing = !stats->available;

  const auto& hourly = stats->hourly;
  // Comparing first avoids an unsigned wrap with short lists: 168 buckets start at 144, 5 buckets
  // start at 0.
  const std::size_t first = hourly.size() > 24 ? hourly.size() - 24 : 0;
  std::uint64_t day_sum = 0;
  for (std::size_t i = first; i < hourly.size(); ++i) {
    const auto& b = hourly[i];
    // Summed from the same buckets as the bars, so the tile and the chart agree.
    day_sum = saturating_add(day_sum, b.attempts);
    const CivilDateTime lt = local_time(b.start);
    v.hours.push_back(ChartBar{
        format("{:02}", lt.hour),
        format("{} {:02}:00–{:02}:59", kShortDays[weekday(lt)], lt.hour, lt.hour), b.attempts});
  }
  // Takes all buckets, not just the last 24.
  for (auto& d : daily_bars(hourly))
    v.days.push_back(ChartBar{std::move(d.short_label), std::move(d.long_label), d.attempts});

  v.tiles.push_back({"Blocked · last 24 h", group_digits(day_sum), "attempts"});
  // This total is taken from the statistics as sent, not added up from the buckets.
  v.tiles.push_back({"Blocked · last 7 days", group_digits(stats->total_attempts),
                     plural(stats->programs, "program")});
  // Without a status these three tiles are left out, not shown with zeros.
  if (status != nullptr) {
    v.tiles.push_back({"Waiting for a decision", std::to_string(status->open_notifications),
                       status->notifications_enabled ? "notifications on" : "notifications off"});
    // A conflict replaces the profile's explanation, while the value still names the profile.
    v.tiles.push_back({"Filter profile", profile_value(status->profile),
                       status->profile_conflict ? "conflict" : profile_note(status->profile)});
    const auto& c = status->counts;
    v.tiles.push_back(
        {"Rules", std::to_string(saturating_add(c.managed, c.derived)),
         format("{} manual · {} from {}", c.managed, c.derived, plural(c.wildcards, "wildcard"))});
  }

  // The first entry sets the scale, and it is read only when the list is not empty. If a later
  // entry is larger, `share_fill` cuts its bar to full width.
  const std::uint64_t top_program =
      stats->top_programs.empty() ? 0 : stats->top_programs.front().attempts;
  for (const auto& p : stats->top_programs) {
    TopProgramRow row;
    row.path = p.program.value_or("");
    row.name = p.program ? file_name(*p.program) : "unknown program";
    row.share = share_fill(p.attempts, top_program);
    row.count = group_digits(p.attempts);
    row.age = relative_time(p.last_time, now);
    v.programs.push_back(std::move(row));
  }
  const std::uint64_t top_remote =
      stats->top_remotes.empty() ? 0 : stats->top_remotes.front().attempts;
  for (const auto& r : stats->top_remotes) {
    // The address keeps its empty value next to the "?" text, because the row's key depends on the
    // former.
    v.remotes.push_back(TopRemoteRow{r.address, r.address.empty() ? "?" : r.address,
                                     share_fill(r.attempts, top_remote), group_digits(r.attempts),
                                     plural(r.programs, "program")});
  }
  return v;
}

}  // namespace kesp::ui::logic

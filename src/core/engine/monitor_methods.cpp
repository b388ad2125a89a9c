// The network monitor's methods: its status, the traffic and connection queries, switching it on
// and off, clearing its history and the dev feed of traffic.

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "core/api/monitor_records.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/backend/traffic_source.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/connection_filter.hpp"
#include "core/engine/connection_order.hpp"
#include "core/engine/engine.hpp"
#include "core/json/value.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine {

namespace {

using model::saturating_add;
using monitor::DayNumber;

constexpr std::uint32_t kDefaultHours = api::kTrafficStatsDefaultHours;
constexpr std::uint32_t kMaxHours = api::kTrafficStatsMaxHours;
// Up to this many hours the buckets are an hour wide, beyond it a day.
constexpr std::uint32_t kHourlyBucketsUpTo = 48;
constexpr std::size_t kDefaultTop = api::kTrafficStatsDefaultTop;
constexpr std::size_t kMaxTop = api::kTrafficStatsMaxTop;
constexpr std::size_t kDefaultSeconds = 300;
constexpr std::size_t kMinSeconds = 10;
constexpr std::size_t kMaxSeconds = 3600;
constexpr std::int64_t kDefaultWindowSecs = 86'400;
constexpr std::int64_t kMaxWindowSecs = api::kConnectionsMaxWindowSecs;
constexpr std::size_t kDefaultLimit = api::kConnectionsDefaultLimit;
constexpr std::size_t kMaxLimit = api::kConnectionsMaxLimit;
constexpr std::int64_t kNewAfterSecs = 3600;
constexpr std::int64_t kNewForSecs = 86'400;

// A missing value gives the fallback as it is; a given one is brought into range instead of being
// refused, so a limit of 0 becomes 1.
template <class T>
T clamp_or(const std::optional<T>& given, T fallback, T low, T high) {
  if (!given) return fallback;
  return std::clamp(*given, low, high);
}

// Rounds down also for times before 1970, where the division of C++ rounds towards zero. With a
// width of 3600, 7300 gives 7200 and -1 gives -3600; an exact multiple such as -7200 stays as it
// is.
std::int64_t floor_to(std::int64_t secs, std::int64_t width) {
  const std::int64_t q = secs / width;
  return (secs % width != 0 && secs < 0 ? q - 1 : q) * width;
}

}  // namespace

model::MonitorStatus Engine::monitor_status() {
  KESP_CHECK_THREAD(owner_);
  // Asked in every case, so that a source learns that someone looks.
  backend::SourceStatus source = deps.traffic->status();
  if (!state.settings.monitor_enabled)
    return model::MonitorStatus{false, false, std::string(model::kMonitorTurnedOff)};
  return model::MonitorStatus{true, source.available, std::move(source.reason)};
}

bool Engine::is_new_program(const std::optional<time::Timestamp>& first_seen,
                            time::Timestamp now) const {
  if (!first_seen || !state.monitor_since) return false;
  // Programs seen in the first hour of monitoring are most likely just those already in use, so
  // they are not called new. With monitoring since 12:00, a program first seen at 12:59 is not
  // new, and one first seen at 13:00 is new until 13:00 the next day.
  if (*first_seen < state.monitor_since->plus_seconds(kNewAfterSecs)) return false;
  return now.since(*first_seen) < std::chrono::seconds(kNewForSecs);
}

void Engine::report_monitor_notices() {
  // connections_list and set_monitor call this before they return a store error, so the notices
  // become alerts even when the request fails.
  for (auto& notice : monitor.take_notices())
    raise_alert(model::AlertKind::ApplyFailed, model::ObjectRef::system(), std::move(notice));
}

// Collects one sorted run per day, cuts each to the window, filters it and merges the runs until
// `limit` entries are taken. `total` counts the matches of the whole window, not just those
// returned.
Result<api::ConnectionsListResult> Engine::connections_list(
    const api::ConnectionsListParams& params) {
  KESP_CHECK_THREAD(owner_);
  const time::Timestamp now = deps.clock->now();
  const time::Timestamp earliest = now.plus_seconds(-kMaxWindowSecs);
  time::Timestamp start = params.since ? *params.since : now.plus_seconds(-kDefaultWindowSecs);
  // An older start is moved up to the longest window allowed, which also bounds how many days the
  // scan below may read.
  if (start < earliest) start = earliest;
  const std::size_t limit = clamp_or(params.limit, kDefaultLimit, std::size_t{1}, kMaxLimit);
  const connections::ConnectionFilter filter(
      start, connections::FilterParams{params.program, params.text, params.internet_only});

  const bool filtered = params.program || params.text || params.internet_only;
  ConnectionNeedles needles;
  if (params.program) needles.program = text::to_lower(text::trim(*params.program));
  if (params.text) needles.text = text::to_lower(text::trim(*params.text));
  needles.internet_only = params.internet_only;
  // A stored day's kept texts answer the filters; today's table, which every intake changes,
  // is filtered entry by entry.
  const bool search = filtered && ConnectionTexts::searchable(needles);

  // Each day's entries latest first; the list is their merge, which keeps a stable sort's order
  // when a day that comes earlier in the scan wins equal times: today's table, then the days
  // before it, the latest first.
  if (!connection_order_) connection_order_ = std::make_shared<ConnectionOrder>();
  // The object stays with the engine, so the sorted order of a day can serve later requests too.
  ConnectionOrder& order = *connection_order_;
  struct Source {
    const ConnectionRun* run = nullptr;
    std::size_t end = 0;                              // of the window
    std::vector<const model::ConnectionEntry*> kept;  // the first `limit` that pass, when filtered
  };
  std::vector<Source> sources;
  // The runs hold pointers to entries. This keeps the vectors of stored days alive until the merge
  // has copied what it needs.
  std::vector<std::shared_ptr<const std::vector<model::ConnectionEntry>>> held;
  // Stands in as the day of a table that has none yet; the scan does not get to a day this small.
  const monitor::DayNumber unset = std::numeric_limits<monitor::DayNumber>::min();
  sources.push_back(
      {&order.of_table(monitor.connection_day.value_or(unset), monitor.day_connections), 0, {}});

  const DayNumber today = monitor::day_of(now);
  const DayNumber first_day = monitor::day_of(start);
  Status read;
  // Runs backwards because the position in `sources` decides between equal times. A window from
  // 10:00 yesterday to 10:00 today needs one round, for yesterday, beside the current table.
  for (DayNumber day = today - 1; day >= first_day; --day) {
    // The current table is already in; it must not come twice from its document.
    if (monitor.connection_day == day) continue;
    if (auto closed = monitor.closed_days.find(day); closed != monitor.closed_days.end()) {
      sources.push_back({&order.of_table(day, closed->second), 0, {}});
      continue;
    }
    auto stored = monitor.stored_connections(*deps.monitor_store, day);
    if (!stored) {
      read = err(std::move(stored.error()));
      // Leaves the loop instead of the method, so that the notices are still raised before the
      // error is returned.
      break;
    }
    // The texts for searching are asked for only when this request has filters that can use them.
    sources.push_back({&order.of_stored(day, *stored, search), 0, {}});
    held.push_back(std::move(*stored));
  }
  order.forget_unused();
  report_monitor_notices();
  if (!read) return err(std::move(read.error()));

  api::ConnectionsListResult result;
  for (Source& s : sources) {
    // The entries are ordered latest first, so the window is the first `end` of them and no entry
    // needs its time tested again.
    s.end = window_end(*s.run, start);
    if (!filtered) {
      result.total += s.end;
      continue;
    }
    const auto& entries = s.run->entries;
    // Each match is counted, but a day keeps no more than `limit` of them. The result takes at
    // most `limit` in all and takes each day from its front, so later matches of that day could
    // not get in.
    auto pass = [&](std::size_t i) {
      ++result.total;
      if (s.kept.size() < limit) s.kept.push_back(entries[i]);
    };
    // Tests the window's entries against the prepared texts in one go. Today's table and the
    // closed days come without them and fall through to the filter below.
    if (search && s.run->texts != nullptr) {
      const std::vector<char> passing = s.run->texts->passing(s.end, needles);
      for (std::size_t i = 0; i < s.end; ++i)
        if (passing[i] != 0) pass(i);
      continue;
    }
    for (std::size_t i = 0; i < s.end; ++i)
      if (filter.keep(connections::view_of(*entries[i]))) pass(i);
  }
  auto entry_at = [filtered](const Source& s, std::size_t i) {
    return filtered ? s.kept[i] : s.run->entries[i];
  };
  auto size_of = [filtered](const Source& s) { return filtered ? s.kept.size() : s.end; };
  std::vector<std::size_t> next(sources.size(), 0);
  const std::size_t kept = std::min<std::uint64_t>(limit, result.total);
  result.items.reserve(kept);
  // `next` holds the position in each run. Each round compares the heads of the runs and takes the
  // latest, and `kept` is no more than what the runs hold together, so a head is left in every
  // round.
  while (result.items.size() < kept) {
    std::size_t best = sources.size();
    for (std::size_t s = 0; s < sources.size(); ++s) {
      if (next[s] == size_of(sources[s])) continue;
      // Strictly less, so on equal times the run found first stays the choice. Using <= would let
      // an older day go ahead of today's table.
      if (best == sources.size() ||
          entry_at(sources[best], next[best])->last < entry_at(sources[s], next[s])->last)
        best = s;
    }
    result.items.push_back(*entry_at(sources[best], next[best]++));
  }
  result.monitor = monitor_status();
  return result;
}

api::TrafficStats Engine::traffic_stats(const api::TrafficStatsParams& params) {
  // The rows are ordered by their start: those of the window begin at a search. A row's key
  // holds its start in whole seconds, so the search starts two seconds early and each row is
  // still tested.
  return traffic_stats(params, [this](time::Timestamp since) {
    std::vector<const model::UsageRow*> rows;
    auto window = [&rows, since](const monitor::UsageRows& table, std::int64_t width) {
      // For an hourly row and a window start of 100000 the search begins at 100000 - 3600 - 2 =
      // 96398. The empty key text sorts before the others, so no row with that start is passed
      // over.
      constexpr std::int64_t kSlack = 2;
      const std::int64_t from = since.unix_seconds();
      auto it = table.begin();
      // Close to the smallest number the subtraction would overflow; the scan then begins at the
      // first row.
      if (from > std::numeric_limits<std::int64_t>::min() + width + kSlack)
        it = table.lower_bound(monitor::RowKey{from - width - kSlack, std::string()});
      // A row counts when it ends after the window starts, so one that lies partly before the
      // window is taken whole.
      for (; it != table.end(); ++it)
        if (it->second.hour.plus_seconds(width) > since) rows.push_back(&it->second);
    };
    // Daily rows go first. The sums below take a program's name and label from the first row they
    // meet, so a daily row decides where both tables have the program.
    window(monitor.daily, 86'400);
    window(monitor.hourly, 3600);
    return rows;
  });
}

api::TrafficStats Engine::traffic_stats(const api::TrafficStatsParams& params,
                                        const UsageRowPick& pick) {
  KESP_CHECK_THREAD(owner_);
  const std::uint32_t hours = clamp_or(params.hours, kDefaultHours, std::uint32_t{1}, kMaxHours);
  const std::size_t top = clamp_or(params.top, kDefaultTop, std::size_t{1}, kMaxTop);
  const time::Timestamp now = deps.clock->now();
  const time::Timestamp since = now.plus_seconds(-static_cast<std::int64_t>(hours) * 3600);
  const std::vector<const model::UsageRow*> rows = pick(since);

  const std::int64_t width = hours <= kHourlyBucketsUpTo ? 3600 : 86'400;
  // The first bucket begins at or before the window. With 24 hours asked at 10:30, the buckets run
  // from 10:00 yesterday to 10:00 today, 25 in number, and those without traffic are there with
  // zeros.
  const std::int64_t first = floor_to(since.unix_seconds(), width);
  std::map<std::int64_t, api::TrafficBucket> buckets;
  for (std::int64_t t = first; time::Timestamp::from_unix(t) <= now; t += width) {
    buckets.emplace(t, api::TrafficBucket{time::Timestamp::from_unix(t), 0, 0});
    // Tested before the step, as adding the width past the largest number would overflow.
    if (t > std::numeric_limits<std::int64_t>::max() - width) break;
  }

  api::TrafficStats out;
  struct Totals {
    const model::UsageRow* first = nullptr;
    std::uint64_t sent = 0, received = 0, connections = 0;
  };
  // The keys are views into the rows, so the rows must stay in place until the programs have been
  // copied out.
  std::map<std::string_view, Totals> by_key;
  for (const model::UsageRow* row : rows) {
    // A daily row starts at midnight and can lie before the first bucket, as with hourly buckets.
    // Its traffic is then counted in the first one, so that the buckets add up to the totals.
    const std::int64_t b = std::max(floor_to(row->hour.unix_seconds(), width), first);
    // The buckets are made up to now. A row with a later start, possible after the clock was set
    // back, gets a bucket of its own.
    auto [it, made] =
        buckets.try_emplace(b, api::TrafficBucket{time::Timestamp::from_unix(b), 0, 0});
    it->second.sent = saturating_add(it->second.sent, row->sent);
    it->second.received = saturating_add(it->second.received, row->received);
    out.sent = saturating_add(out.sent, row->sent);
    out.received = saturating_add(out.received, row->received);
    Totals& t = by_key[row->key];
    if (t.first == nullptr) t.first = row;
    t.sent = saturating_add(t.sent, row->sent);
    t.received = saturating_add(t.received, row->received);
    t.connections = saturating_add(t.connections, row->connections);
  }

  std::vector<api::ProgramTraffic> programs;
  programs.reserve(by_key.size());
  for (const auto& [key, t] : by_key)
    programs.push_back(api::ProgramTraffic{std::string(key), t.first->program, t.first->label,
                                           t.sent, t.received, t.connections, std::nullopt, false});
  // The programs come out of the map in the order of their keys, and the stable sort keeps that
  // order for equal traffic. The answer is thus the same from one request to the next.
  std::stable_sort(programs.begin(), programs.end(),
                   [](const api::ProgramTraffic& a, const api::ProgramTraffic& b) {
                     return saturating_add(a.sent, a.received) > saturating_add(b.sent, b.received);
                   });
  // Cut after the sort, so the biggest remain. `out.sent` and `out.received` still cover the
  // programs dropped here.
  if (programs.size() > top) programs.resize(top);
  for (auto& p : programs) {
    // A program missing from the seen ones keeps an empty first_seen, which is_new_program answers
    // with false.
    if (auto seen = state.seen_programs.find(p.key); seen != state.seen_programs.end())
      p.first_seen = seen->second;
    p.is_new = is_new_program(p.first_seen, now);
  }

  out.since = since;
  out.hours = hours;
  out.buckets.reserve(buckets.size());
  for (auto& [t, bucket] : buckets) out.buckets.push_back(bucket);
  out.programs = std::move(programs);
  out.monitor = monitor_status();
  return out;
}

api::TrafficLive Engine::traffic_live(const api::TrafficLiveParams& params) {
  KESP_CHECK_THREAD(owner_);
  const std::size_t seconds = clamp_or(params.seconds, kDefaultSeconds, kMinSeconds, kMaxSeconds);
  api::TrafficLive out;
  const auto& points = monitor.live_points;
  // The request is counted in points from the end: with 400 points and 300 asked for, the first
  // 100 are skipped. With fewer points than asked for, what there is goes out.
  const std::size_t skip = points.size() > seconds ? points.size() - seconds : 0;
  out.points.assign(points.begin() + static_cast<std::ptrdiff_t>(skip), points.end());
  out.programs = monitor.live_programs();
  out.monitor = monitor_status();
  return out;
}

Status Engine::clear_monitor(const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  // A store that cannot even list its documents is answered before anything changes.
  if (auto names = deps.monitor_store->list(); !names) return err(std::move(names.error()));

  // The aggregates go now, so that nothing later in the same write group writes them back; the
  // documents go once the reset is saved.
  auto before = std::make_shared<monitor::Monitor>(monitor);
  // `before` is a full copy made ahead of this, shared by the undo step and the failure path
  // below.
  monitor.reset();
  auto seen = std::move(state.seen_programs);
  state.seen_programs.clear();
  const auto since = state.monitor_since;
  // Starts the first hour of is_new_program again. Otherwise the programs in daily use would be
  // shown as new right after a clear, since seen_programs is empty.
  state.monitor_since = deps.clock->now();
  on_undo([before](Engine& e) { e.monitor = std::move(*before); });
  if (auto st = save_state(); !st) {
    // Outside a write group nothing else takes the change back.
    monitor = std::move(*before);
    state.seen_programs = std::move(seen);
    state.monitor_since = since;
    return st;
  }

  json::Value details = json::Value::object();
  // `seen` took over the old entries by move and was not given back on this path, so it still
  // tells how many programs were forgotten.
  details["programs"] = seen.size();
  audit(caller, "monitor.clear", model::ObjectRef::system(), std::move(details));
  // Deleting waits for the save because documents cannot be brought back if it fails. An error
  // here does not undo the clearing, and the message says so.
  return after_save_checked([](Engine& e) -> Status {
    if (auto st = monitor::Monitor::remove_documents(*e.deps.monitor_store); !st)
      return err(api::ErrorCode::Internal,
                 text::format("the network monitor history is cleared, but not all of its day "
                              "files could be deleted (clear it again with 'kesp monitor clear'): "
                              "{}",
                              st.error().message));
    return {};
  });
}

Result<model::Settings> Engine::set_monitor(bool enabled, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  // A monitor that is on but cannot run here gains nothing from off, and the source that could
  // not start would refuse on again: the setting would be stuck.
  if (!enabled && state.settings.monitor_enabled) {
    // Asked only when a monitor that is on is to go off; switching on, or off once more, skips
    // this refusal.
    if (const auto source = deps.traffic->status(); !source.available) {
      return err(api::ErrorCode::Unsupported,
                 text::format("the network monitor is not running ({}); there is nothing to turn "
                              "off, and its setting stays on",
                              source.reason.value_or("no reason given")));
    }
  }
  // Switching off writes the changed days first, while the source still runs.
  if (!enabled)
    if (auto st = monitor.flush(*deps.monitor_store, deps.clock->now(), true); !st) {
      // Raised here as well, since the return below would otherwise pass over the notices of the
      // failed flush.
      report_monitor_notices();
      return err(std::move(st.error()));
    }
  report_monitor_notices();

  const bool before = state.settings.monitor_enabled;
  state.settings.monitor_enabled = enabled;
  if (auto st = save_state(); !st) {
    state.settings.monitor_enabled = before;
    return err(std::move(st.error()));
  }
  // The source is switched only after the setting is saved. The other order could leave it running
  // differently from the saved setting if the save failed. `caller` is copied, as the step may run
  // after this method has returned.
  auto switched = after_save_checked([enabled, before, caller](Engine& e) -> Status {
    if (auto st = e.deps.traffic->set_enabled(enabled); !st) {
      // The source stays as it was, and so does the setting (unless a later request of the
      // same group has changed it again).
      if (e.state.settings.monitor_enabled == enabled) {
        // `before` is the value this request found, so a refused switch leads back to it and a
        // second save records that.
        e.state.settings.monitor_enabled = before;
        (void)e.save_state();
      }
      return st;
    }
    // Reached only when the source took the switch, so the audit log holds no entry for a refused
    // one.
    json::Value details = json::Value::object();
    details["enabled"] = enabled;
    e.audit(caller, "settings.monitor", model::ObjectRef::system(), std::move(details));
    return {};
  });
  if (!switched) return err(std::move(switched.error()));
  return state.settings;
}

Status Engine::dev_traffic(const api::DevTrafficParams& params) {
  KESP_CHECK_THREAD(owner_);
  // Made-up samples must not mix with the traffic of a real machine, so other backends refuse the
  // call.
  if (deps.backend->name() != "memory")
    return err(api::ErrorCode::Unsupported,
               "dev.traffic is only available with the memory backend");
  // The lengths before the insert mark where this request's entries begin; the undo cuts both
  // queues back to there.
  const std::size_t samples_before = pending_samples.size();
  const std::size_t dns_before = pending_dns.size();
  pending_samples.insert(pending_samples.end(), params.samples.begin(), params.samples.end());
  pending_dns.insert(pending_dns.end(), params.dns.begin(), params.dns.end());
  // A write group whose save fails answers with its error: what it queued goes again.
  on_undo([samples_before, dns_before](Engine& e) {
    // The queue may have been emptied or shortened by then. Without this test the start of the
    // erase would lie behind its end.
    if (e.pending_samples.size() > samples_before)
      e.pending_samples.erase(
          e.pending_samples.begin() + static_cast<std::ptrdiff_t>(samples_before),
          e.pending_samples.end());
    if (e.pending_dns.size() > dns_before)
      e.pending_dns.erase(e.pending_dns.begin() + static_cast<std::ptrdiff_t>(dns_before),
                          e.pending_dns.end());
  });
  return {};
}

}  // namespace kesp::core::engine

// The engine's intake of blocked connections, its ring, the ring's way into the history, and the
// blocked-connection methods.

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/api/blocked_records.hpp"
#include "core/backend/block_event_source.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/intake_index.hpp"
#include "core/history/blocked_stats.hpp"
#include "core/history/history_store.hpp"
#include "core/history/hour_summary.hpp"
#include "core/path/path.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine {

namespace {

using model::BlockedConnection;

// Younger records may still take repeats of the same connection.
constexpr std::chrono::seconds kMergeWindow{60};
// Only the newest entries are searched for a record a repeat belongs to.
constexpr std::size_t kMergeSearch = 200;
constexpr std::size_t kDefaultListLimit = api::kBlockedListDefaultLimit;
constexpr std::uint32_t kDefaultStatsHours = api::kBlockedStatsDefaultHours;
constexpr std::uint32_t kMaxStatsHours = api::kBlockedStatsMaxHours;
constexpr std::size_t kDefaultTop = api::kBlockedStatsDefaultTop;
constexpr std::size_t kMaxTop = api::kBlockedStatsMaxTop;
// The ring bounds the list.
static_assert(kMaxBlocked == api::kBlockedListMaxLimit);
constexpr std::size_t kMaxStoredForStats = 1'000'000;

time::Timestamp first_seen(const BlockedConnection& r) { return r.first_time.value_or(r.time); }

bool same_program(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b || text::to_lower(*a) == text::to_lower(*b);
}

// Whether a repeat of the event may be folded into the entry: within a minute of its first
// attempt either way, so that an event that arrives late joins its own minute, not a newer one.
bool takes_repeat(const BlockedEntry& entry, const BlockedConnection& event) {
  const BlockedConnection& r = entry.record;
  const auto apart = event.time.since(first_seen(r));
  return !entry.stored && r.direction == event.direction && r.protocol == event.protocol &&
         r.remote_port == event.remote_port && r.remote_address == event.remote_address &&
         same_program(r.program, event.program) && apart < kMergeWindow && apart > -kMergeWindow;
}

// The ring's stored records, which the history holds as well: a history record equal to one of
// them is that very record and already counted from the ring. Equal records are told apart by
// number only, so each ring copy takes away one history copy.
class RingCopies {
 public:
  void add(const BlockedConnection& r) { by_time_.emplace(key(r.time), &r); }
  [[nodiscard]] std::size_t size() const { return by_time_.size(); }
  // True, once per ring copy, for a record the ring holds.
  bool take(const BlockedConnection& r) {
    auto [first, last] = by_time_.equal_range(key(r.time));
    for (auto it = first; it != last; ++it) {
      if (*it->second == r) {
        by_time_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  struct Key {
    std::int64_t seconds;
    std::uint32_t nanos;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::int64_t>{}(k.seconds) ^ (std::hash<std::uint32_t>{}(k.nanos) << 1);
    }
  };
  static Key key(time::Timestamp t) { return Key{t.unix_seconds(), t.subsec_nanos()}; }
  std::unordered_multimap<Key, const BlockedConnection*, KeyHash> by_time_;
};

}  // namespace

Status Engine::flush_blocked_history(bool force) {
  KESP_CHECK_THREAD(owner_);
  const time::Timestamp now = deps.clock->now();
  for (auto& entry : blocked) {
    if (entry.stored) continue;
    const auto& record = entry.record;
    if (!force && now.since(first_seen(record)) < kMergeWindow) continue;
    if (auto st = deps.history->append(record); !st) return st;
    entry.stored = true;
  }
  return {};
}

Result<std::size_t> Engine::handle_blocked_events() {
  KESP_CHECK_THREAD(owner_);
  const backend::BlockEventsStatus status = deps.block_events->status();
  if (!status.available && !block_events_alerted) {
    block_events_alerted = true;
    raise_alert(model::AlertKind::BlockEventsUnavailable, model::ObjectRef::system(),
                text::format("blocked-connection events are unavailable ({}); new programs are "
                             "only detected through the file watcher",
                             status.reason.value_or("unknown reason")));
  }

  std::vector<BlockedConnection> events = deps.block_events->drain();
  events.insert(events.end(), std::make_move_iterator(injected_events.begin()),
                std::make_move_iterator(injected_events.end()));
  injected_events.clear();

  std::size_t changes = 0;
  // A failed re-derivation ends nothing: the other events are still handled, and what it did
  // change is saved with theirs. Its first error is the answer.
  std::optional<api::KespError> failed;
  bool rederive_failed = false;
  std::optional<IntakeIndex> index;
  for (auto& event : events) {
    std::vector<std::string> lists = blocked_address_lists(text::trim(event.remote_address));
    if (event.program) {
      const std::string key = path::program_key(*event.program);
      const auto match =
          std::find_if(state.lists.hash_matches.begin(), state.lists.hash_matches.end(),
                       [&](const model::HashMatch& m) { return path::program_key(m.path) == key; });
      if (match != state.lists.hash_matches.end()) {
        for (const auto& id : match->lists)
          if (std::find(lists.begin(), lists.end(), id) == lists.end()) lists.push_back(id);
      }
    }
    event.lists = std::move(lists);

    if (const std::string* host = monitor.host_name(event.remote_address)) {
      event.host = *host;
    } else {
      event.host.reset();
    }

    if (state.settings.enabled && event.program) {
      if (!index) index.emplace(*this);
      auto made = handle_blocked_program(event, *index);
      if (made) {
        changes += *made;
      } else {
        rederive_failed = true;
        if (!failed) failed = std::move(made.error());
      }
    }
    insert_blocked(std::move(event));
  }

  Status flushed = flush_blocked_history(false);
  if (changes > 0 || rederive_failed) {
    if (auto st = save_state(); !st && !failed) failed = std::move(st.error());
  }
  if (!failed && !flushed) failed = std::move(flushed.error());
  if (failed) return err(std::move(*failed));
  return changes;
}

void Engine::insert_blocked(BlockedConnection event) {
  const std::uint32_t add = model::attempts_of(event);
  std::size_t searched = 0;
  for (auto it = blocked.rbegin(); it != blocked.rend() && searched < kMergeSearch;
       ++it, ++searched) {
    if (!takes_repeat(*it, event)) continue;
    BlockedConnection& r = it->record;
    r.count = r.count > std::numeric_limits<std::uint32_t>::max() - add
                  ? std::numeric_limits<std::uint32_t>::max()
                  : r.count + add;
    if (r.time < event.time) r.time = event.time;
    if (event.matched_wildcard_id) r.matched_wildcard_id = event.matched_wildcard_id;
    return;
  }

  if (!event.first_time) event.first_time = event.time;
  event.count = add;
  blocked.push_back(BlockedEntry{std::move(event), false});
  while (blocked.size() > kMaxBlocked) {
    BlockedEntry& oldest = blocked.front();
    // The record is lost when this append fails; the ring cannot wait for the history.
    if (!oldest.stored) (void)deps.history->append(oldest.record);
    if (!blocked_outside_latest || *blocked_outside_latest < oldest.record.time)
      blocked_outside_latest = oldest.record.time;
    blocked.pop_front();
  }
}

api::BlockedListResult Engine::blocked_list(const api::BlockedListParams& params) const {
  KESP_CHECK_THREAD(owner_);
  const std::size_t limit =
      std::clamp<std::size_t>(params.limit.value_or(kDefaultListLimit), 1, kMaxBlocked);
  history::HistoryQuery query;
  query.program = params.program;
  query.since = params.since;
  const history::HistoryFilter filter(query);

  api::BlockedListResult out;
  RingCopies held;
  for (auto it = blocked.rbegin(); it != blocked.rend() && out.items.size() < limit; ++it) {
    if (!filter(it->record)) continue;
    out.items.push_back(it->record);
    if (it->stored) held.add(it->record);
  }

  // Records that left the ring are in the history only. One whose time a repeat moved forward
  // can be newer than records the ring still holds, so the history is asked without an upper
  // bound, and the copies of the ring's stored records are taken out of its answer.
  const std::size_t missing = limit - out.items.size();
  if (missing > 0 && params.since && blocked.size() >= kMaxBlocked && blocked_outside_latest &&
      !(*blocked_outside_latest < *params.since)) {
    query.limit = missing + held.size();
    if (auto stored = deps.history->query(query)) {
      for (auto& r : *stored) {
        if (out.items.size() >= limit) break;
        if (held.take(r)) continue;
        out.items.push_back(std::move(r));
      }
    }
  }
  out.available = deps.block_events->status().available;
  return out;
}

api::BlockedStats Engine::blocked_stats(const api::BlockedStatsParams& params) const {
  KESP_CHECK_THREAD(owner_);
  const std::uint32_t hours =
      std::clamp<std::uint32_t>(params.hours.value_or(kDefaultStatsHours), 1, kMaxStatsHours);
  const std::size_t top = std::clamp<std::size_t>(params.top.value_or(kDefaultTop), 1, kMaxTop);
  const time::Timestamp now = deps.clock->now();

  history::StatsBuilder builder(now, hours);
  const time::Timestamp start = builder.start();
  const BlockedRing ring(blocked);
  for (const BlockedConnection& r : ring.since(start)) builder.add(r);

  if (blocked.size() >= kMaxBlocked && blocked_outside_latest &&
      !(*blocked_outside_latest < start)) {
    RingCopies held;
    history::StatsFold fold;
    for (const auto& e : blocked) {
      if (!e.stored || e.record.time < start) continue;
      held.add(e.record);
      // The history's copies of these lie in their hours; only there is each record looked at.
      fold.raw_hours.insert(history::hour_of(e.record.time));
    }
    fold.since = start;
    fold.now = now;
    fold.limit = kMaxStoredForStats + held.size();
    fold.skip = [&held](const BlockedConnection& r) { return held.take(r); };
    // A failed read leaves the counts of the ring alone.
    history::StatsBuilder with_history = builder;
    if (deps.history->fold_stats(fold, with_history)) builder = std::move(with_history);
  }
  return builder.finish(top, deps.block_events->status().available);
}

Status Engine::dev_inject_blocked(BlockedConnection event) {
  KESP_CHECK_THREAD(owner_);
  if (deps.backend->name() != "memory")
    return err(api::ErrorCode::Unsupported,
               "dev.inject_blocked is only available with the memory backend");
  injected_events.push_back(std::move(event));
  return {};
}

}  // namespace kesp::core::engine

/*
 * Follows a blocked connection from its arrival to the queries: the intake fills in lists and
 * host, folds repeats into ring entries or adds new ones, a flush or a full ring moves records to
 * the history, and list and stats read both without counting a record twice. The fixtures start an
 * engine on a harness whose clock, history, event source and faults the tests control. Where a
 * situation is awkward to reach through the intake, tests set the ring, the stored marks or
 * blocked_outside_latest directly. A closing test covers when a change of the updater program
 * drops the list rule plan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/backend/testing/renamed_firewall.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/history/history_store.hpp"
#include "core/json/value.hpp"

namespace kesp::core::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineHarness;

struct BlockedFlush : ::testing::Test {
  void SetUp() override {
    auto started = h.start();
    ASSERT_TRUE(started) << started.error().message;
    engine.emplace(std::move(*started));
  }
  // A ring record first seen `age` before now, named by its remote address.
  void add(std::string address, std::chrono::seconds age, bool stored = false,
           std::optional<std::chrono::seconds> first_age = std::nullopt) {
    backend::BlockedConnection r;
    // Without first_age the record has no first_time, and the flush then goes by time. The entry
    // is put straight into the ring, past the intake, which would merge it or fill in its
    // first_time.
    r.time = h.clock.wall().minus(age);
    if (first_age) r.first_time = h.clock.wall().minus(*first_age);
    r.count = 1;
    r.remote_address = std::move(address);
    engine->blocked.push_back(BlockedEntry{std::move(r), stored});
  }
  std::vector<std::string> in_history() {
    std::vector<std::string> out;
    history::HistoryQuery all;
    all.limit = 100;
    auto records = h.history.query(all);
    EXPECT_TRUE(records);
    for (const auto& r : *records) out.push_back(r.remote_address);
    // Sorted, so the tests compare what the history holds and not the order in which a query gives
    // it.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<bool> stored_marks() const {
    std::vector<bool> out;
    for (const auto& e : engine->blocked) out.push_back(e.stored);
    return out;
  }

  // Declared before the engine and therefore destroyed after it, since the engine works with the
  // harness's clock, history and faults.
  EngineHarness h;
  std::optional<Engine> engine;
};

// A record is written once now minus its first sighting is 60 seconds or more, the same bound from
// which takes_repeat refuses a repeat. So b at 60 s goes out and c at 59 s stays, while d goes out
// for its first sighting 90 s ago although it was last seen 5 s ago.
TEST_F(BlockedFlush, UnforcedFlushWritesOnlyWhatCanTakeNoMoreRepeats) {
  add("a", 120s);
  add("b", 60s);              // exactly a minute old: written
  add("c", 10s, false, 59s);  // first seen 59 s ago: may still take repeats
  add("d", 5s, false, 90s);   // its first sighting decides, not its last
  add("e", 300s, true);       // already in the history
  ASSERT_TRUE(engine->flush_blocked_history(false));
  // The mark alone keeps e out: it entered the ring as stored without being appended here, so a
  // second write of it would show.
  EXPECT_EQ(in_history(), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(stored_marks(), (std::vector<bool>{true, true, false, true, true}));

  ASSERT_TRUE(engine->flush_blocked_history(true));
  EXPECT_EQ(in_history(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(stored_marks(), (std::vector<bool>(5, true)));
  ASSERT_TRUE(engine->flush_blocked_history(true));  // nothing is written twice
  EXPECT_EQ(in_history().size(), 4u);
}

TEST_F(BlockedFlush, TheFirstFailedAppendEndsTheWalkAndTheRestWaits) {
  add("a", 1s);
  add("b", 1s);
  add("c", 1s);
  // One append is let through: a is written and marked, b fails, and c is not tried.
  h.faults->history_appends_left = 1;
  auto failed = engine->flush_blocked_history(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "I/O error: injected append");
  EXPECT_EQ(stored_marks(), (std::vector<bool>{true, false, false}));

  h.faults->history_appends_left.reset();
  // The retry starts at b because a is marked, so a appears once in the history.
  ASSERT_TRUE(engine->flush_blocked_history(true));
  EXPECT_EQ(in_history(), (std::vector<std::string>{"a", "b", "c"}));
}

// ---- the ring's reads

std::vector<BlockedEntry> entries_at(std::initializer_list<const char*> times) {
  std::vector<BlockedEntry> out;
  for (const char* t : times) {
    BlockedEntry e;
    // The text serves as time and as address, so results can be read as times. It must be valid
    // RFC 3339, as the parse result is dereferenced.
    e.record.time = *time::Timestamp::parse_rfc3339(t);
    e.record.remote_address = t;
    out.push_back(std::move(e));
  }
  return out;
}

TEST(BlockedRingReads, SinceAndEarliestTimeWalkTheRingInItsOrder) {
  // Out of time order, as a ring becomes when a repeat moves an older entry's time forward.
  const auto list =
      entries_at({"2025-03-01T10:05:00Z", "2025-03-01T10:01:00Z", "2025-03-01T10:03:00Z"});
  const std::deque<BlockedEntry> ring(list.begin(), list.end());
  const BlockedRing view(ring);
  auto since = [&](const char* bound) {
    std::vector<std::string> out;
    for (const auto& r : view.since(*time::Timestamp::parse_rfc3339(bound)))
      out.push_back(r.remote_address);
    return out;
  };
  // The bound is inclusive and the order is the ring's: 10:03 passes its own bound, and 10:05
  // stays in front of it.
  EXPECT_EQ(since("2025-03-01T10:03:00Z"),
            (std::vector<std::string>{"2025-03-01T10:05:00Z", "2025-03-01T10:03:00Z"}));
  EXPECT_EQ(since("2025-03-01T10:00:00Z").size(), 3U);
  EXPECT_TRUE(since("2025-03-01T10:05:00.000000001Z").empty());
  EXPECT_EQ(view.earliest_time(), *time::Timestamp::parse_rfc3339("2025-03-01T10:01:00Z"));
  const auto start = *time::Timestamp::parse_rfc3339("2025-03-01T09:00:00Z");
  // The static form also weighs start itself: 09:00 lies before the three entries and wins, and
  // with an empty run it is the answer.
  EXPECT_EQ(BlockedRing::earliest_time(start, ring), start);
  EXPECT_EQ(BlockedRing::earliest_time(start, std::vector<BlockedEntry>{}), start);

  const std::deque<BlockedEntry> empty;
  // since copes with an empty ring; the member earliest_time does not, as it reads the front entry
  // first.
  EXPECT_TRUE(BlockedRing(empty).since(start).empty());
}

// ---- the intake

struct Intake : ::testing::Test {
  void SetUp() override {
    auto started = h.start();
    ASSERT_TRUE(started) << started.error().message;
    engine.emplace(std::move(*started));
  }
  model::BlockedConnection event(std::string remote = "203.0.113.5",
                                 std::optional<std::string> program = "C:\\Apps\\x.exe",
                                 std::chrono::seconds age = 0s) const {
    // Two calls with the same arguments agree in direction, protocol, program and remote end,
    // which is what takes_repeat compares besides the time, so the second folds into the first.
    // first_time is left unset for the intake to fill in.
    model::BlockedConnection e;
    e.time = h.clock.wall().minus(age);
    e.program = std::move(program);
    e.direction = model::Direction::Out;
    e.protocol = model::Protocol::tcp();
    e.local_address = "192.168.1.2";
    e.local_port = 50000;
    e.remote_address = std::move(remote);
    e.remote_port = 443;
    e.count = 1;
    return e;
  }
  // Events from "r0" on, one per remote address.
  std::vector<model::BlockedConnection> many(std::size_t n) const {
    std::vector<model::BlockedConnection> out;
    out.reserve(n);
    // Different remote addresses keep the events from merging, so n events make n new ring
    // entries.
    for (std::size_t i = 0; i < n; ++i) out.push_back(event("r" + std::to_string(i)));
    return out;
  }
  // One intake of these events, injected.
  void take(std::vector<model::BlockedConnection> events) {
    // Puts the events where dev_inject_blocked would, without its backend check. The intake must
    // succeed and change no rules; both are checked here, so tests that expect an error call
    // handle_blocked_events themselves.
    for (auto& e : events) engine->injected_events.push_back(std::move(e));
    auto changes = engine->handle_blocked_events();
    ASSERT_TRUE(changes) << changes.error().message;
    EXPECT_EQ(*changes, 0U);
  }
  std::vector<std::string> ring_remotes() const {
    std::vector<std::string> out;
    for (const auto& e : engine->blocked) out.push_back(e.record.remote_address);
    return out;
  }
  std::vector<std::string> history_remotes() {
    history::HistoryQuery all;
    all.limit = 100000;
    std::vector<std::string> out;
    const auto stored = h.history.query(all);
    EXPECT_TRUE(stored);
    for (const auto& r : *stored) out.push_back(r.remote_address);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Fills the ring with `n` stored entries, oldest first, an hour and more ago, as if they had
  // been written to the history one by one.
  void fill_stored(std::size_t n, std::string_view prefix = "filler") {
    // Entry i is 7200 - i seconds old, so 1000 entries reach from 7200 s to 6201 s before now.
    // They go past insert_blocked, so none is pushed out and blocked_outside_latest stays as it
    // was; a test that needs it sets it.
    for (std::size_t i = 0; i < n; ++i) {
      auto e = event(std::string(prefix) + std::to_string(i), "C:\\Fill\\f.exe",
                     std::chrono::seconds(7200 - static_cast<std::int64_t>(i)));
      // insert_blocked would fill in first_time; it is set here so that ring and history hold
      // equal records, which RingCopies needs to count them once.
      e.first_time = e.time;
      ASSERT_TRUE(h.history.append(e));
      engine->blocked.push_back(BlockedEntry{e, true});
    }
  }

  EngineHarness h;
  std::optional<Engine> engine;
};

TEST_F(Intake, RepeatsMergeWithinAMinuteOfTheFirstAttempt) {
  struct Case {
    const char* what;
    std::function<void(model::BlockedConnection&)> change;
    std::chrono::seconds later;
    bool merged;
  };
  // Times are counted from the first attempt and both ends are open: 59 s later or 30 s earlier
  // merges, 60 s either way does not.
  const std::vector<Case> cases = {
      {"59 s later", [](auto&) {}, 59s, true},
      {"60 s later", [](auto&) {}, 60s, false},
      {"an earlier repeat", [](auto&) {}, -30s, true},
      {"60 s earlier", [](auto&) {}, -60s, false},
      {"an hour earlier", [](auto&) {}, -3600s, false},
      {"another local address and port",
       [](auto& e) {
         e.local_address = "192.168.1.3";
         e.local_port = 50001;
       },
       1s, true},
      {"another pid", [](auto& e) { e.pid = 77; }, 1s, true},
      {"the program in other letter case", [](auto& e) { e.program = "c:\\APPS\\X.EXE"; }, 1s,
       true},
      {"another program", [](auto& e) { e.program = "C:\\Apps\\y.exe"; }, 1s, false},
      {"no program", [](auto& e) { e.program.reset(); }, 1s, false},
      {"another remote port", [](auto& e) { e.remote_port.reset(); }, 1s, false},
      {"another remote address", [](auto& e) { e.remote_address = "203.0.113.6"; }, 1s, false},
      {"another protocol", [](auto& e) { e.protocol = model::Protocol::udp(); }, 1s, false},
      {"the other direction", [](auto& e) { e.direction = model::Direction::In; }, 1s, false},
  };
  for (const auto& c : cases) {
    engine->blocked.clear();
    take({event()});
    // The clock stands still between the two intakes, so the first entry is not yet flushed and
    // stays open for the repeat.
    auto repeat = event();
    repeat.time = repeat.time.plus(c.later);
    repeat.count = 2;
    c.change(repeat);
    take({repeat});
    ASSERT_EQ(engine->blocked.size(), c.merged ? 1U : 2U) << c.what;
    const auto& first = engine->blocked.front().record;
    if (c.merged) {
      EXPECT_EQ(first.count, 3U) << c.what;
      // time moves only forward, so the repeat from 30 s earlier leaves it alone; first_time stays
      // with the entry's first event even then.
      EXPECT_EQ(first.time, c.later > 0s ? repeat.time : h.clock.wall()) << c.what;
      EXPECT_EQ(first.first_time, h.clock.wall()) << c.what;
      EXPECT_EQ(first.local_address, "192.168.1.2") << c.what << ": the rest is dropped";
    } else {
      EXPECT_EQ(first.count, 1U) << c.what;
    }
  }
}

TEST_F(Intake, AMergeCountsSaturatesAndTakesTheWildcard) {
  auto zero = event();
  zero.count = 0;  // one attempt
  take({zero});
  EXPECT_EQ(engine->blocked.back().record.count, 1U);
  auto big = event();
  // 1 + (max - 1) is exactly max and still fits; the plain event after it would wrap the count to
  // 0 and is held at max instead.
  big.count = std::numeric_limits<std::uint32_t>::max() - 1;
  big.matched_wildcard_id = *uuid::Uuid::parse("3f2a8d61-2c1e-4b7a-9d55-0c8e1f6a7b90");
  take({big, event()});
  ASSERT_EQ(engine->blocked.size(), 1U);
  EXPECT_EQ(engine->blocked.back().record.count, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(engine->blocked.back().record.matched_wildcard_id, big.matched_wildcard_id);
  take({event()});  // no wildcard: the entry keeps its own
  EXPECT_EQ(engine->blocked.back().record.matched_wildcard_id, big.matched_wildcard_id);
}

TEST_F(Intake, AStoredEntryOrOneBeyondTheNewest200TakesNoRepeat) {
  take({event("a")});
  // A stored record is already written to the history, where a later count would not reach it; the
  // repeat gets an entry of its own.
  engine->blocked.back().stored = true;
  take({event("a")});
  EXPECT_EQ(ring_remotes(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(engine->blocked.back().record.count, 1U);

  engine->blocked.clear();
  std::vector<model::BlockedConnection> batch{event("old")};
  // With 199 entries behind it, "old" is the 200th from the back, the last one the search reaches.
  // One more entry makes it the 201st, and the next repeat opens a new entry.
  for (int i = 0; i < 199; ++i) batch.push_back(event("n" + std::to_string(i)));
  take(batch);
  take({event("old")});
  EXPECT_EQ(engine->blocked.front().record.count, 2U) << "the 200th newest still merges";
  take({event("n-last")});
  take({event("old")});
  EXPECT_EQ(engine->blocked.front().record.count, 2U);
  EXPECT_EQ(engine->blocked.back().record.remote_address, "old");
}

TEST_F(Intake, The1001stEntryPushesTheOldestIntoTheHistory) {
  auto batch = many(1000);
  take(batch);
  // r1 is marked but not appended, so its absence from the history later shows that the push-out
  // goes by the mark.
  engine->blocked[1].stored = true;  // as if already written
  ASSERT_EQ(engine->blocked.size(), 1000U);
  // The events are new, so the flush at the end of the intake leaves them waiting.
  EXPECT_TRUE(history_remotes().empty());

  take({event("r1000")});
  EXPECT_EQ(engine->blocked.size(), 1000U);
  EXPECT_EQ(engine->blocked.front().record.remote_address, "r1");
  EXPECT_EQ(history_remotes(), (std::vector<std::string>{"r0"})) << "unstored: written first";

  take({event("r1001")});
  EXPECT_EQ(engine->blocked.front().record.remote_address, "r2");
  EXPECT_EQ(history_remotes(), (std::vector<std::string>{"r0"})) << "stored: not written again";

  // r2 is unstored and its append fails. take still expects success, since insert_blocked drops
  // that error and lets the ring move on.
  h.faults->history_appends_left = 0;
  take({event("r1002")});  // the failed append is let go
  EXPECT_EQ(engine->blocked.front().record.remote_address, "r3");
  EXPECT_EQ(engine->blocked.back().record.remote_address, "r1002");
}

TEST_F(Intake, UnavailableEventsRaiseOneAlert) {
  struct Case {
    bool available;
    bool audit_on;
    std::string message;  // empty: no alert
  };
  const std::vector<Case> cases = {
      {true, true, ""},
      {true, false,
       "blocked-connection events are unavailable (audit policy 'Filtering Platform Connection' "
       "(Failure) is disabled); new programs are only detected through the file watcher"},
      {false, true,
       "blocked-connection events are unavailable (unknown reason); new programs are only "
       "detected through the file watcher"},
  };
  // The engine remembers in block_events_alerted that it has warned, so each case needs an engine
  // of its own.
  for (const auto& c : cases) {
    EngineHarness fresh;
    fresh.events = std::make_shared<memory::MemoryEventsState>(c.available);
    fresh.events->set_audit(c.audit_on ? backend::AuditPolicyState::On
                                       : backend::AuditPolicyState::Off);
    auto e = fresh.start();
    ASSERT_TRUE(e);
    model::BlockedConnection ev = event();
    e->injected_events.push_back(ev);
    // Where the source is down, three intakes raise one alert; the event goes in at the first and
    // is not counted again.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(e->handle_blocked_events());
    EXPECT_EQ(e->blocked.size(), 1U) << "the intake goes on";
    std::vector<std::string> raised;
    for (const auto& a : e->alerts)
      if (a.kind == model::AlertKind::BlockEventsUnavailable) raised.push_back(a.message);
    EXPECT_EQ(raised,
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    if (!c.message.empty()) {
      EXPECT_EQ(e->alerts.back().object, model::ObjectRef::system());
      EXPECT_TRUE(e->block_events_alerted);
    }
  }
}

TEST_F(Intake, InjectedEventsComeAfterTheDrainedOnes) {
  h.events->push(event("drained 1"));
  h.events->push(event("drained 2"));
  // dev_inject_blocked does no more than queue; the intake drains the source first and appends the
  // queued events after it.
  ASSERT_TRUE(engine->dev_inject_blocked(event("injected")));
  EXPECT_TRUE(engine->blocked.empty()) << "nothing before the intake";
  take({});
  EXPECT_EQ(ring_remotes(), (std::vector<std::string>{"drained 1", "drained 2", "injected"}));
  EXPECT_TRUE(engine->injected_events.empty());
}

TEST_F(Intake, ListsAndHostAreTheEnginesOwn) {
  auto source = [](std::string id, bool enabled, model::ListKind kind) {
    model::ListSource s;
    s.id = std::move(id);
    s.kind = kind;
    s.enabled = enabled;
    return s;
  };
  auto ranges = [](std::initializer_list<std::string_view> texts) {
    std::vector<ipset::AddressRange> all;
    for (const auto t : texts) all.push_back(ipset::parse_range(t).value());
    return RangeSet::from_ranges(all);
  };
  auto& lists = engine->state.lists;
  // List ids come out in the order of the sources, then a hash match adds those not yet there. The
  // source "off" is skipped although its range fits, because it is disabled.
  lists.sources.push_back(source("wide", true, model::ListKind::Ip));
  lists.sources.push_back(source("off", false, model::ListKind::Ip));
  lists.sources.push_back(source("narrow", true, model::ListKind::Ip));
  engine->list_ranges["wide"] = ranges({"203.0.113.0/24", "10.0.0.0/8"});
  engine->list_ranges["off"] = ranges({"203.0.113.0/24"});
  engine->list_ranges["narrow"] = ranges({"203.0.113.5"});
  engine->exception_ranges = ranges({"203.0.113.99"});
  lists.hash_matches.push_back(
      model::HashMatch{"C:\\Other\\o.exe", std::string(64, 'a'), {"other"}, h.clock.wall()});
  // The path has other slashes and letter case, but path::program_key makes it equal to the
  // event's program. It names "wide" as well, which must not appear twice.
  lists.hash_matches.push_back(
      model::HashMatch{"c:/apps/X.EXE", std::string(64, 'b'), {"hashes", "wide"}, h.clock.wall()});
  // The same program once more: the search stops at the first match, so "second" turns up in no
  // case.
  lists.hash_matches.push_back(
      model::HashMatch{"C:\\Apps\\x.exe", std::string(64, 'c'), {"second"}, h.clock.wall()});
  engine->monitor.dns_names["203.0.113.5"] = "example.org";

  struct Case {
    std::string remote;
    std::optional<std::string> program;
    std::vector<std::string> lists;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {"203.0.113.5", std::nullopt, {"wide", "narrow"}, "example.org"},
      {" 203.0.113.5\t", std::nullopt, {"wide", "narrow"}, std::nullopt},  // trimmed for lists only
      {"203.0.113.7", std::nullopt, {"wide"}, std::nullopt},
      {"203.0.113.5", "C:\\Apps\\x.exe", {"wide", "narrow", "hashes"}, "example.org"},
      {"10.0.0.1", "C:\\Apps\\x.exe", {"hashes", "wide"}, std::nullopt},  // protected
      {"203.0.113.99", std::nullopt, {}, std::nullopt},                   // excepted
      {"example.org", "C:\\Apps\\x.exe", {"hashes", "wide"}, std::nullopt},
      {"203.0.113.5 x", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    engine->blocked.clear();
    auto ev = event(c.remote, c.program);
    // Values the event brings along are overwritten, with nothing if the engine knows nothing.
    ev.lists = {"stale"};
    ev.host = "stale.example";
    take({ev});
    ASSERT_EQ(engine->blocked.size(), 1U);
    EXPECT_EQ(engine->blocked.front().record.lists, c.lists) << c.remote;
    EXPECT_EQ(engine->blocked.front().record.host, c.host) << c.remote;
  }
}

TEST_F(Intake, TheFlushAfterTheEventsAndItsError) {
  // The first event is 61 s old when it arrives, past the merge window, so the flush of the same
  // intake writes it; the second has to wait.
  take({event("old", "C:\\a.exe", 61s), event("new", "C:\\a.exe")});
  EXPECT_EQ(history_remotes(), (std::vector<std::string>{"old"}));
  EXPECT_EQ((std::vector<bool>{engine->blocked[0].stored, engine->blocked[1].stored}),
            (std::vector<bool>{true, false}));

  // The second event is now exactly 60 s old and due, and the refused append becomes the intake's
  // error.
  h.clock.advance(60s);
  h.faults->history_appends_left = 0;
  auto failed = engine->handle_blocked_events();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "I/O error: injected append");
  h.faults->history_appends_left.reset();
  // The tick reports it with its other errors and tries again next time.
  h.faults->history_appends_left = 0;
  const auto errors = engine->tick();
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const api::KespError& e) {
    return e.message == "I/O error: injected append";
  }));
  h.faults->history_appends_left.reset();
  (void)engine->tick();
  // The failed entry stayed unstored, so the next tick wrote it, while "old" is there once.
  EXPECT_EQ(history_remotes(), (std::vector<std::string>{"new", "old"}));
}

TEST_F(Intake, DevInjectNeedsTheMemoryBackend) {
  ASSERT_TRUE(engine->dev_inject_blocked(event()));
  EXPECT_EQ(engine->injected_events.size(), 1U);
  auto deps = h.deps();
  // The wrapper gives the backend another name, which is what dev_inject_blocked checks.
  deps.backend = std::make_unique<backend::testing::RenamedFirewall>(std::move(deps.backend));
  auto other = Engine::start("kesp", std::move(deps));
  ASSERT_TRUE(other);
  auto st = other->dev_inject_blocked(event());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, api::ErrorCode::Unsupported);
  EXPECT_EQ(st.error().message, "dev.inject_blocked is only available with the memory backend");
  EXPECT_TRUE(st.error().details.is_null());
  EXPECT_TRUE(other->injected_events.empty());
}

// ---- blocked.list and blocked.stats

std::vector<std::string> remotes_of(const std::vector<model::BlockedConnection>& v) {
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& r : v) out.push_back(r.remote_address);
  return out;
}

api::BlockedListParams list_params(std::optional<std::size_t> limit,
                                   std::optional<std::string> program = std::nullopt,
                                   std::optional<time::Timestamp> since = std::nullopt) {
  api::BlockedListParams p;
  p.limit = limit;
  p.program = std::move(program);
  p.since = since;
  return p;
}

TEST_F(Intake, ListTakesTheRingNewestFirstWithinItsLimits) {
  // 1201 events for a ring of 1000: the oldest 201 are pushed out, and "mixed", added last, is the
  // newest.
  auto batch = many(1200);
  batch.push_back(event("mixed", "C:\\Program Files\\Äpp\\APP.exe"));
  take(batch);
  struct Case {
    std::optional<std::size_t> limit;
    std::size_t expected;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 100}, {0, 1}, {5000, 1000}, {7, 7}}) {
    const auto got = engine->blocked_list(list_params(c.limit));
    EXPECT_EQ(got.items.size(), c.expected);
    EXPECT_EQ(got.items.front().remote_address, "mixed");
    EXPECT_TRUE(got.available);
  }
  // The filter matches a part of the path and ignores letter case, for the umlaut too.
  const auto filtered = engine->blocked_list(list_params(std::nullopt, "äpp\\app"));
  EXPECT_EQ(remotes_of(filtered.items), (std::vector<std::string>{"mixed"}));

  h.events->set_audit(backend::AuditPolicyState::Off);
  EXPECT_FALSE(engine->blocked_list(list_params(1)).available);
}

TEST_F(Intake, ListAsksTheHistoryOnlyWhenTheRingIsFullAndLacksTheWindow) {
  // A ring that is not full holds everything: a since before it asks nothing.
  take({event("recent")});
  ASSERT_TRUE(h.history.append(event("stored long ago", "C:\\Apps\\x.exe", 86400s)));
  const auto week_ago = h.clock.wall().plus_seconds(std::int64_t{-7} * 86400);
  EXPECT_EQ(remotes_of(engine->blocked_list(list_params(10, std::nullopt, week_ago)).items),
            (std::vector<std::string>{"recent"}));

  // Once entries left a full ring, the history fills what the ring lacks.
  engine->blocked.clear();
  fill_stored(1000);
  // fill_stored bypasses the push-out that sets this, so it is set by hand: one second before the
  // oldest ring entry and later than week_ago, which is what makes the list ask the history.
  engine->blocked_outside_latest = engine->blocked.front().record.time.minus(1s);
  auto got = engine->blocked_list(list_params(1000, std::nullopt, week_ago));
  ASSERT_EQ(got.items.size(), 1000U);
  // The fillers run f.exe and are filtered out, which leaves all five places to the history.
  got = engine->blocked_list(list_params(5, "x.exe", week_ago));
  EXPECT_EQ(remotes_of(got.items), (std::vector<std::string>{"stored long ago"}));
  // Without since, or with a since the ring covers, the ring alone answers.
  EXPECT_TRUE(engine->blocked_list(list_params(5, "x.exe")).items.empty());
  // An hour ago is later than blocked_outside_latest, so the history could add nothing and is not
  // asked.
  EXPECT_TRUE(engine->blocked_list(list_params(5, "x.exe", h.clock.wall().plus_seconds(-3600)))
                  .items.empty());
  // A failed query leaves the ring's records alone.
  h.faults->history_query = true;
  EXPECT_TRUE(engine->blocked_list(list_params(5, "x.exe", week_ago)).items.empty());
}

// The front entry's repeat moved its time past records that stay in the ring; when it leaves,
// a query that stops at the ring's cut-off would lose it.
TEST_F(Intake, ListAndStatsKeepARecordWhoseRepeatMovedItPastTheRing) {
  h.clock.set(*time::Timestamp::parse_rfc3339("2025-03-01T12:00:55Z"));
  // At 55 s the entry is still inside the merge window, so no flush writes it before its repeat
  // comes.
  auto first = event("moved", "C:\\Apps\\x.exe", 55s);  // 12:00:00
  take({first});
  auto repeat = first;
  repeat.time = first.time.plus(50s);  // 12:00:50
  take({repeat});
  ASSERT_EQ(engine->blocked.front().record.count, 2U);
  std::vector<model::BlockedConnection> batch;
  for (int i = 0; i < 1000; ++i) {
    auto e = event("r" + std::to_string(i), i < 3 ? "C:\\Apps\\x.exe" : "C:\\Apps\\r.exe");
    e.time = first.time.plus(20s);  // 12:00:20, before the moved record's time
    batch.push_back(e);
  }
  // The thousandth of these pushes "moved" out with its time at 12:00:50, which becomes
  // blocked_outside_latest although the ring keeps entries from 12:00:20.
  take(batch);
  ASSERT_EQ(engine->blocked.front().record.remote_address, "r0");
  EXPECT_EQ(history_remotes(), (std::vector<std::string>{"moved"}));
  // Entries written by a flush are in the history as well and must not come twice.
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.history.append(engine->blocked[i].record));
    engine->blocked[i].stored = true;
  }

  const auto since = first.time.plus(10s);
  // The ring gives r2, r1 and r0. The query asks for the 997 still missing plus 3 for the copies,
  // and those three are skipped when they come back, which leaves "moved".
  const auto listed = engine->blocked_list(list_params(1000, "x.exe", since));
  EXPECT_EQ(remotes_of(listed.items), (std::vector<std::string>{"r2", "r1", "r0", "moved"}));
  EXPECT_EQ(listed.items.back().count, 2U);
  const auto all = engine->blocked_list(list_params(1000, std::nullopt, since));
  EXPECT_EQ(all.items.size(), 1000U);
  EXPECT_EQ(all.items.back().remote_address, "r0") << "the ring fills the limit first";

  api::BlockedStatsParams one_hour;
  one_hour.hours = 1;
  const auto stats = engine->blocked_stats(one_hour);
  // 1000 entries from the ring and "moved" from the history; that one counts two attempts, hence
  // 1002. r0 to r2 are in both places and count once.
  EXPECT_EQ(stats.entries, 1001U);
  EXPECT_EQ(stats.total_attempts, 1002U);
  EXPECT_EQ(stats.programs, 2U);

  // A read that fails part-way counts the ring alone.
  h.faults->history_visit_fails_after = 0;
  EXPECT_EQ(engine->blocked_stats(one_hour).entries, 1000U);
  // What was read before the failure does not show: it went into a copy of the builder, which is
  // dropped.
  h.faults->history_visit_fails_after = 2;
  EXPECT_EQ(engine->blocked_stats(one_hour).entries, 1000U);
  h.faults->history_visit_fails_after.reset();
  h.faults->history_query = true;
  EXPECT_EQ(engine->blocked_stats(one_hour).entries, 1000U);
}

TEST_F(Intake, StatsClampsItsParamsAndAsksTheHistoryOnlyPastAFullRing) {
  h.clock.set(*time::Timestamp::parse_rfc3339("2025-03-01T14:37:12Z"));
  take({event("now")});
  // Two days ago lies inside the 168-hour window, so this record would be counted if the history
  // were read.
  ASSERT_TRUE(h.history.append(event("two days ago", "C:\\Apps\\x.exe", 2 * 86400s)));
  struct Case {
    std::optional<std::uint32_t> hours;
    std::optional<std::size_t> top;
    std::size_t buckets;
    const char* since;
  };
  // The window begins on a full hour and the running hour is its last bucket: at 14:37 with 24
  // hours it starts at 15:00 the day before. 0 hours count as 1, 500 as 168.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 168, "2025-02-22T15:00:00Z"},
      {0, 0, 1, "2025-03-01T14:00:00Z"},
      {500, 80, 168, "2025-02-22T15:00:00Z"},
      {24, 3, 24, "2025-02-28T15:00:00Z"},
  };
  for (const auto& c : cases) {
    api::BlockedStatsParams p;
    p.hours = c.hours;
    p.top = c.top;
    const auto stats = engine->blocked_stats(p);
    EXPECT_EQ(stats.hourly.size(), c.buckets);
    EXPECT_EQ(stats.since, *time::Timestamp::parse_rfc3339(c.since));
    EXPECT_EQ(stats.until, h.clock.wall());
    EXPECT_EQ(stats.entries, 1U) << "the ring is not full: the history is not read";
  }

  // Top lists: at most `top`, 0 counting as 1 and 80 as 50.
  std::vector<model::BlockedConnection> batch;
  batch.reserve(60);
  for (int i = 0; i < 60; ++i)
    batch.push_back(event("r" + std::to_string(i), "C:\\p" + std::to_string(i) + ".exe"));
  take(batch);
  for (const auto& [top, expected] :
       std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {80, 50}, {10, 10}}) {
    api::BlockedStatsParams p;
    p.top = top;
    const auto stats = engine->blocked_stats(p);
    EXPECT_EQ(stats.top_programs.size(), expected);
    EXPECT_EQ(stats.top_remotes.size(), expected);
    // The 60 new programs and the x.exe of the first event; top shortens the lists, not this
    // count.
    EXPECT_EQ(stats.programs, 61U);
  }

  // A full ring whose older records went to the history: the window reaches them.
  fill_stored(1000);
  // The ring now holds 1061 entries, which counts as full, and this time lies inside the window;
  // both are needed for the history to be read.
  engine->blocked_outside_latest = h.clock.wall();
  const auto with_history = engine->blocked_stats({});
  // 1061 from the ring plus the record from two days ago; the history's 1000 filler copies are
  // skipped.
  EXPECT_EQ(with_history.entries, 1061U + 1U) << "the ring's stored copies are counted once";
}

TEST(UpdaterState, AChangeDropsTheListRulePlan) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e);
  e->list_rule_plan = ListRulePlan{};
  // The updater program starts out unset, so setting it to nothing is no change.
  e->set_updater_program(std::nullopt);
  EXPECT_TRUE(e->list_rule_plan) << "no change keeps the plan";
  e->set_updater_program("C:\\Program Files\\kesp\\kesp-service.exe");
  EXPECT_EQ(e->updater_program, "C:\\Program Files\\kesp\\kesp-service.exe");
  EXPECT_FALSE(e->list_rule_plan);
  e->list_rule_plan = ListRulePlan{};
  e->set_updater_program("C:\\Program Files\\kesp\\kesp-service.exe");
  EXPECT_TRUE(e->list_rule_plan);
}

}  // namespace
}  // namespace kesp::core::engine

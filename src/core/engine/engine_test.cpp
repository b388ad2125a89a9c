/*
 * Exercises the engine's start, alerts, audit log, saving and UTC text against a harness whose
 * stores, clock and fault switches the tests control. What a test puts in the stores before
 * start() is what the engine loads. A fault set before start() strikes the start itself, while one
 * set later strikes the calls that follow. Results are checked in the engine's own fields and,
 * where saving matters, by loading the store again. Ids and times come from the harness, so alerts
 * can be compared exactly.
 */
#include "core/engine/engine.hpp"

#include <gtest/gtest.h>

#include "core/engine/testing/engine_harness.hpp"
#include "core/json/value.hpp"
#include "core/lists/builtin_sources.hpp"

namespace kesp::core::engine {
namespace {

using testing::EngineHarness;
using testing::sequential_id;

// Count and address are fixed, so records differ only in time and program. The ring test uses the
// program text as a label to tell which records survived.
backend::BlockedConnection blocked_at(time::Timestamp t, std::string program) {
  backend::BlockedConnection b;
  b.time = t;
  b.count = 1;
  b.program = std::move(program);
  b.remote_address = "203.0.113.9";
  return b;
}

// Ids begin above 1000 to stay apart from those the engine draws during a test, which begin at
// sequential_id(1). Wildcard 2 gets sequential_id(1002), for example. Fields not set here keep
// their defaults.
model::WildcardRule wildcard(std::uint64_t n, std::string name, std::string pattern) {
  model::WildcardRule w;
  w.id = sequential_id(1000 + n);
  w.spec.name = std::move(name);
  w.spec.pattern = std::move(pattern);
  return w;
}

TEST(EngineStart, FirstStartSavesTheDefaultStateWithTheGroup) {
  EngineHarness h;
  auto engine = h.start("kesp-test");
  ASSERT_TRUE(engine.has_value()) << engine.error().message;
  auto saved = h.store.load_state();
  ASSERT_TRUE(saved.has_value());
  // With nothing stored there is no old group to move rules out of, so the given group is saved
  // during the start itself.
  EXPECT_EQ(saved->settings.rule_group, "kesp-test");
  // The built-in sources were merged in and saved.
  EXPECT_EQ(saved->lists.sources.size(), lists::builtin_sources().size());
  EXPECT_EQ(engine->watcher, (WatcherStatus{{}, true}));
  // The list holds one entry per call, so this also proves that the monitor was switched exactly
  // once.
  EXPECT_EQ(h.faults->traffic_enabled_calls, std::vector<bool>{true});
  EXPECT_TRUE(engine->alerts.empty());
}

// Follows a change of group through its two stages: the engine's memory takes the new name at the
// start, the store only after the drift pass.
TEST(EngineStart, StoredGroupIsReplacedOnceTheRulesMoved) {
  EngineHarness h;
  model::State s;
  s.settings.rule_group = "kesp";
  s.settings.profile = model::Profile::Low;
  ASSERT_TRUE(h.store.save_state(s).has_value());
  auto e = h.start("kesp-test");
  ASSERT_TRUE(e.has_value());
  // Memory and store must differ at this point. If the new name were saved already, a restart
  // before the pass would no longer know which group still holds the rules.
  EXPECT_EQ(e->state.settings.rule_group, "kesp-test");
  // Stored with the old group until a drift pass has moved kesp's rules out of it.
  EXPECT_EQ(h.store.load_state()->settings.rule_group, "kesp");
  ASSERT_TRUE(e->reconcile_drift().has_value());
  EXPECT_FALSE(e->previous_rule_group.has_value());
  EXPECT_EQ(h.store.load_state()->settings.rule_group, "kesp-test");
}

// Each block has its own harness, so a fault or a save count from one start can't leak into the
// next.
TEST(EngineStart, LoadFailuresEndTheStartAndAFailedFinalSaveDoesNot) {
  {
    EngineHarness h;
    h.faults->load_state = true;
    auto e = h.start();
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message, "I/O error: injected load_state");
    // A start that could not read the state must not write one either, or defaults would replace
    // the stored state.
    EXPECT_EQ(h.faults->state_saves, 0U);
  }
  {
    EngineHarness h;
    h.faults->load_alerts = true;
    ASSERT_FALSE(h.start().has_value());
  }
  {
    // A failed final save (a full disk) starts the engine with its state unsaved and one
    // alert for it; once the store takes writes again the tick saves it.
    EngineHarness h;
    h.faults->save_state = true;
    // A second fault shows that failures add up rather than hide each other, and fixes the order
    // of their alerts: the monitor first, the final save last.
    h.faults->traffic_set_enabled = true;
    auto e = h.start();
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->state_unsaved());
    std::vector<std::string> messages;
    for (const auto& a : e->alerts) messages.push_back(a.message);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "cannot start the network monitor: I/O error: injected set_enabled",
                            "cannot save the state: I/O error: injected save_state"}));
    // Taken before the fault is lifted, so a higher count after the tick proves a new write and
    // not just a cleared flag.
    const std::size_t saves = h.faults->state_saves;
    h.faults->save_state = false;
    (void)e->tick();
    EXPECT_GT(h.faults->state_saves, saves);
    EXPECT_FALSE(e->state_unsaved());
  }
}

// Two limits apply, age and number. The record from eight days ago fails the first. The other 1500
// lie one second apart, from 1500 seconds ago to one second ago, and the cap of 1000 leaves those
// labelled 500 to 1499.
TEST(EngineStart, RingHoldsTheNewest1000OfTheLastWeekOldestFirst) {
  EngineHarness h;
  const auto now = h.clock.wall();
  ASSERT_TRUE(
      h.history.append(blocked_at(now.plus_seconds(std::int64_t{-8} * 86400), "old")).has_value());
  for (int i = 0; i < 1500; ++i)
    ASSERT_TRUE(
        h.history.append(blocked_at(now.plus_seconds(-1500 + i), std::to_string(i))).has_value());
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->blocked.size(), 1000U);
  EXPECT_EQ(e->blocked.front().record.program, "500");
  EXPECT_EQ(e->blocked.back().record.program, "1499");
  // Records read back from the history must be marked as stored already.
  for (const auto& b : e->blocked) EXPECT_TRUE(b.stored);
}

// The blocked connections are not essential to a start: a failing query costs the ring its
// contents and nothing else, even though the history does hold a record.
TEST(EngineStart, FailingHistoryQueryLeavesTheRingEmptyWithoutAlert) {
  EngineHarness h;
  ASSERT_TRUE(h.history.append(blocked_at(h.clock.wall(), "x")).has_value());
  h.faults->history_query = true;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->blocked.empty());
  EXPECT_TRUE(e->alerts.empty());
}

// Three stored wildcards cover a base behind a link, a pattern that cannot be compiled, and a
// disabled rule.
TEST(EngineStart, WildcardsCompileAtTheirCanonicalBaseAndABadOneRaisesAnAlert) {
  EngineHarness h;
  h.files->add_dir("D:\\Real\\Tools");
  h.files->add_link("C:\\Tools", "D:\\Real\\Tools");
  model::State s;
  auto good = wildcard(1, "tools", "C:\\Tools\\*.exe");
  // The stored base names the link. The compiled base has to be the link's target, because the
  // program path matched below is the real one under D:\Real\Tools.
  good.base = "C:\\Tools";
  auto bad = wildcard(2, "broken", "%KESP_SURELY_UNSET_VAR%\\*.exe");
  auto other = wildcard(3, "apps", "C:\\Apps\\**\\*.exe");
  other.spec.enabled = false;
  s.wildcards = {good, bad, other};
  ASSERT_TRUE(h.store.save_state(s).has_value());

  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  // Three rules go in and the broken one is left out of the map; it does not stop the other two
  // from compiling.
  ASSERT_EQ(e->wildcard_patterns.size(), 2U);
  EXPECT_EQ(e->wildcard_patterns.at(good.id).base, "D:\\Real\\Tools");
  EXPECT_TRUE(e->wildcard_patterns.at(good.id).matches("D:\\Real\\Tools\\a.exe"));
  EXPECT_TRUE(e->wildcard_patterns.contains(other.id));  // disabled ones are compiled too
  ASSERT_EQ(e->alerts.size(), 1U);
  const auto& a = e->alerts[0];
  EXPECT_EQ(a.kind, model::AlertKind::ApplyFailed);
  EXPECT_EQ(a.object, (model::ObjectRef{model::ObjectType::Wildcard, bad.id.to_string()}));
  EXPECT_EQ(a.message,
            "wildcard 'broken' cannot be compiled: unknown environment variable "
            "%KESP_SURELY_UNSET_VAR%");
  // This is the first id drawn from the harness, so no other alert was raised and dropped before
  // this one.
  EXPECT_EQ(a.id, sequential_id(1));
  EXPECT_EQ(a.time, h.clock.wall());
  // Raised alerts go to the sink and are saved at once.
  ASSERT_EQ(h.faults->sunk.size(), 1U);
  EXPECT_EQ(h.store.load_alerts()->size(), 1U);
}

// Two unrelated failures in one start must give two alerts, in the order in which the start meets
// them, and must not end it.
TEST(EngineStart, NotificationExceptionsAndMonitorFailuresAlertAndGoOn) {
  EngineHarness h;
  model::State s;
  s.settings.notify_exceptions = {"C:\\Games\\*.exe", "C:\\Bad\\[x].exe"};
  s.settings.monitor_enabled = false;
  ASSERT_TRUE(h.store.save_state(s).has_value());
  h.faults->monitor_list = true;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->notify_exception_patterns.size(), 1U);
  // The exception that failed to compile stays in the settings, so the user's entry is not lost;
  // only the compiled list is shorter.
  EXPECT_EQ(e->state.settings.notify_exceptions.size(), 2U);
  ASSERT_EQ(e->alerts.size(), 2U);
  EXPECT_EQ(e->alerts[0].object, model::ObjectRef::system());
  EXPECT_TRUE(
      e->alerts[0].message.starts_with("notification exception 'C:\\Bad\\[x].exe' cannot "
                                       "be compiled: character '['"));
  EXPECT_EQ(e->alerts[1].message,
            "cannot read the network monitor history: I/O error: injected list");
  // A disabled monitor is switched off explicitly during the start, not merely left alone.
  EXPECT_EQ(h.faults->traffic_enabled_calls, std::vector<bool>{false});
}

// Merging splits the fields of a stored built-in source: enabled and interval_hours belong to the
// user and survive, while name and url are taken from the built-in list again.
TEST(EngineStart, BuiltinSourceKeepsTheUsersChoices) {
  EngineHarness h;
  model::State s;
  auto src = lists::builtin_sources().front();
  src.name = "renamed";
  src.url = "https://example.invalid/old";
  src.enabled = true;
  src.interval_hours = 6;
  s.lists.sources = {src};
  ASSERT_TRUE(h.store.save_state(s).has_value());
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  const auto& got = e->state.lists.sources.front();
  EXPECT_TRUE(got.enabled);
  EXPECT_EQ(got.interval_hours, 6U);
  EXPECT_EQ(got.name, lists::builtin_sources().front().name);
  EXPECT_EQ(got.url, lists::builtin_sources().front().url);
}

TEST(EngineStart, ProtectedRangesAreSplitByFamily) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  // Both lists must be non-empty before the loops, which would otherwise pass without checking
  // anything, and before back(), which is undefined on an empty list.
  ASSERT_FALSE(e->protected_ranges.ipv4.empty());
  ASSERT_FALSE(e->protected_ranges.ipv6.empty());
  for (const auto& r : e->protected_ranges.ipv4) EXPECT_EQ(r.family, ipset::Family::V4);
  for (const auto& r : e->protected_ranges.ipv6) EXPECT_EQ(r.family, ipset::Family::V6);
  EXPECT_EQ(e->protected_ranges.ipv6.back().last,
            ipset::Uint128::max());  // ff00::/8 reaches the top
}

// The store starts exactly at the limit of 1000, so each new alert pushes one out. The first raise
// removes the acknowledged "10", which moves "11" to index 10 and leaves "0" in front. The second
// finds no acknowledged alert and removes the oldest, "0".
TEST(EngineAlerts, TrimDropsTheAcknowledgedFirstThenTheOldest) {
  EngineHarness h;
  std::vector<model::Alert> stored;
  stored.reserve(1000);
  for (std::uint64_t i = 0; i < 1000; ++i)
    stored.push_back(model::Alert{sequential_id(5000 + i), h.clock.wall(),
                                  model::AlertKind::ApplyFailed, model::ObjectRef::system(),
                                  std::to_string(i), model::AlertState::Open});
  stored[10].state = model::AlertState::Acknowledged;
  ASSERT_TRUE(h.store.save_alerts(stored).has_value());
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  e->raise_alert(model::AlertKind::ApplyFailed, model::ObjectRef::system(), "new");
  ASSERT_EQ(e->alerts.size(), 1000U);
  EXPECT_EQ(e->alerts[10].message, "11");
  EXPECT_EQ(e->alerts.front().message, "0");
  EXPECT_EQ(e->alerts.back().message, "new");
  e->raise_alert(model::AlertKind::ApplyFailed, model::ObjectRef::system(), "newer");
  EXPECT_EQ(e->alerts.front().message, "1");
  EXPECT_EQ(h.store.load_alerts()->size(), 1000U);
}

TEST(EngineAlerts, FailedAlertSaveKeepsTheAlertAndTheTickWritesItLater) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  h.faults->save_alerts = true;
  e->raise_alert(model::AlertKind::ApplyFailed, model::ObjectRef::system(), "kept");
  EXPECT_EQ(e->alerts.size(), 1U);
  // The alert lives only in memory until a later save succeeds; the store still shows what it held
  // before.
  EXPECT_TRUE(h.store.load_alerts()->empty());
  h.faults->save_alerts = false;
  (void)e->tick();
  EXPECT_EQ(h.store.load_alerts()->size(), 1U);
}

// An empty query returns the whole log, so the size check also shows that the start wrote no audit
// entry of its own.
TEST(EngineAudit, WritesTheEntryWithCallerAndTime) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  Caller c{model::ClientRef{model::ClientKind::Cli, "kesp", 42}, "because"};
  e->audit(c, "rule.create", model::ObjectRef{model::ObjectType::Rule, "r1"},
           json::Value{{"a", 1}});
  auto got = h.audit_log.query({});
  ASSERT_EQ(got->size(), 1U);
  const auto& entry = (*got)[0];
  EXPECT_EQ(entry.time, h.clock.wall());
  EXPECT_EQ(entry.client, c.client);
  EXPECT_EQ(entry.action, "rule.create");
  EXPECT_EQ(entry.reason, "because");
  EXPECT_EQ(entry.details, (json::Value{{"a", 1}}));
}

// Repeated failures of the log count as one run. Three failed writes give one alert, and a
// successful write ends the run.
TEST(EngineAudit, AFailingLogRaisesOneAlertUntilItWritesAgain) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  h.faults->audit_append = true;
  for (int i = 0; i < 3; ++i)
    e->audit(Caller::service("x"), "rule.create", model::ObjectRef::system(), nullptr);
  ASSERT_EQ(e->alerts.size(), 1U);
  EXPECT_EQ(e->alerts[0].message, "cannot write audit log: I/O error: injected append");
  h.faults->audit_append = false;
  e->audit(Caller::service("x"), "rule.create", model::ObjectRef::system(), nullptr);
  h.faults->audit_append = true;
  // The clock has to move, or a renewed alert could not be told from an untouched one.
  h.clock.advance(std::chrono::seconds(5));
  e->audit(Caller::service("x"), "rule.create", model::ObjectRef::system(), nullptr);
  // The new run of failures renews the alert that is still open.
  ASSERT_EQ(e->alerts.size(), 1U);
  EXPECT_EQ(e->alerts[0].time, h.clock.now());
}

// Alerts are equal when kind, object and message agree and the older one is still open. Renewal
// keeps the id, takes the current time and moves the alert to the end.
TEST(EngineAlerts, AnEqualOpenAlertIsRenewedAndMovedLastInsteadOfAdded) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  using model::AlertKind;
  const model::ObjectRef rule{model::ObjectType::Rule, "r1"};
  e->raise_alert(AlertKind::ApplyFailed, rule, "cannot remove expired rule 'a': busy");
  const uuid::Uuid first = e->alerts.back().id;
  e->raise_alert(AlertKind::ApplyFailed, model::ObjectRef::system(), "other");
  // The sink's count is kept because a renewal must not be announced again, while a new alert
  // must.
  const auto sunk = h.faults->sunk.size();
  h.clock.advance(std::chrono::seconds(5));
  e->raise_alert(AlertKind::ApplyFailed, rule, "cannot remove expired rule 'a': busy");
  ASSERT_EQ(e->alerts.size(), 2U);
  EXPECT_EQ(e->alerts.back().id, first);
  EXPECT_EQ(e->alerts.back().time, h.clock.now());
  EXPECT_EQ(h.faults->sunk.size(), sunk);
  auto saved = h.store.load_alerts();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->back().time, h.clock.now());

  // Not equal in kind, object or message, or no longer open: a new alert.
  e->raise_alert(AlertKind::Conflict, rule, "cannot remove expired rule 'a': busy");
  e->raise_alert(AlertKind::ApplyFailed, model::ObjectRef{model::ObjectType::Rule, "r2"},
                 "cannot remove expired rule 'a': busy");
  e->raise_alert(AlertKind::ApplyFailed, rule, "cannot remove expired rule 'a': gone");
  EXPECT_EQ(e->alerts.size(), 5U);
  // Once acknowledged, an alert no longer absorbs an equal one, so the next raise adds a sixth.
  for (auto& a : e->alerts) a.state = model::AlertState::Acknowledged;
  e->raise_alert(AlertKind::ApplyFailed, rule, "cannot remove expired rule 'a': busy");
  EXPECT_EQ(e->alerts.size(), 6U);
  // Three alerts that differ in one part each, plus the one raised after the acknowledgement, make
  // four.
  EXPECT_EQ(h.faults->sunk.size(), sunk + 4);
}

TEST(EngineSave, AFailedSaveIsRetriedByTheTickWithOneAlert) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  // Changed only in memory, so finding 77 in the store later proves that the retry wrote the
  // current state.
  e->state.settings.ignore_secs = 77;
  h.faults->save_state = true;
  EXPECT_FALSE(e->save_state().has_value());
  EXPECT_TRUE(e->state_unsaved());
  const auto attempts = h.faults->state_saves;
  (void)e->tick();
  (void)e->tick();
  EXPECT_GT(h.faults->state_saves, attempts);
  ASSERT_EQ(e->alerts.size(), 1U);
  EXPECT_EQ(e->alerts[0].message, "cannot save the state: I/O error: injected save_state");
  h.faults->save_state = false;
  (void)e->tick();
  EXPECT_FALSE(e->state_unsaved());
  EXPECT_EQ(h.store.load_state()->settings.ignore_secs, 77U);
  // A successful save does not take the alert away; it stays as a record of the failure.
  EXPECT_EQ(e->alerts.size(), 1U);
}

// A zero fraction is left out together with its point, while 500'000'000 nanoseconds become
// ".500".
TEST(EngineText, UtcTextKeepsTheFraction) {
  EXPECT_EQ(utc_text(time::Timestamp::from_civil(2025, 1, 31, 12, 0, 0)),
            "2025-01-31 12:00:00 UTC");
  EXPECT_EQ(utc_text(time::Timestamp::from_civil(2025, 1, 31, 12, 0, 0, 500'000'000)),
            "2025-01-31 12:00:00.500 UTC");
}

}  // namespace
}  // namespace kesp::core::engine

/*
 * Moves a manual clock and calls the engine's tick() and reconcile_on_start() to see which jobs
 * run, in what order, and what is saved, audited or reported. The tests start an engine from the
 * harness, replace its jobs or set its state directly, then tick once or through run_for. The
 * harness's fault object serves both ways: it makes saves fail or supplies traffic, and it counts
 * saves and prunes. Jobs that succeed must store their run time, because tick() decides from it
 * what is due.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/json/value.hpp"

namespace kesp::core::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineHarness;

// Installs every periodic job as a recorder that stores its run time, as the real jobs do.
struct JobLog {
  std::vector<std::string> calls;

  // The recorders capture `this`, so the log must stay alive and in place for as long as the
  // engine may run its jobs.
  void install(Engine& e) {
    e.jobs.reconcile_drift = [this](Engine& en) {
      calls.emplace_back("drift");
      // Without a stored run time the engine takes the job as never run, and it would be due again
      // at the next tick.
      en.last_reconcile = en.deps.clock->now();
      return Status{};
    };
    e.jobs.rescan_programs = [this](Engine& en) {
      calls.emplace_back("rescan");
      en.last_rescan = en.deps.clock->now();
      return Status{};
    };
    e.jobs.check_missing_programs = [this](Engine& en) {
      calls.emplace_back("missing");
      en.last_missing_check = en.deps.clock->now();
      return Status{};
    };
    e.jobs.expire_rules = [this](Engine& en) {
      calls.emplace_back("expiry");
      en.last_expiry = en.deps.clock->now();
      return Status{};
    };
  }
  std::size_t count(std::string_view name) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
  }
};

// Runs ticks 200 ms apart for `span`.
void run_for(EngineHarness& h, Engine& e, std::chrono::nanoseconds span) {
  // The clock moves before each tick, so the last tick falls exactly at the end of `span`: 600 s
  // gives 3000 ticks, and a job due at 600 s still runs.
  for (auto t = 0ns; t < span; t += 200ms) {
    h.clock.advance(200ms);
    (void)e.tick();
  }
}

TEST(Tick, EveryJobRunsAtItsInterval) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  JobLog log;
  log.install(*e);
  (void)e->tick();  // nothing has a run time yet: everything runs once
  // The order is that of the calls in tick(), not of the installation above.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"drift", "rescan", "missing", "expiry"}));
  EXPECT_EQ(h.faults->audit_prunes, 1U);
  EXPECT_EQ(h.faults->history_prunes, 1U);
  // The hash rescan is queued by the engine itself and not through `jobs`, so the log cannot show
  // it; its run time does.
  ASSERT_TRUE(e->last_hash_rescan.has_value());

  log.calls.clear();
  run_for(h, *e, 600s);
  // Expiry has a 5 s interval, and 600 / 5 = 120. The missing check has 300 s and runs at 300 and
  // 600 s. Drift and rescan take their intervals from the default settings.
  EXPECT_EQ(log.count("expiry"), 120U);
  EXPECT_EQ(log.count("drift"), 20U);
  EXPECT_EQ(log.count("missing"), 2U);
  EXPECT_EQ(log.count("rescan"), 1U);
  EXPECT_EQ(h.faults->audit_prunes, 1U);
  // With the 600 s already run, the last tick comes exactly 86,400 s after the first prune. An age
  // equal to the interval counts as due, so the second prune happens there.
  run_for(h, *e, 86400s - 600s);
  EXPECT_EQ(h.faults->audit_prunes, 2U);
}

TEST(Tick, AClockSetBackNeitherRunsNorStallsTheJobs) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  JobLog log;
  log.install(*e);
  (void)e->tick();
  run_for(h, *e, 10s);
  log.calls.clear();

  // Only the wall clock moves. The run times now lie ahead of it, but the engine has already
  // placed them on the steady clock, which has not changed.
  h.clock.set(h.clock.wall().plus_seconds(-3600));
  (void)e->tick();
  EXPECT_TRUE(log.calls.empty());  // nothing became due by the step
  run_for(h, *e, 60s);
  // The steady clock goes from 10 s to 70 s after the first tick. Drift falls due at 30 and 60 s,
  // expiry each 5 s from 15 to 70 s, which makes 12.
  EXPECT_EQ(log.count("drift"), 2U);
  EXPECT_EQ(log.count("expiry"), 12U);

  // Measured on the wall clock, two hours would make expiry and drift due at once; on the steady
  // clock no time has passed.
  h.clock.set(h.clock.wall().plus_seconds(7200));  // and forward again
  log.calls.clear();
  (void)e->tick();
  EXPECT_TRUE(log.calls.empty());
}

TEST(Tick, DisabledRunsOnlyExpiryAndThePrune) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  JobLog log;
  log.install(*e);
  e->state.settings.enabled = false;
  (void)e->tick();
  EXPECT_EQ(log.calls, (std::vector<std::string>{"expiry"}));
  // The hash rescan is queued only in the enabled branch of tick(), so its run time stays unset.
  EXPECT_FALSE(e->last_hash_rescan.has_value());
  EXPECT_EQ(h.faults->audit_prunes, 1U);
  EXPECT_EQ(h.faults->history_prunes, 1U);
  log.calls.clear();
  run_for(h, *e, 10s);
  EXPECT_EQ(log.count("expiry"), 2U);
  // The total equals the expiry count, so no other job ran in these ten seconds.
  EXPECT_EQ(log.calls.size(), 2U);
  log.calls.clear();
  // The start pass follows the same rule: it runs expiry first and returns before drift and rescan
  // while kesp is disabled.
  EXPECT_TRUE(e->reconcile_on_start().empty());
  EXPECT_EQ(log.calls, (std::vector<std::string>{"expiry"}));
}

TEST(Tick, FailingJobsAreCollectedInOrderAndDoNotStopTheOthers) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  JobLog log;
  log.install(*e);
  // These two replace the recorders, so they leave no entry in the log and show up only through
  // their errors.
  e->jobs.reconcile_drift = [](Engine&) { return Status(err(api::ErrorCode::Backend, "drift")); };
  e->jobs.expire_rules = [](Engine&) { return Status(err(api::ErrorCode::Backend, "expiry")); };
  auto errors = e->tick();
  ASSERT_EQ(errors.size(), 2U);
  EXPECT_EQ(errors[0].message, "drift");
  EXPECT_EQ(errors[1].message, "expiry");
  EXPECT_EQ(log.calls, (std::vector<std::string>{"rescan", "missing"}));

  log.calls.clear();
  // Puts the recording drift job back; the expiry job is then replaced again by one that both
  // records and fails.
  log.install(*e);
  e->jobs.expire_rules = [&](Engine&) {
    log.calls.emplace_back("expiry");
    return Status(err(api::ErrorCode::Backend, "expiry"));
  };
  auto start_errors = e->reconcile_on_start();
  // Unlike a tick, the start pass runs expiry before drift, and it leaves out the missing check.
  // The failed expiry does not keep the other two from running.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"expiry", "drift", "rescan"}));
  ASSERT_EQ(start_errors.size(), 1U);
}

TEST(Tick, LearningEndsWithOneAuditEntry) {
  EngineHarness h;
  model::State s;
  s.settings.learning = true;
  s.settings.learning_until = h.clock.wall().plus_seconds(-1);
  // Saved before the engine starts, so the learning period comes from the stored state, already
  // one second past its end.
  ASSERT_TRUE(h.store.save_state(s).has_value());
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  (void)e->tick();
  EXPECT_FALSE(e->state.settings.learning);
  EXPECT_FALSE(e->state.settings.learning_until.has_value());
  EXPECT_FALSE(h.store.load_state()->settings.learning);
  auto entries = h.audit_log.query({});
  ASSERT_EQ(entries->size(), 1U);
  const auto& a = (*entries)[0];
  EXPECT_EQ(a.action, "settings.learning");
  EXPECT_EQ(a.reason, "learning period ended");
  EXPECT_EQ(a.client.kind, model::ClientKind::Service);
  EXPECT_EQ(a.client.name, "kesp-service");
  EXPECT_EQ(a.object, model::ObjectRef::system());
  // `expired` holds the planned end of the period, one second before the clock's 12:00:00, and not
  // the time of the tick that noticed it.
  EXPECT_EQ(a.details, (json::Value{{"enabled", false}, {"expired", "2025-03-01 11:59:59 UTC"}}));
}

TEST(Tick, LearningEndWithAFailedSaveWritesNoAuditEntry) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  e->state.settings.learning = true;
  // An end equal to the current time already counts as reached.
  e->state.settings.learning_until = h.clock.wall();
  h.faults->save_state = true;
  auto errors = e->tick();
  // The number of errors is left open because other steps of the same tick save the state too,
  // such as the first traffic intake.
  ASSERT_FALSE(errors.empty());
  // Learning is switched off in memory before the save, so it stays off when the save fails; the
  // audit entry is written only after a successful save.
  EXPECT_FALSE(e->state.settings.learning);
  EXPECT_TRUE(h.audit_log.query({})->empty());
}

TEST(Tick, LearningUntilWithoutLearningStays) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  // The end is handled only while learning is on; a past time alone is neither cleared nor
  // audited.
  e->state.settings.learning_until = h.clock.wall().plus_seconds(-10);
  (void)e->tick();
  EXPECT_TRUE(e->state.settings.learning_until.has_value());
}

// kesp's own temporary switch is undone while kesp is disabled too, as temporary rules expire.
TEST(Tick, TimeLimitEndsWhileDisabled) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  std::vector<model::Profile> switched;
  std::vector<std::optional<std::string>> reasons;
  e->jobs.end_time_limit = [&](Engine&, model::Profile to, const Caller& c) {
    switched.push_back(to);
    reasons.push_back(c.reason);
    return Status{};
  };
  // A profile has to be set, as without one the engine just drops the time limit and does not call
  // the job.
  e->state.settings.profile = model::Profile::High;
  e->state.settings.profile_return =
      model::ProfileReturn{model::Profile::Low, h.clock.wall().plus_seconds(1)};
  e->state.settings.enabled = false;
  (void)e->tick();
  // One second is still left, so neither the job nor the pending return is touched.
  EXPECT_TRUE(switched.empty());
  EXPECT_TRUE(e->state.settings.profile_return.has_value());
  h.clock.advance(std::chrono::seconds(1));
  (void)e->tick();
  EXPECT_EQ(switched, std::vector<model::Profile>{model::Profile::Low});
  EXPECT_EQ(reasons[0], "time limit of the profile ended");
  // The engine clears the return before it calls the job, so this holds although the stub changes
  // no state.
  EXPECT_FALSE(e->state.settings.profile_return.has_value());
}

TEST(Tick, TimeLimitAfterReleaseOnlySaves) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  bool called = false;
  e->jobs.end_time_limit = [&](Engine&, model::Profile, const Caller&) {
    called = true;
    return Status{};
  };
  // No profile is set here, so the limit, due at once, has nothing to switch back; it is removed
  // and the state saved.
  e->state.settings.profile_return = model::ProfileReturn{model::Profile::Low, h.clock.wall()};
  (void)e->tick();
  EXPECT_FALSE(called);
  EXPECT_FALSE(h.store.load_state()->settings.profile_return.has_value());
}

backend::TrafficSample sample(std::string program, std::string remote = "203.0.113.5") {
  backend::TrafficSample s;
  s.pid = 100;
  s.program = std::move(program);
  s.remote_address = std::move(remote);
  s.sent = 10;
  return s;
}

TEST(Tick, MonitorOffDropsTheBatch) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  e->state.settings.monitor_enabled = false;
  // One sample waits in the engine and one comes from the traffic source. The tick takes both
  // before it looks at the monitor setting, so neither is left over for a time when the monitor is
  // on again.
  e->pending_samples.push_back(sample("C:\\a.exe"));
  h.faults->next_batch.samples.push_back(sample("C:\\b.exe"));
  (void)e->tick();
  EXPECT_TRUE(e->pending_samples.empty());
  EXPECT_FALSE(e->state.monitor_since.has_value());
  EXPECT_TRUE(e->state.seen_programs.empty());
}

TEST(Tick, FirstIntakeSetsMonitorSinceAndRecordsPrograms) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  // Starting the engine may have saved already, so the test counts from here.
  const auto saves = h.faults->state_saves;
  (void)e->tick();
  EXPECT_EQ(e->state.monitor_since, h.clock.wall());
  EXPECT_EQ(h.faults->state_saves, saves + 1);

  h.clock.advance(200ms);
  e->pending_samples.push_back(sample("C:\\Tools\\A.exe"));
  e->pending_samples.push_back(sample("C:\\Tools\\lo.exe", "127.0.0.1"));
  (void)e->tick();
  // The loopback sample adds no program. The other is filed under a lower-case key with forward
  // slashes, with the intake time as its value.
  EXPECT_EQ(e->state.seen_programs.size(), 1U);
  EXPECT_EQ(e->state.seen_programs.at("c:/tools/a.exe"), h.clock.wall());
  EXPECT_EQ(h.store.load_state()->seen_programs.size(), 1U);
  const auto after = h.faults->state_saves;
  (void)e->tick();  // nothing new: no save
  EXPECT_EQ(h.faults->state_saves, after);
}

TEST(Tick, SeenProgramsKeep5000DroppingTheOldestThenTheSmallestKey) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e.has_value());
  // Both entries share the oldest time, one second before the 4998 that follow. Together they make
  // 5000, so the new program is number 5001 and exactly one must go.
  const auto t0 = h.clock.wall().plus_seconds(-100);
  e->state.seen_programs.emplace("c:/b.exe", t0);
  e->state.seen_programs.emplace("c:/a.exe", t0);
  for (int i = 0; i < 4998; ++i)
    e->state.seen_programs.emplace("c:/p" + std::to_string(i) + ".exe", t0.plus_seconds(1));
  e->pending_samples.push_back(sample("C:\\new.exe"));
  (void)e->tick();
  EXPECT_EQ(e->state.seen_programs.size(), 5000U);
  // With equal times the smaller key goes, so a.exe is dropped and b.exe stays.
  EXPECT_FALSE(e->state.seen_programs.contains("c:/a.exe"));
  EXPECT_TRUE(e->state.seen_programs.contains("c:/b.exe"));
  EXPECT_TRUE(e->state.seen_programs.contains("c:/new.exe"));
}

}  // namespace
}  // namespace kesp::core::engine

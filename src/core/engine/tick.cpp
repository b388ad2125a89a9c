// The engine's clock-driven work: the periodic tick and the start pass.

#include <algorithm>
#include <limits>

#include "core/audit/audit_log.hpp"
#include "core/backend/traffic_source.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/history/history_store.hpp"
#include "core/json/value.hpp"
#include "core/store/state_store.hpp"

namespace kesp::core::engine {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kMissingCheckSecs = 300;
constexpr std::int64_t kExpirySecs = 5;
constexpr std::int64_t kPruneSecs = 86400;
// A rescan or missing check that failed waits this long (or its interval when shorter) before it
// is tried again, so that a lasting fault is not met at every tick. A failed drift pass waits
// one whole interval: on Windows each try lists every rule of the firewall.
constexpr nanoseconds kRetryAfterFailure = seconds(60);
// Older run times are all simply old; keeps the steady arithmetic far from overflow.
constexpr nanoseconds kMaxAge = std::chrono::hours(24 * 365 * 100);

// Stored intervals are unsigned seconds; the largest that nanoseconds hold (about 292 years)
// stands for anything larger.
nanoseconds interval_of(std::uint64_t secs) {
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
  return seconds(static_cast<std::int64_t>(std::min(secs, kMax)));
}

void add_error(std::vector<api::KespError>& errors, const Status& st) {
  if (!st) errors.push_back(st.error());
}

// False when the job ran and failed.
bool run_job(Engine& engine, const std::function<Status(Engine&)>& job,
             std::vector<api::KespError>& errors) {
  if (!job) return true;
  auto st = job(engine);
  add_error(errors, st);
  return st.has_value();
}

}  // namespace

void Engine::observe(JobMark& mark, const std::optional<time::Timestamp>& run_time,
                     time::Timestamp now, nanoseconds steady) {
  if (mark.seen == run_time) return;
  mark.seen = run_time;
  if (!run_time) return;
  // A new run time is placed on the steady clock by its age on the wall clock; one ahead of the
  // wall clock (the clock went back) counts as just now. Jobs store their run times as they run,
  // so the age is read in the same tick, before the wall clock can move.
  nanoseconds age = now.since(*run_time);
  if (age < nanoseconds(0)) age = nanoseconds(0);
  mark.steady = steady - std::min(age, kMaxAge);
}

bool Engine::due(JobMark& mark, const std::optional<time::Timestamp>& run_time,
                 nanoseconds interval, time::Timestamp now, nanoseconds steady) {
  observe(mark, run_time, now, steady);
  if (!run_time) return true;
  return steady - mark.steady >= interval;
}

const std::function<Status(Engine&)>& Engine::expiry_job() const {
  static const std::function<Status(Engine&)> kBuiltIn = [](Engine& e) -> Status {
    if (auto removed = e.expire_rules(); !removed) return err(removed.error());
    return {};
  };
  return jobs.expire_rules ? jobs.expire_rules : kBuiltIn;
}

std::vector<api::KespError> Engine::tick() {
  KESP_CHECK_THREAD(owner_);
  std::vector<api::KespError> errors;
  retry_unsaved();
  const bool reset_pending = honour_reset_request();
  tick_learning(errors);
  tick_time_limit(errors);
  tick_traffic(errors);
  if (auto changes = handle_blocked_events(); !changes) errors.push_back(changes.error());

  const time::Timestamp job_time = deps.clock->now();
  const nanoseconds steady = deps.clock->steady();
  // `retry_after`: how long a failed run waits before the next try; zero tries at every tick.
  auto periodic = [&](JobMark& mark, const std::optional<time::Timestamp>& run_time,
                      nanoseconds interval, const std::function<Status(Engine&)>& job,
                      nanoseconds retry_after = nanoseconds(0)) {
    if (!due(mark, run_time, interval, job_time, steady)) return;
    if (mark.failed && steady - *mark.failed < retry_after) return;
    const bool ok = run_job(*this, job, errors);
    mark.failed.reset();
    if (!ok && retry_after > nanoseconds(0)) mark.failed = deps.clock->steady();
    observe(mark, run_time, deps.clock->now(), deps.clock->steady());
  };
  if (!state.settings.enabled || reset_pending) {
    // Temporary rules expire while kesp is disabled too: removing its own expired rule is what
    // the user asked for when the rule was made.
    periodic(marks_.expiry, last_expiry, seconds(kExpirySecs), expiry_job());
  } else {
    const model::Settings settings = state.settings;
    const nanoseconds rescan = interval_of(settings.rescan_interval_secs);
    const nanoseconds reconcile = interval_of(settings.reconcile_interval_secs);
    periodic(marks_.reconcile, last_reconcile, reconcile, jobs.reconcile_drift, reconcile);
    periodic(marks_.rescan, last_rescan, rescan, jobs.rescan_programs,
             std::min(rescan, kRetryAfterFailure));
    periodic(marks_.missing_check, last_missing_check, seconds(kMissingCheckSecs),
             jobs.check_missing_programs,
             std::min(nanoseconds(seconds(kMissingCheckSecs)), kRetryAfterFailure));
    periodic(marks_.expiry, last_expiry, seconds(kExpirySecs), expiry_job());
    if (due(marks_.hash_rescan, last_hash_rescan, rescan, job_time, steady)) {
      queue_hash_rescan();
      observe(marks_.hash_rescan, last_hash_rescan, job_time, steady);
    }
  }
  tick_prune(job_time, steady, errors);
  return errors;
}

void Engine::tick_learning(std::vector<api::KespError>& errors) {
  auto& s = state.settings;
  if (!s.learning_until || !s.learning) return;
  if (deps.clock->now() < *s.learning_until) return;
  const time::Timestamp expired = *s.learning_until;
  s.learning = false;
  s.learning_until.reset();
  if (auto st = save_state(); !st) {
    errors.push_back(st.error());
    return;
  }
  json::Value details = json::Value::object();
  details["enabled"] = false;
  details["expired"] = utc_text(expired);
  audit(Caller::service("learning period ended"), "settings.learning", model::ObjectRef::system(),
        std::move(details));
}

void Engine::tick_time_limit(std::vector<api::KespError>& errors) {
  auto& s = state.settings;
  // A time limit ends while kesp is disabled too: it only undoes kesp's own temporary switch.
  if (!s.profile_return) return;
  if (deps.clock->now() < s.profile_return->at) return;
  if (!s.profile) {
    s.profile_return.reset();
    add_error(errors, save_state());
    return;
  }
  // Without the profile area there is nothing to switch; the limit stays pending.
  if (!jobs.end_time_limit) return;
  const model::Profile to = s.profile_return->to;
  s.profile_return.reset();
  add_error(errors,
            jobs.end_time_limit(*this, to, Caller::service("time limit of the profile ended")));
}

void Engine::tick_traffic(std::vector<api::KespError>& errors) {
  const time::Timestamp intake = deps.clock->now();
  backend::TrafficBatch batch = deps.traffic->take_samples();
  if (!pending_samples.empty()) {
    batch.samples.insert(batch.samples.end(), std::make_move_iterator(pending_samples.begin()),
                         std::make_move_iterator(pending_samples.end()));
    pending_samples.clear();
  }
  if (!pending_dns.empty()) {
    batch.dns.insert(batch.dns.end(), std::make_move_iterator(pending_dns.begin()),
                     std::make_move_iterator(pending_dns.end()));
    pending_dns.clear();
  }
  if (!state.settings.monitor_enabled) return;

  const auto programs = monitor.ingest(batch.samples, batch.dns, intake);
  bool changed = false;
  if (!state.monitor_since) {
    state.monitor_since = intake;
    changed = true;
  }
  for (const auto& p : programs) {
    if (!p.program) continue;
    if (state.seen_programs.try_emplace(p.key, intake).second) changed = true;
  }
  if (changed) {
    auto& seen = state.seen_programs;
    while (seen.size() > kMaxSeenPrograms) {
      // Map order is key order, so the first minimum is the smallest key among equal times.
      auto oldest = std::min_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      });
      seen.erase(oldest);
    }
    if (auto st = save_state(); !st) {
      errors.push_back(st.error());
      return;
    }
  }
  add_error(errors, monitor.flush(*deps.monitor_store, intake, false));
  report_monitor_notices();
}

void Engine::tick_prune(time::Timestamp job_time, nanoseconds steady,
                        std::vector<api::KespError>& errors) {
  if (!due(marks_.prune, last_prune, seconds(kPruneSecs), job_time, steady)) return;
  last_prune = job_time;
  observe(marks_.prune, last_prune, job_time, steady);
  add_error(errors, deps.audit_log->prune(job_time));
  add_error(errors, deps.history->prune(job_time));
  add_error(errors, monitor::Monitor::prune(*deps.monitor_store, deps.clock->now()));
}

std::vector<api::KespError> Engine::reconcile_on_start() {
  KESP_CHECK_THREAD(owner_);
  std::vector<api::KespError> errors;
  const bool reset_pending = honour_reset_request();
  run_job(*this, expiry_job(), errors);
  if (!state.settings.enabled || reset_pending) return errors;
  run_job(*this, jobs.reconcile_drift, errors);
  run_job(*this, jobs.rescan_programs, errors);
  return errors;
}

}  // namespace kesp::core::engine

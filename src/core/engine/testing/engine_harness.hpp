/*
 * Assembles a full set of engine dependencies from in-memory parts and lets a test break them one
 * by one. Most wrappers pair an in-memory implementation with the one shared Faults object: a call
 * looks at its flag there and either answers an injected error or goes on to the inner part.
 * EngineHarness keeps handles to the same stores, files, clock and events, so a test can seed and
 * read them while the engine owns the wrappers. A call to deps() builds new wrappers over those
 * shared parts, but a new firewall.
 */
#pragma once

// Test support: the engine's ports in memory, each able to fail on request, with handles that
// stay with the test after the engine took the ports. One harness can start several engines in
// turn over the same stores, as a restarted service would.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/audit/audit_log.hpp"
#include "core/backend/alert_sink.hpp"
#include "core/backend/traffic_source.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/program_files.hpp"
#include "core/engine/program_files_memory.hpp"
#include "core/engine/testing/manual_clock.hpp"
#include "core/engine/testing/sequential_ids.hpp"
#include "core/history/history_store.hpp"
#include "core/memory/dev_system_info.hpp"
#include "core/memory/memory_firewall.hpp"
#include "core/memory/memory_sources.hpp"
#include "core/monitor/monitor.hpp"
#include "core/store/firewall_intent.hpp"
#include "core/store/state_store.hpp"

namespace kesp::core::engine::testing {

// What the ports do wrong, and how often they were asked.
struct Faults {
  // The plain flags make every matching call fail for as long as they are true; apart from the
  // reset request, nothing here lowers them, so a test clears them itself.
  bool load_state = false;
  bool load_alerts = false;
  bool save_state = false;
  bool save_alerts = false;
  bool audit_append = false;
  bool history_query = false;
  // Unset means no fault. With 0 the visit fails without handing over a single record.
  std::optional<std::size_t> history_visit_fails_after;  // records handed before the failure
  std::optional<std::size_t> history_appends_left;       // then every append fails
  bool monitor_list = false;
  bool monitor_load = false;
  bool monitor_save = false;
  bool monitor_remove = false;
  bool traffic_set_enabled = false;
  // The traffic source cannot run: its status says so and it refuses to start.
  std::optional<std::string> traffic_unavailable;
  std::size_t state_saves = 0;  // attempts, failed ones included
  bool reset_request = false;   // what `kesp reset` leaves beside the state
  bool clear_reset_request = false;
  // Called inside every state save before its outcome, on the thread that saves (a test holds
  // a save in flight with it).
  std::function<void()> during_state_save;
  std::size_t audit_prunes = 0;
  std::size_t history_prunes = 0;
  std::size_t traffic_takes = 0;
  // Every request to the traffic source in order, including those it then refuses.
  std::vector<bool> traffic_enabled_calls;
  std::vector<model::Alert> sunk;  // what the alert sink received
  backend::TrafficBatch next_batch;
};

inline api::KespError injected(std::string_view what) {
  // The word "injected" is what tests search for to tell a planned failure from a real one, so
  // keep it in the text.
  return api::KespError(api::ErrorCode::Internal, "I/O error: injected " + std::string(what));
}

class TestStateStore final : public store::StateStore {
 public:
  TestStateStore(store::MemoryStore inner, std::shared_ptr<Faults> f)
      : inner_(std::move(inner)), f_(std::move(f)) {}
  Result<model::State> load_state() override {
    if (f_->load_state) return err(injected("load_state"));
    return inner_.load_state();
  }
  Status save_state(const model::State& s) override {
    // Counted before anything can fail, so a test comparing counts sees attempts and not
    // successes.
    ++f_->state_saves;
    // Runs before the fault flag is read, so the callback can still decide the outcome of this
    // very save by changing save_state.
    if (f_->during_state_save) f_->during_state_save();
    if (f_->save_state) return err(injected("save_state"));
    return inner_.save_state(s);
  }
  Result<std::vector<model::Alert>> load_alerts() override {
    if (f_->load_alerts) return err(injected("load_alerts"));
    return inner_.load_alerts();
  }
  Status save_alerts(const std::vector<model::Alert>& a) override {
    if (f_->save_alerts) return err(injected("save_alerts"));
    return inner_.save_alerts(a);
  }
  bool reset_requested() override { return f_->reset_request; }
  Status clear_reset_request() override {
    // On failure the request stays set, so a later reset_requested() still answers true.
    if (f_->clear_reset_request) return err(injected("clear_reset_request"));
    f_->reset_request = false;
    return {};
  }

 private:
  store::MemoryStore inner_;
  std::shared_ptr<Faults> f_;
};

class TestAuditLog final : public audit::AuditLog {
 public:
  TestAuditLog(audit::MemoryAuditLog inner, std::shared_ptr<Faults> f)
      : inner_(std::move(inner)), f_(std::move(f)) {}
  Status append(const audit::AuditEntry& e) override {
    if (f_->audit_append) return err(injected("append"));
    return inner_.append(e);
  }
  Result<std::vector<audit::AuditEntry>> query(const audit::AuditQuery& q) override {
    // Reading has no fault of its own, so a test can still look at the log while appends are
    // failing.
    return inner_.query(q);
  }
  Status prune(time::Timestamp now) override {
    ++f_->audit_prunes;
    return inner_.prune(now);
  }

 private:
  audit::MemoryAuditLog inner_;
  std::shared_ptr<Faults> f_;
};

class TestHistory final : public history::HistoryStore {
 public:
  TestHistory(history::MemoryHistoryStore inner, std::shared_ptr<Faults> f)
      : inner_(std::move(inner)), f_(std::move(f)) {}
  Status append(const backend::BlockedConnection& r) override {
    if (f_->history_appends_left) {
      // Zero is tested before the decrement, because the unsigned count would wrap round. With 2
      // set, two appends succeed, the third fails, and so does every one after it.
      if (*f_->history_appends_left == 0) return err(injected("append"));
      --*f_->history_appends_left;
    }
    return inner_.append(r);
  }
  Result<std::vector<backend::BlockedConnection>> query(const history::HistoryQuery& q) override {
    if (f_->history_query) return err(injected("query"));
    return inner_.query(q);
  }
  Status visit(const history::HistoryQuery& q,
               const std::function<void(const backend::BlockedConnection&)>& fn) override {
    // The same flag breaks query and visit, and here it stops the visit before any record is
    // handed over.
    if (f_->history_query) return err(injected("query"));
    if (!f_->history_visit_fails_after) return inner_.visit(q, fn);
    std::size_t handed = 0;
    const std::size_t stop = *f_->history_visit_fails_after;
    if (auto st = inner_.visit(q,
                               [&](const backend::BlockedConnection& r) {
                                 // Records past the limit are swallowed, not handed on. With a
                                 // limit of 2 and five stored matches, fn gets the first two and
                                 // the inner visit still runs through all five.
                                 if (handed++ < stop) fn(r);
                               });
        !st)
      return st;
    // The error comes even when there were fewer records than the limit, so setting
    // history_visit_fails_after always ends the visit in failure; an error from the inner store
    // takes precedence.
    return err(injected("read"));
  }
  Status prune(time::Timestamp now) override {
    ++f_->history_prunes;
    return inner_.prune(now);
  }

 private:
  history::MemoryHistoryStore inner_;
  std::shared_ptr<Faults> f_;
};

class TestMonitorStore final : public monitor::MonitorStore {
 public:
  TestMonitorStore(monitor::MemoryMonitorStore inner, std::shared_ptr<Faults> f)
      : inner_(std::move(inner)), f_(std::move(f)) {}
  Result<std::optional<std::string>> load(std::string_view n) override {
    if (f_->monitor_load) return err(injected("load"));
    return inner_.load(n);
  }
  Status save(std::string_view n, std::string_view t) override {
    if (f_->monitor_save) return err(injected("save"));
    return inner_.save(n, t);
  }
  Result<std::vector<std::string>> list() override {
    if (f_->monitor_list) return err(injected("list"));
    return inner_.list();
  }
  Status remove(std::string_view n) override {
    if (f_->monitor_remove) return err(injected("remove"));
    return inner_.remove(n);
  }
  Result<std::optional<std::string>> set_aside(std::string_view n) override {
    return inner_.set_aside(n);
  }

 private:
  monitor::MemoryMonitorStore inner_;
  std::shared_ptr<Faults> f_;
};

class TestTraffic final : public backend::TrafficSource {
 public:
  explicit TestTraffic(std::shared_ptr<Faults> f) : f_(std::move(f)) {}
  backend::SourceStatus status() override {
    if (f_->traffic_unavailable) return {false, f_->traffic_unavailable};
    return {true, std::nullopt};
  }
  backend::TrafficBatch take_samples() override {
    ++f_->traffic_takes;
    // Leaves an empty batch behind, so samples are delivered once and a second take gets none
    // until the test fills next_batch again.
    return std::exchange(f_->next_batch, {});
  }
  Status set_enabled(bool on) override {
    f_->traffic_enabled_calls.push_back(on);
    if (f_->traffic_set_enabled) return err(injected("set_enabled"));
    // Only starting is refused while the source is unavailable; turning it off still succeeds.
    if (on && f_->traffic_unavailable)
      return err(api::ErrorCode::Unsupported, *f_->traffic_unavailable);
    return {};
  }

 private:
  std::shared_ptr<Faults> f_;
};

class TestAlertSink final : public backend::AlertSink {
 public:
  explicit TestAlertSink(std::shared_ptr<Faults> f) : f_(std::move(f)) {}
  void alert(const model::Alert& a) override { f_->sunk.push_back(a); }

 private:
  std::shared_ptr<Faults> f_;
};

// Hands its ProgramFiles to the engine while the test keeps adding files to it.
class SharedProgramFiles final : public ProgramFiles {
 public:
  explicit SharedProgramFiles(std::shared_ptr<MemoryProgramFiles> files)
      : files_(std::move(files)) {}
  ScanResult list_executables(const path::CompiledPattern& p) const override {
    // Each method forwards to the shared files at the time of the call, so a file the test adds
    // later is seen by the engine's next scan.
    return files_->list_executables(p);
  }
  ScanResult list_executables_limited(const path::CompiledPattern& p,
                                      std::uint64_t limit) const override {
    return files_->list_executables_limited(p, limit);
  }
  bool is_file(std::string_view p) const override { return files_->is_file(p); }
  std::optional<std::string> canonical_path(std::string_view p) const override {
    return files_->canonical_path(p);
  }
  bool is_dir(std::string_view p) const override { return files_->is_dir(p); }

 private:
  std::shared_ptr<MemoryProgramFiles> files_;
};

struct EngineHarness {
  std::shared_ptr<Faults> faults = std::make_shared<Faults>();
  ManualClock clock;
  store::MemoryStore store;
  audit::MemoryAuditLog audit_log;
  history::MemoryHistoryStore history;
  monitor::MemoryMonitorStore monitor_store;
  std::shared_ptr<MemoryProgramFiles> files = std::make_shared<MemoryProgramFiles>();
  // The block-event source's queue and flags, shared by every engine the harness starts.
  std::shared_ptr<memory::MemoryEventsState> events =
      std::make_shared<memory::MemoryEventsState>(true);

  // Fresh ports over the harness's shared stores.
  EngineDeps deps() {
    EngineDeps d;
    // Made anew on each call, unlike the stores, so a second engine started from this harness does
    // not find the rules the first one wrote.
    auto fw = memory::MemoryFirewall::seeded();
    d.backend = std::move(fw);
    d.program_files = std::make_unique<SharedProgramFiles>(files);
    // The engine gets a handle to the harness's clock, so advancing that clock in a test moves the
    // engine's time as well.
    d.clock = clock.handle();
    // The store is passed by value, yet the copy shares its contents with the member: that is how
    // a test reads through the harness what the engine has saved.
    d.store = std::make_unique<TestStateStore>(store, faults);
    d.audit_log = std::make_unique<TestAuditLog>(audit_log, faults);
    d.alert_sink = std::make_unique<TestAlertSink>(faults);
    d.block_events = std::make_unique<memory::MemoryEvents>(events);
    // Takes the clock's time at this moment as a plain value, so set the clock before calling
    // deps() if it matters.
    d.system = std::make_unique<memory::DevSystemInfo>(clock.wall());
    d.history = std::make_unique<TestHistory>(history, faults);
    d.traffic = std::make_unique<TestTraffic>(faults);
    d.monitor_store = std::make_unique<TestMonitorStore>(monitor_store, faults);
    d.ids = std::make_unique<SequentialIds>();
    return d;
  }

  // The ports go straight to the engine here. A test that needs the firewall's state calls deps()
  // itself, takes firewall_state() from the result and only then starts the engine.
  Result<Engine> start(std::string_view group = "kesp") { return Engine::start(group, deps()); }

  // The memory firewall's state behind ports from deps(), shared with the engine they go to: what
  // a test seeds or reads of the firewall.
  static std::shared_ptr<memory::MemoryFirewallState> firewall_state(const EngineDeps& d) {
    // The cast is unchecked: d.backend must still be the MemoryFirewall that deps() put there, not
    // wrapped in another backend and not yet moved into an engine.
    return static_cast<memory::MemoryFirewall*>(d.backend.get())->state();
  }
};

}  // namespace kesp::core::engine::testing

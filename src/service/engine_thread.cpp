#include "service/engine_thread.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/api/rule_results.hpp"
#include "core/audit/audit_log.hpp"
#include "core/backend/alert_sink.hpp"
#include "core/backend/block_event_source.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/dispatch/dispatch.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/program_files.hpp"
#include "core/history/history_store.hpp"
#include "core/lists/file_list_store.hpp"
#include "core/lists/hash_file.hpp"
#include "core/memory/memory_set.hpp"
#include "core/monitor/monitor.hpp"
#include "core/os/drives.hpp"
#include "core/os/file_kind.hpp"
#include "core/store/firewall_intent.hpp"
#include "core/store/key_protection.hpp"
#include "core/store/state_store.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"
#include "service/leftovers.hpp"
#include "service/logging.hpp"
#include "service/workers.hpp"
#include "windows/eventlog/event_log_sink.hpp"
#include "windows/events/events.hpp"
#include "windows/firewall/windows_firewall.hpp"
#include "windows/http/http.hpp"
#include "windows/misc/data_dir_lock.hpp"
#include "windows/misc/misc.hpp"
#include "windows/program/program.hpp"
#include "windows/reset/reset.hpp"
#include "windows/traffic/traffic.hpp"

namespace kesp::service::app {

std::optional<std::string> own_program_path(std::optional<std::string> exe,
                                            const std::optional<std::string>& drives_root) {
  if (!exe || !drives_root) return exe;
  std::error_code ec;
  const auto real_root = std::filesystem::weakly_canonical(*drives_root, ec);
  if (ec) return exe;
  if (auto mapped = core::os::drives::to_windows(*exe, real_root.string())) return mapped;
  return exe;
}

namespace {

using core::api::ErrorCode;
using core::api::KespError;
using core::engine::Engine;
using core::engine::EngineDeps;
using core::text::format;
using logging::Level;
using windows::misc::DataDirLock;
using steady = std::chrono::steady_clock;

constexpr std::string_view kBlockEventsOff = "block events disabled by configuration";

void warn(const std::string& message) { logging::log(Level::Warn, kLogTarget, message); }
// An adapter's warning, under the adapter's own target.
void warn_as(std::string_view target, std::string_view message) {
  logging::log(Level::Warn, target, message);
}
void info(const std::string& message, std::initializer_list<logging::Field> fields = {}) {
  logging::log(Level::Info, kLogTarget, message, fields);
}

// What the thread keeps besides the engine for as long as it runs.
struct Host {
  std::optional<DataDirLock> lock;
  // What this start or one cut off before it moved aside and no alert has told yet.
  std::vector<windows::misc::SetAside> set_aside;
};

core::Result<std::unique_ptr<core::backend::FirewallBackend>> open_firewall(BackendKind kind) {
  if (kind == BackendKind::Memory) return nullptr;  // built with the memory set
  return windows::firewall::open_system_firewall(
      [](std::string_view message) { warn(std::string(message)); });
}

std::expected<Engine, RunError> start_engine(const RunConfig& config, Host& host) {
  EngineDeps deps;
  const auto now = core::time::Timestamp::now();

  // 1. The backend's ports.
  if (config.backend == BackendKind::Windows) {
    auto firewall = open_firewall(config.backend);
    if (!firewall) return std::unexpected(RunError(firewall.error().message));
    deps.backend = std::move(*firewall);
    std::vector<std::unique_ptr<core::backend::AlertSink>> sinks;
    sinks.push_back(std::make_unique<LogAlertSink>());
    sinks.push_back(
        std::make_unique<windows::eventlog::EventLogSink>(windows::eventlog::register_source()));
    deps.alert_sink = std::make_unique<core::backend::AlertFanout>(std::move(sinks));
    if (config.block_events) {
      deps.block_events = windows::events::open_system_block_events(
          [](std::string_view message) { warn_as(windows::events::kLogTarget, message); });
    } else {
      deps.block_events =
          std::make_unique<core::backend::UnavailableEvents>(std::string(kBlockEventsOff));
    }
    deps.system = windows::program::open_system_info();
    deps.traffic = windows::traffic::open_system_traffic(
        windows::traffic::kServiceSession,
        [](std::string_view message) { warn_as(windows::traffic::kLogTarget, message); });
  } else {
    auto set = core::memory::build_memory_set(now, windows::program::open_system_info());
    deps.backend = std::move(set.firewall);
    deps.block_events = std::move(set.events);
    deps.system = std::move(set.system);
    deps.traffic = std::move(set.traffic);
    deps.alert_sink = std::make_unique<LogAlertSink>();
  }
  deps.program_files = std::make_unique<core::engine::LocalProgramFiles>();
  deps.clock = std::make_unique<core::engine::SystemClock>();

  // 2. The stores: files with a data directory, memory without.
  if (config.data_dir) {
    const auto& dir = *config.data_dir;
    auto made = windows::misc::create_data_dir(dir);
    if (!made) return std::unexpected(RunError(made.error().message));
    host.set_aside = std::move(*made);
    auto lock = DataDirLock::acquire(dir);
    if (!lock) return std::unexpected(RunError(lock.error().message));
    host.lock.emplace(std::move(*lock));
    core::os::set_not_regular_hook([](std::string_view message) { warn(std::string(message)); });
    const auto leftovers = remove_leftover_temporaries(dir);
    if (!leftovers.removed.empty())
      info(format("removed {} temporary file(s) left by an earlier run", leftovers.removed.size()));
    for (const auto& failure : leftovers.failures)
      warn("cannot remove a leftover temporary file: " + failure);
    deps.store = std::make_unique<core::store::FileStore>(dir);
    // The in-memory firewall starts empty at every run; only a system firewall keeps what a
    // run cut off left half done.
    if (config.backend != BackendKind::Memory)
      deps.intent = std::make_unique<core::store::FileIntent>(dir);
    deps.keys = std::make_shared<const core::store::KeyProtector>(dir);
    for (std::string_view sub : {"audit", "blocked", "monitor"}) {
      std::error_code ec;
      std::filesystem::create_directories(dir / sub, ec);
      if (ec) return std::unexpected(RunError(KespError::from_io_error(ec.message()).message));
    }
    auto audit = core::audit::FileAuditLog::open(dir / "audit");
    if (!audit) return std::unexpected(RunError(audit.error().message));
    deps.audit_log = std::move(*audit);
    auto history = core::history::FileHistoryStore::open(dir / "blocked");
    if (!history) return std::unexpected(RunError(history.error().message));
    deps.history = std::move(*history);
    auto monitor = core::monitor::FileMonitorStore::open(dir / "monitor");
    if (!monitor) return std::unexpected(RunError(monitor.error().message));
    deps.monitor_store = std::make_unique<core::monitor::FileMonitorStore>(std::move(*monitor));
  } else {
    deps.store = std::make_unique<core::store::MemoryStore>();
    deps.audit_log = std::make_unique<core::audit::MemoryAuditLog>();
    deps.history = std::make_unique<core::history::MemoryHistoryStore>();
    deps.monitor_store = std::make_unique<core::monitor::MemoryMonitorStore>();
  }

  // 3. The engine.
  const std::string_view group = config.test_group ? "kesp-test" : "kesp";
  auto engine = Engine::start(group, std::move(deps));
  if (!engine) return std::unexpected(RunError("cannot load state: " + engine.error().message));
  return std::move(*engine);
}

// The removal `kesp reset` makes, for a reset the service finishes.
core::Result<core::engine::GroupRulesRemoval> remove_group_rules(
    core::backend::FirewallBackend& firewall, std::string_view group) {
  const std::vector<std::string> groups{std::string(group)};
  auto removal = windows::reset::remove_group_rules(firewall, groups);
  if (!removal) return core::err(std::move(removal.error()));
  return core::engine::GroupRulesRemoval{std::move(removal->report.removed),
                                         std::move(removal->report.failed)};
}

void log_notes(Engine& engine) {
  for (const auto& note : std::exchange(engine.start_notes, {})) info(note);
}

// Start steps after the engine: the list caches move to the data directory, the updater rule
// learns the service's own program, and the start pass runs.
void settle_engine(Engine& engine, const RunConfig& config, const Host& host) {
  Engine::install_program_jobs(engine.jobs);
  Engine::install_drift_job(engine.jobs);
  Engine::install_list_jobs(engine.jobs);
  Engine::install_download_jobs(engine.jobs);
  Engine::install_hash_jobs(engine.jobs);
  engine.jobs.remove_group_rules = remove_group_rules;
  // The in-memory firewall starts empty of kesp's rules at every run.
  if (config.backend == BackendKind::Memory) log_errors("startup", engine.fill_empty_firewall());
  if (config.data_dir) {
    if (auto lists = core::lists::FileListStore::create(*config.data_dir / "lists"); lists) {
      engine.list_store = std::make_unique<core::lists::FileListStore>(std::move(*lists));
      engine.reset_list_caches();
    } else {
      warn("filter list cache unavailable: " + lists.error().message);
    }
  }
  if (!host.set_aside.empty()) {
    const auto report = windows::misc::set_aside_report(host.set_aside);
    for (const auto& line : report.log_lines) warn(line);
    for (const auto& text : report.alerts)
      engine.raise_alert(core::model::AlertKind::ApplyFailed, core::model::ObjectRef::system(),
                         text);
    if (auto st = windows::misc::set_asides_reported(*config.data_dir, host.set_aside); !st)
      warn("moved entries told, but not marked so: " + st.error().message);
  }
  engine.set_updater_program(
      own_program_path(windows::misc::current_exe_path(), core::os::drives::root()));
  engine.downloads = config.downloads;
  log_notes(engine);
  log_errors("startup", engine.reconcile_on_start());
  log_notes(engine);
  engine.prepare_rule_listing();
}

// A run of changes of one kind goes to the engine as one batch; each entry is logged as the
// engine's answer for it says.
void handle_file_run(Engine& engine, std::span<const FileChange> run) {
  auto& jobs = engine.jobs;
  std::vector<std::string> paths;
  paths.reserve(run.size());
  for (const auto& change : run) paths.push_back(change.path);
  auto fail = [](const FileChange& change, const KespError& e) {
    warn(format("file change {}: {}", change.debug_text(), e.message));
  };
  if (run.front().kind == FileChange::Kind::Removed) {
    if (!jobs.on_files_removed) return;
    const auto outcomes = jobs.on_files_removed(engine, paths);
    for (std::size_t i = 0; i < run.size() && i < outcomes.size(); ++i)
      if (!outcomes[i]) fail(run[i], outcomes[i].error());
    return;
  }
  if (!jobs.on_new_files) return;
  const auto outcomes = jobs.on_new_files(engine, paths);
  for (std::size_t i = 0; i < run.size() && i < outcomes.size(); ++i) {
    if (!outcomes[i]) {
      fail(run[i], outcomes[i].error());
    } else if (*outcomes[i] > 0) {
      info(format("derived {} rule(s) for {}", *outcomes[i], run[i].path));
    }
  }
}

// Runs an area's operation when the area is there; a failure is one warning under `context`.
template <class Job, class... Args>
void run_logged(std::string_view context, const Job& job, Engine& engine, Args&&... args) {
  if (!job) return;
  if (auto st = job(engine, std::forward<Args>(args)...); !st)
    warn(format("{}: {}", context, st.error().message));
}

void stop_engine(Engine& engine) {
  if (auto st = engine.flush_blocked_history(true); !st) warn("history: " + st.error().message);
  auto& deps = engine.deps;
  if (auto st = engine.monitor.flush(*deps.monitor_store, deps.clock->now(), true); !st)
    warn("network monitor: " + st.error().message);
  engine.report_monitor_notices();
  info("engine stopped");
}

void run_engine_thread(EngineThreadInputs& in) {
  Host host;
  auto started = start_engine(in.config, host);
  if (!started) {
    in.report.set_value(std::unexpected(std::move(started.error())));
    return;
  }
  Engine& engine = *started;
  settle_engine(engine, in.config, host);

  // The download and hashing threads.
  LoopParts parts;
  parts.downloads = in.config.downloads;
  parts.facts = in.facts;
  ListWorker lists{windows::http::download, nullptr};
  if (in.config.data_dir)
    lists.keys = std::make_shared<const core::store::KeyProtector>(*in.config.data_dir);
  parts.list_jobs = start_list_thread(in.sender, std::move(lists));
  parts.hash_jobs = start_hash_thread(
      in.sender, [](const core::lists::HashJob& job) { return core::lists::hash_file(job); });

  // The file watcher and its first roots. Without its debounce thread there is no start: the
  // thread ends without a report.
  auto file_watcher = watcher::start(in.sender);
  if (!file_watcher) return;
  parts.watcher.emplace(std::move(*file_watcher));
  refresh_watcher(engine, parts);

  info("engine started",
       {{"backend", std::string(engine.deps.backend->name())},
        {"group", in.config.test_group ? std::string("kesp-test") : std::string("kesp")},
        {"enabled", engine.state.settings.enabled ? "true" : "false"}});
  try {
    in.report.set_value(StartReport{});
  } catch (const std::future_error&) {  // NOLINT(bugprone-empty-catch): nobody waits any more
  }
  serve(engine, in.receiver, parts);
}

}  // namespace

std::chrono::nanoseconds tick_wait(steady::time_point last, steady::time_point now) {
  if (now < last) return kTickInterval;
  const auto since = now - last;
  if (since >= kTickInterval) return std::chrono::nanoseconds(0);
  return kTickInterval - since;
}

void handle_file_changes(Engine& engine, std::span<const FileChange> changes) {
  std::size_t start = 0;
  for (std::size_t i = 1; i <= changes.size(); ++i) {
    if (i < changes.size() && changes[i].kind == changes[start].kind) continue;
    handle_file_run(engine, changes.subspan(start, i - start));
    start = i;
  }
}

void handle_message(Engine& engine, EngineMessage& message) {
  auto& jobs = engine.jobs;
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, RequestMessage>) {
          core::dispatch::Session session = std::move(m.session);
          core::api::RpcResponse response =
              core::dispatch::handle_request(engine, session, *m.request);
          if (m.reply) m.reply(std::move(session), std::move(response));
        } else if constexpr (std::is_same_v<M, FileChangesMessage>) {
          for (std::size_t from = 0; from < m.changes.size(); from += kFileSlice)
            handle_file_changes(engine, std::span<const FileChange>(m.changes).subspan(
                                            from, std::min(kFileSlice, m.changes.size() - from)));
          run_logged("file changes", jobs.save_file_changes, engine);
        } else if constexpr (std::is_same_v<M, RescanMessage>) {
          run_logged("rescan", jobs.rescan_programs, engine);
        } else if constexpr (std::is_same_v<M, ListResultMessage>) {
          run_logged("filter list", jobs.handle_list_download, engine, m.job, std::move(m.outcome));
        } else if constexpr (std::is_same_v<M, HashResultMessage>) {
          run_logged("hash check", jobs.handle_hash_results, engine, std::move(m.results));
        }
      },
      message);
}

std::vector<std::string> watch_roots_of(const Engine& engine) {
  std::vector<std::string> roots;
  for (const auto& w : engine.state.wildcards)
    if (w.spec.enabled && !w.base.empty()) roots.push_back(w.base);
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

void refresh_watcher(Engine& engine, LoopParts& parts) {
  if (!parts.watcher) return;
  auto& w = *parts.watcher;
  if (auto roots = watch_roots_of(engine); roots != w.roots) {
    if (watcher::watch_roots(w, roots) && engine.jobs.rescan_programs)
      (void)engine.jobs.rescan_programs(engine);
  }
  engine.watcher = core::api::WatcherStatus{w.watched, w.healthy()};
}

void tick_work(Engine& engine, LoopParts& parts) {
  for (const auto& e : engine.tick()) {
    const std::string text = format("tick: {} ({})", e.message, error_code_name(e.code));
    if (auto line = parts.repeats.take(text, steady::now())) warn(*line);
  }
  log_notes(engine);
  auto& jobs = engine.jobs;
  // A job whose thread is gone, or never started, is dropped without a word.
  if (parts.downloads && jobs.due_list_downloads) {
    for (auto& job : jobs.due_list_downloads(engine)) (void)parts.list_jobs.send(std::move(job));
  }
  if (jobs.due_hash_jobs) {
    if (auto batch = jobs.due_hash_jobs(engine); !batch.empty())
      (void)parts.hash_jobs.send(std::move(batch));
  }
  if (parts.watcher && watcher::retry_roots(*parts.watcher) && jobs.rescan_programs) {
    if (auto st = jobs.rescan_programs(engine); !st) {
      if (auto line = parts.repeats.take(format("rescan: {}", st.error().message), steady::now()))
        warn(*line);
    }
  }
}

namespace {

const core::api::RpcRequest* request_of(const EngineMessage& message) {
  const auto* request = std::get_if<RequestMessage>(&message);
  return request != nullptr ? request->request.get() : nullptr;
}

bool is_write_request(const EngineMessage& message) {
  const auto* request = request_of(message);
  return request != nullptr && core::dispatch::is_write_method(request->method);
}

// A write group whose save is made by a thread of its own.
struct SaveFlight {
  std::vector<RequestMessage> writes;
  std::vector<core::dispatch::GroupedRequest> group;
  std::thread writer;
  std::atomic<bool> done{false};
  core::Status outcome;  // the writer's, read once `done` is seen
};

// The engine thread's order of work. Reads are answered as soon as they are taken: the engine
// then shows only saved state, since no group is open between messages and a group whose save
// is in flight shows the state of before it. Writes wait to form the next group: all the writes
// taken by then, each connection's in the order sent (a connection has one request out at a
// time). The group is applied, its save handed to a writer thread, and while that save runs
// reads go on being answered and the next group gathers. Everything else (file changes, list
// and hash results, ticks, the shutdown) runs while no save is in flight.
class Scheduler {
 public:
  Scheduler(Engine& engine, EngineReceiver& receiver, LoopParts& parts)
      : engine_(engine), receiver_(receiver), parts_(parts) {}

  void run() {
    engine_.claim_thread();
    // Every reply made here is only sent on.
    const core::api::TextResults text_results;
    last_tick_ = steady::now();
    publish();
    for (;;) {
      if (flight_ && flight_->done.load(std::memory_order_acquire)) land();
      if (!flight_) {
        while (!others_.empty() && !std::holds_alternative<ShutdownMessage>(others_.front())) {
          handle_message(engine_, others_.front());
          others_.pop_front();
        }
        // Before the next group, so that a stream of writes cannot hold the tick back.
        tick_if_due();
        if (!writes_.empty()) launch();
        // A large batch goes a slice at a time, and whatever waits in the channel gets its turn
        // between two slices, so no client waits for a whole burst.
        if (!flight_ && !files_.empty()) file_slice();
        refresh_watcher(engine_, parts_);
        if (!flight_) publish();
        if (!flight_ && (stopping_ || closed_)) break;
      }
      if (closed_ || stopping_) {
        // Nobody sends any more, or nothing more is taken: the save in flight is all that is
        // left to wait for.
        if (flight_) flight_->writer.join();
        continue;
      }
      // While a save is in flight the tick waits for it, and the writer's message wakes the loop.
      auto received =
          receiver_.receive_for(flight_           ? std::chrono::nanoseconds(kTickInterval)
                                : !files_.empty() ? std::chrono::nanoseconds(0)
                                                  : tick_wait(last_tick_, steady::now()));
      if (std::holds_alternative<EngineChannel::Closed>(received)) {
        closed_ = true;
        continue;
      }
      if (auto* m = std::get_if<0>(&received)) {
        take(std::move(*m));
        drain();
      }
    }
    if (flight_) {
      flight_->writer.join();
      land();
    }
  }

 private:
  void take(EngineMessage message) {
    if (const auto* request = request_of(message);
        request != nullptr && !core::dispatch::is_write_method(request->method)) {
      handle_message(engine_, message);
      return;
    }
    if (is_write_request(message)) {
      writes_.push_back(std::get<RequestMessage>(std::move(message)));
      return;
    }
    if (std::holds_alternative<SaveDoneMessage>(message)) return;  // only wakes the loop
    // Batches queued one behind the other are handled as one: a file event has no order to keep
    // with a client's request.
    if (auto* m = std::get_if<FileChangesMessage>(&message)) {
      files_.insert(files_.end(), std::make_move_iterator(m->changes.begin()),
                    std::make_move_iterator(m->changes.end()));
      return;
    }
    // Nothing behind the shutdown is taken: it stays unanswered.
    if (std::holds_alternative<ShutdownMessage>(message)) stopping_ = true;
    others_.push_back(std::move(message));
  }

  // Everything queued now, and no more, so that a stream of reads cannot hold the writes back:
  // the reads among it are answered before any write of it is applied.
  void drain() {
    for (std::size_t left = receiver_.queued(); left > 0 && !stopping_; --left) {
      auto next = receiver_.try_receive();
      if (!next) return;
      take(std::move(*next));
    }
  }

  void tick_if_due() {
    const auto now = steady::now();
    if (now >= last_tick_ && now - last_tick_ < kTickInterval) return;
    last_tick_ = steady::now();
    tick_work(engine_, parts_);
  }

  void file_slice() {
    const auto n = static_cast<std::ptrdiff_t>(std::min(kFileSlice, files_.size()));
    const std::vector<FileChange> slice(std::make_move_iterator(files_.begin()),
                                        std::make_move_iterator(files_.begin() + n));
    files_.erase(files_.begin(), files_.begin() + n);
    handle_file_changes(engine_, slice);
    if (files_.empty()) run_logged("file changes", engine_.jobs.save_file_changes, engine_);
  }

  void launch() {
    auto flight = std::make_unique<SaveFlight>();
    flight->writes = std::exchange(writes_, {});
    flight->group.reserve(flight->writes.size());
    for (auto& w : flight->writes) flight->group.push_back({&w.session, w.request.get(), {}});
    engine_.begin_writes();
    core::dispatch::run_write_group(engine_, flight->group);
    if (auto ended = engine_.end_writes_parked()) {
      answer(*flight, *ended);
      return;
    }
    if (stopping_) {
      // Leaving: nothing is left to answer meanwhile.
      answer(*flight, engine_.finish_writes(engine_.write_parked()));
      return;
    }
    SaveFlight* f = flight.get();
    // The writer wakes the loop through a sender of its own, held only while it runs, so the
    // channel can still tell when every other sender is gone.
    f->writer = std::thread([this, f, wake = receiver_.sender()] {
      f->outcome = engine_.write_parked();
      f->done.store(true, std::memory_order_release);
      (void)wake.send(SaveDoneMessage{});
    });
    flight_ = std::move(flight);
  }

  void land() {
    std::unique_ptr<SaveFlight> flight = std::move(flight_);
    if (flight->writer.joinable()) flight->writer.join();
    answer(*flight, engine_.finish_writes(std::move(flight->outcome)));
  }

  // The facts first, so a `status` sent after a write's reply sees the write.
  void answer(SaveFlight& flight, const core::Status& saved) {
    core::dispatch::settle_write_group(engine_, flight.group, saved);
    publish();
    for (std::size_t i = 0; i < flight.writes.size(); ++i) {
      auto& w = flight.writes[i];
      if (w.reply) w.reply(std::move(w.session), std::move(flight.group[i].response));
    }
  }

  // Only what changed is rendered and published again.
  void publish() {
    if (!parts_.facts) return;
    auto facts = core::dispatch::publish_facts(engine_);
    if (published_ && published_->same_as(facts)) return;
    core::dispatch::render_facts(facts);
    published_ = std::make_shared<const core::dispatch::PublishedFacts>(std::move(facts));
    parts_.facts->publish(published_);
  }

  Engine& engine_;
  EngineReceiver& receiver_;
  LoopParts& parts_;
  steady::time_point last_tick_;
  std::vector<RequestMessage> writes_;
  std::deque<EngineMessage> others_;
  std::deque<FileChange> files_;  // not handled yet
  std::unique_ptr<SaveFlight> flight_;
  std::shared_ptr<const core::dispatch::PublishedFacts> published_;
  bool stopping_ = false;
  bool closed_ = false;
};

}  // namespace

void serve(Engine& engine, EngineReceiver& receiver, LoopParts& parts) {
  Scheduler(engine, receiver, parts).run();
  // Changes not handled yet are left to the next start's rescan; those handled are kept.
  run_logged("file changes", engine.jobs.save_file_changes, engine);
  stop_engine(engine);
  // The watcher goes first (its debounce thread flushes once more and ends with it); the job
  // channels close with their senders, which ends the worker threads.
  parts.watcher.reset();
  parts.hash_jobs = HashJobChannel::Sender();
  parts.list_jobs = ListJobChannel::Sender();
}

void log_errors(std::string_view context, const std::vector<KespError>& errors) {
  for (const auto& e : errors)
    warn(format("{}: {} ({})", context, e.message, error_code_name(e.code)));
}

void LogAlertSink::alert(const core::model::Alert& alert) {
  if (!logging::enabled(Level::Warn, kLogTarget)) return;
  // Alerts carry names other programs chose (rules of other programs): no control character of
  // theirs reaches the log raw. Plain text stays as it is, backslashes of paths included.
  const std::string& m = alert.message;
  const bool escape = core::text::needs_escaping(m) || !core::text::is_valid_utf8(m);
  logging::log(Level::Warn, kLogTarget, "alert: " + (escape ? core::text::escape_controls(m) : m),
               {{"kind", std::string(core::model::alert_kind_name(alert.kind))},
                {"object", core::model::object_debug_text(alert.object)}});
}

void engine_thread(EngineThreadInputs inputs) {
  try {
    run_engine_thread(inputs);
  } catch (const std::exception& e) {
    logging::log(Level::Error, kLogTarget, format("engine thread failed: {}", e.what()));
  } catch (...) {
    logging::log(Level::Error, kLogTarget, "engine thread failed");
  }
  // The engine and everything queued are gone before anyone hears that the thread ended.
  { EngineReceiver closed = std::move(inputs.receiver); }
  inputs.sender = EngineSender();
  { auto report = std::move(inputs.report); }
  if (inputs.on_end) inputs.on_end();
}

}  // namespace kesp::service::app

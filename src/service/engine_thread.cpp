#include "service/engine_thread.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <type_traits>
#include <utility>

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
#include "core/store/key_protection.hpp"
#include "core/store/state_store.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"
#include "service/logging.hpp"
#include "service/workers.hpp"
#include "windows/eventlog/event_log_sink.hpp"
#include "windows/events/events.hpp"
#include "windows/firewall/windows_firewall.hpp"
#include "windows/http/http.hpp"
#include "windows/misc/data_dir_lock.hpp"
#include "windows/misc/misc.hpp"
#include "windows/program/program.hpp"
#include "windows/traffic/traffic.hpp"

namespace kesp::service::app {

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
    if (auto made = windows::misc::create_data_dir(dir); !made)
      return std::unexpected(RunError(made.error().message));
    auto lock = DataDirLock::acquire(dir);
    if (!lock) return std::unexpected(RunError(lock.error().message));
    host.lock.emplace(std::move(*lock));
    deps.store = std::make_unique<core::store::FileStore>(dir);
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

// Start steps after the engine: the list caches move to the data directory, the updater rule
// learns the service's own program, and the start pass runs.
void settle_engine(Engine& engine, const RunConfig& config) {
  Engine::install_program_jobs(engine.jobs);
  Engine::install_drift_job(engine.jobs);
  Engine::install_list_jobs(engine.jobs);
  Engine::install_download_jobs(engine.jobs);
  Engine::install_hash_jobs(engine.jobs);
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
  engine.set_updater_program(windows::misc::current_exe_path());
  log_errors("startup", engine.reconcile_on_start());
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
  settle_engine(engine, in.config);

  // The download and hashing threads.
  LoopParts parts;
  parts.downloads = in.config.downloads;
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

bool is_write_request(const EngineMessage& message) {
  const auto* request = std::get_if<RequestMessage>(&message);
  return request != nullptr && request->request &&
         core::dispatch::is_write_method(request->request->method);
}

// Writes that queued behind `first` share its save. The first message that is not a write ends
// the group and is handed back, to be handled once the group is answered, so that no reply shows
// a change that is later taken back.
std::optional<EngineMessage> serve_write_group(Engine& engine, EngineReceiver& receiver,
                                               EngineMessage first) {
  std::vector<RequestMessage> writes;
  writes.push_back(std::get<RequestMessage>(std::move(first)));
  std::optional<EngineMessage> next;
  while ((next = receiver.try_receive()) && is_write_request(*next)) {
    writes.push_back(std::get<RequestMessage>(std::move(*next)));
    next.reset();
  }

  std::vector<core::dispatch::GroupedRequest> group;
  group.reserve(writes.size());
  for (auto& w : writes) group.push_back({&w.session, w.request.get(), {}});
  core::dispatch::handle_write_group(engine, group);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].reply)
      writes[i].reply(std::move(writes[i].session), std::move(group[i].response));
  }
  return next;
}

}  // namespace

void serve(Engine& engine, EngineReceiver& receiver, LoopParts& parts) {
  engine.claim_thread();
  auto last_tick = steady::now();
  std::optional<EngineMessage> carried;  // taken while gathering a write group
  // File changes not handled yet. A large batch is handled a slice at a time, and whatever waits
  // in the channel gets its turn between two slices, so no client waits for a whole burst.
  std::deque<FileChange> files;
  for (;;) {
    std::optional<EngineMessage> message = std::exchange(carried, std::nullopt);
    if (!message && !files.empty()) {
      message = receiver.try_receive();
    } else if (!message) {
      auto received = receiver.receive_for(tick_wait(last_tick, steady::now()));
      if (std::holds_alternative<EngineChannel::Closed>(received)) break;
      if (auto* m = std::get_if<0>(&received)) message = std::move(*m);
    }
    bool client_waits = false;  // behind the batches just taken
    if (message) {
      if (std::holds_alternative<ShutdownMessage>(*message)) break;
      if (std::holds_alternative<FileChangesMessage>(*message)) {
        // Batches queued one behind the other are handled as one; the first other message ends
        // the run and keeps its place.
        while (message && std::holds_alternative<FileChangesMessage>(*message)) {
          auto& changes = std::get<FileChangesMessage>(*message).changes;
          files.insert(files.end(), std::make_move_iterator(changes.begin()),
                       std::make_move_iterator(changes.end()));
          message = receiver.try_receive();
        }
        client_waits = message.has_value();
        carried = std::move(message);
      } else if (is_write_request(*message)) {
        carried = serve_write_group(engine, receiver, std::move(*message));
      } else {
        handle_message(engine, *message);
      }
    }
    // What waited behind the batches goes first: a file event has no order to keep with a
    // client's request.
    if (!files.empty() && !client_waits) {
      const auto n = static_cast<std::ptrdiff_t>(std::min(kFileSlice, files.size()));
      const std::vector<FileChange> slice(std::make_move_iterator(files.begin()),
                                          std::make_move_iterator(files.begin() + n));
      files.erase(files.begin(), files.begin() + n);
      handle_file_changes(engine, slice);
      if (files.empty()) run_logged("file changes", engine.jobs.save_file_changes, engine);
    }
    // After every message as well as every time-out, so a stream of messages cannot hold the
    // tick back.
    const auto now = steady::now();
    if (now >= last_tick && now - last_tick >= kTickInterval) {
      last_tick = steady::now();
      tick_work(engine, parts);
    }
    refresh_watcher(engine, parts);
  }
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

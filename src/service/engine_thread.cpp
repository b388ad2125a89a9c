#include "service/engine_thread.hpp"

#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/audit/audit_log.hpp"
#include "core/backend/block_event_source.hpp"
#include "core/backend/traffic_source.hpp"
#include "core/dispatch/dispatch.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/program_files.hpp"
#include "core/history/history_store.hpp"
#include "core/memory/dev_system_info.hpp"
#include "core/memory/memory_set.hpp"
#include "core/monitor/monitor.hpp"
#include "core/store/state_store.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/time/timestamp.hpp"
#include "service/app_lock.hpp"
#include "service/logging.hpp"
#include "windows/eventlog/event_log_sink.hpp"
#include "windows/firewall/windows_firewall.hpp"
#include "windows/misc/misc.hpp"

namespace kesp::service::app {

namespace {

using core::api::ErrorCode;
using core::api::KespError;
using core::engine::Engine;
using core::engine::EngineDeps;
using core::text::format;
using logging::Level;
using steady = std::chrono::steady_clock;

constexpr std::array<std::string_view, 15> kCodeNames = {
    "Protocol",   "InvalidArgument", "InvalidPattern", "BroadPatternUnconfirmed",
    "NotFound",   "ForeignRule",     "ReadOnly",       "AdminRequired",
    "Conflict",   "Disabled",        "Backend",        "Unsupported",
    "NotManaged", "McpOff",          "Internal"};
constexpr std::array<std::string_view, 8> kAlertKindNames = {
    "DriftAdopted",           "DriftRestored",      "Conflict",  "ApplyFailed",
    "BlockEventsUnavailable", "ForeignRuleAdopted", "HashMatch", "UnreviewedRules"};
constexpr std::array<std::string_view, 7> kObjectNames = {
    "Rule", "Wildcard", "Derived", "System", "Notification", "List", "Hash"};

constexpr std::string_view kBlockEventsOff = "block events disabled by configuration";
// Neither the Security-log subscription nor the kernel trace exists on this build's platform
// layer yet: the sources say so instead of pretending to collect.
constexpr std::string_view kBlockEventsMissing =
    "blocked-connection events are not available on this system";
constexpr std::string_view kTrafficMissing = "the network monitor is not available on this system";

void warn(const std::string& message) { logging::log(Level::Warn, kLogTarget, message); }
void info(const std::string& message, std::initializer_list<logging::Field> fields = {}) {
  logging::log(Level::Info, kLogTarget, message, fields);
}

class UnavailableTraffic final : public core::backend::TrafficSource {
 public:
  core::backend::SourceStatus status() override {
    return core::backend::SourceStatus{false, std::string(kTrafficMissing)};
  }
  core::backend::TrafficBatch take_samples() override { return {}; }
  core::Status set_enabled(bool on) override {
    if (!on) return {};
    return core::err(ErrorCode::Unsupported, std::string(kTrafficMissing));
  }
};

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
    deps.block_events = std::make_unique<core::backend::UnavailableEvents>(
        std::string(config.block_events ? kBlockEventsMissing : kBlockEventsOff));
    deps.system = std::make_unique<core::memory::DevSystemInfo>(now);
    deps.traffic = std::make_unique<UnavailableTraffic>();
  } else {
    auto set = core::memory::build_memory_set(now, nullptr);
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
    for (std::string_view sub : {"audit", "blocked", "monitor"}) {
      std::error_code ec;
      std::filesystem::create_directories(dir / sub, ec);
      if (ec) return std::unexpected(RunError(KespError::from_io_error(ec.message()).message));
    }
    auto audit = core::audit::FileAuditLog::open(dir / "audit");
    if (!audit) return std::unexpected(RunError(audit.error().message));
    deps.audit_log = std::move(*audit);
  } else {
    deps.store = std::make_unique<core::store::MemoryStore>();
    deps.audit_log = std::make_unique<core::audit::MemoryAuditLog>();
  }
  // The day files of the blocked-connection history and of the monitor are not written yet;
  // both keep their records in memory for the run.
  deps.history = std::make_unique<core::history::MemoryHistoryStore>();
  deps.monitor_store = std::make_unique<core::monitor::MemoryMonitorStore>();

  // 3. The engine.
  const std::string_view group = config.test_group ? "kesp-test" : "kesp";
  auto engine = Engine::start(group, std::move(deps));
  if (!engine) return std::unexpected(RunError("cannot load state: " + engine.error().message));
  return std::move(*engine);
}

void handle(Engine& engine, EngineMessage& message) {
  if (auto* request = std::get_if<RequestMessage>(&message)) {
    core::dispatch::Session session = std::move(request->session);
    ipc::RpcResponse response = core::dispatch::handle_request(engine, session, *request->request);
    if (request->reply) request->reply(std::move(session), std::move(response));
    return;
  }
  if (std::holds_alternative<RescanMessage>(message)) {
    if (!engine.jobs.rescan_programs) return;
    if (auto st = engine.jobs.rescan_programs(engine); !st) warn("rescan: " + st.error().message);
  }
}

void stop_engine(Engine& engine) {
  auto& deps = engine.deps;
  if (deps.monitor_store && deps.clock) {
    if (auto st = engine.monitor.flush(*deps.monitor_store, deps.clock->now(), true); !st)
      warn("network monitor: " + st.error().message);
  }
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

  log_errors("startup", engine.reconcile_on_start());

  info("engine started",
       {{"backend", std::string(engine.deps.backend->name())},
        {"group", in.config.test_group ? std::string("kesp-test") : std::string("kesp")},
        {"enabled", engine.state.settings.enabled ? "true" : "false"}});
  try {
    in.report.set_value(StartReport{});
  } catch (const std::future_error&) {
    // nobody waits any more
  }

  auto last_tick = steady::now();
  for (;;) {
    const auto wait = tick_wait(last_tick, steady::now());
    auto received = in.receiver.receive_for(wait);
    if (std::holds_alternative<EngineChannel::Closed>(received)) break;
    if (auto* message = std::get_if<0>(&received)) {
      if (std::holds_alternative<ShutdownMessage>(*message)) break;
      handle(engine, *message);
    }
    const auto now = steady::now();
    if (now >= last_tick && now - last_tick >= kTickInterval) {
      last_tick = steady::now();
      log_errors("tick", engine.tick());
    }
  }

  stop_engine(engine);
}

}  // namespace

std::chrono::nanoseconds tick_wait(steady::time_point last, steady::time_point now) {
  if (now < last) return kTickInterval;
  const auto since = now - last;
  if (since >= kTickInterval) return std::chrono::nanoseconds(0);
  return kTickInterval - since;
}

std::string_view error_code_name(ErrorCode code) {
  const auto i = static_cast<std::size_t>(code);
  return i < kCodeNames.size() ? kCodeNames[i] : "Internal";
}

void log_errors(std::string_view context, const std::vector<KespError>& errors) {
  for (const auto& e : errors)
    warn(format("{}: {} ({})", context, e.message, error_code_name(e.code)));
}

std::string object_debug_text(const core::model::ObjectRef& object) {
  const auto type = static_cast<std::size_t>(object.type);
  std::string id = "None";
  if (object.id) {
    id = "Some(\"";
    // escape_controls already doubles backslashes; quotes are ours to escape.
    for (char c : core::text::escape_controls(*object.id)) {
      if (c == '"') id += '\\';
      id += c;
    }
    id += "\")";
  }
  return format("ObjectRef {{ kind: {}, id: {} }}",
                type < kObjectNames.size() ? kObjectNames[type] : "Unknown", id);
}

void LogAlertSink::alert(const core::model::Alert& alert) {
  if (!logging::enabled(Level::Warn, kLogTarget)) return;
  const auto kind = static_cast<std::size_t>(alert.kind);
  logging::log(
      Level::Warn, kLogTarget, "alert: " + alert.message,
      {{"kind", std::string(kind < kAlertKindNames.size() ? kAlertKindNames[kind] : "Unknown")},
       {"object", object_debug_text(alert.object)}});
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

#pragma once

// The thread `kesp-engine`: the one owner of the engine. It builds the engine's ports for the
// chosen backend, reports its start, then answers messages and ticks every 200 ms until it is
// told to stop.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"
#include "core/backend/alert_sink.hpp"
#include "service/engine_messages.hpp"
#include "service/repeated_warnings.hpp"
#include "service/run_config.hpp"
#include "service/watcher.hpp"

namespace kesp::core::engine {
class Engine;
}

namespace kesp::service::app {

inline constexpr std::chrono::milliseconds kTickInterval{200};
inline constexpr std::string_view kLogTarget = "kesp_service::app";
// The most file changes handled in one go; a larger batch is handled in slices of this size.
inline constexpr std::size_t kFileSlice = 250;

struct EngineThreadInputs {
  RunConfig config;
  EngineSender sender;
  EngineReceiver receiver;
  std::promise<StartReport> report;
  // Called once when the thread ends, however it ends (the application run watches for an
  // engine that goes away while it serves).
  std::function<void()> on_end;
  // Published to for the connections; none: `hello` and `status` queue like every request.
  std::shared_ptr<FactsBoard> facts;
};

// The thread body. Never throws.
void engine_thread(EngineThreadInputs inputs);

// What the loop keeps besides the engine. A job sender whose thread is not there leads nowhere:
// what is sent on it is dropped.
struct LoopParts {
  bool downloads = true;
  ListJobChannel::Sender list_jobs;
  HashJobChannel::Sender hash_jobs;
  // None while no file watcher runs (the loop then leaves the watcher status alone).
  std::optional<watcher::FileWatcher> watcher;
  // Where `hello` and `status` are answered from; none: both go through the engine queue.
  std::shared_ptr<FactsBoard> facts;
  // The tick's warnings, each logged once and then once a minute while it repeats.
  RepeatedWarnings repeats;
};

// The folders to watch: the bases of the enabled wildcards that have one, sorted, each once.
[[nodiscard]] std::vector<std::string> watch_roots_of(const core::engine::Engine& engine);
// The roots refresh of one pass: new roots are handed to the watcher (a root that came back
// rescans, its error dropped), then the engine's watcher status is written.
void refresh_watcher(core::engine::Engine& engine, LoopParts& parts);

// The service's own program as rules name programs: a file below the drive folders
// (`drives_root`, from KESP_DRIVES) in its drive form, so that its existence is checked like
// every other program's; any other path as it is.
[[nodiscard]] std::optional<std::string> own_program_path(
    std::optional<std::string> exe, const std::optional<std::string>& drives_root);

// File changes in their order, each run of one kind as one batch of the engine (one save);
// failures are logged.
void handle_file_changes(core::engine::Engine& engine, std::span<const FileChange> changes);
// One message other than the shutdown, on the engine thread. Failures are logged, never returned.
void handle_message(core::engine::Engine& engine, EngineMessage& message);
// After a tick interval: the engine's tick, then the due downloads and hash jobs handed out.
// Its warnings go through the loop's RepeatedWarnings.
void tick_work(core::engine::Engine& engine, LoopParts& parts);
// Takes the engine over for the calling thread, then answers messages and ticks until the
// shutdown or until every sender is gone, and stores what is pending. Reads are answered at once
// from saved state; the writes queued meanwhile form one group, saved on a writer thread while
// reads go on. Messages queued behind the shutdown stay unanswered.
void serve(core::engine::Engine& engine, EngineReceiver& receiver, LoopParts& parts);

// The wait before the next receive: 200 ms after the last tick, at once when a tick is due, a
// whole interval when the clock reads earlier than the last tick.
[[nodiscard]] std::chrono::nanoseconds tick_wait(std::chrono::steady_clock::time_point last,
                                                 std::chrono::steady_clock::time_point now);

// One warning per error: "{context}: {message} ({CodeName})".
void log_errors(std::string_view context, const std::vector<core::api::KespError>& errors);
// The error code's name in mixed case ("InvalidArgument").
using core::api::error_code_name;

// The host's alert sink: each alert as the warning "alert: {}" with its kind and object.
class LogAlertSink final : public core::backend::AlertSink {
 public:
  void alert(const core::model::Alert& alert) override;
};

}  // namespace kesp::service::app

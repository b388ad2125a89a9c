#pragma once

// One run of the service host: the pipe, the engine thread, serving clients, and the stop in
// order. Platform-neutral; the pipe server and the signals keep their libraries to themselves.

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/os/thread_name.hpp"
#include "service/engine_messages.hpp"
#include "service/run_config.hpp"

namespace kesp::ipc {
class PipeServer;
}

namespace kesp::service::app {

// Why a run stops.
enum class StopCause : std::uint8_t { Requested, EngineEnded };

// A one-shot notification: the first cause wins and is kept for a wait that starts later.
class StopSignal {
 public:
  void notify(StopCause cause) {
    {
      std::lock_guard lock(mutex_);
      if (!cause_) cause_ = cause;
    }
    ready_.notify_all();
  }
  // The cause given so far, without waiting.
  std::optional<StopCause> peek() {
    std::lock_guard lock(mutex_);
    return cause_;
  }
  StopCause wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return cause_.has_value(); });
    return *cause_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<StopCause> cause_;
};

class EngineSink;

// A started host. Dropping it without `stop` aborts the accept loop, tells the engine to stop
// and does not wait for it.
class RunningApp {
 public:
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // Stops accepting, sends the shutdown and waits for the engine thread to end.
  void stop();
  [[nodiscard]] const std::string& pipe_path() const { return pipe_path_; }
  // A sender of the engine channel (tests and in-process callers).
  [[nodiscard]] const EngineSender& engine_sender() const { return sender_; }

 private:
  friend std::expected<std::unique_ptr<RunningApp>, RunError> start(
      RunConfig config, std::shared_ptr<StopSignal> stop);
  RunningApp() = default;

  EngineSender sender_;
  std::unique_ptr<EngineSink> sink_;
  std::unique_ptr<ipc::PipeServer> server_;  // after the sink: goes first
  std::optional<std::thread> engine_thread_;
  std::string pipe_path_;
};

// Checks the options, creates the pipe, starts `kesp-engine` and waits for its start report,
// then serves clients and logs "listening". When the engine thread ends by itself later, `stop`
// (when given) is notified with StopCause::EngineEnded.
[[nodiscard]] std::expected<std::unique_ptr<RunningApp>, RunError> start(
    RunConfig config, std::shared_ptr<StopSignal> stop = nullptr);

// The console run: start, wait for `stop`, log "shutting down", stop in order. An engine thread
// that ends while serving is logged and fails the run.
[[nodiscard]] std::expected<void, RunError> run(RunConfig config,
                                                const std::shared_ptr<StopSignal>& stop);

// Ctrl+C and SIGTERM notify `stop` with StopCause::Requested for as long as the handle lives.
// Installed before the run starts: a handler that cannot be installed fails the run at once.
class ConsoleSignals {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<ConsoleSignals>, RunError> install(
      std::shared_ptr<StopSignal> stop);
  ~ConsoleSignals();
  ConsoleSignals(const ConsoleSignals&) = delete;
  ConsoleSignals& operator=(const ConsoleSignals&) = delete;

  struct Impl;

 private:
  explicit ConsoleSignals(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

using core::os::name_current_thread;

}  // namespace kesp::service::app

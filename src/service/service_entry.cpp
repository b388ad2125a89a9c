/*
 * Carries one service run from the registration of the control handler to the final stopped
 * report. service_main prepares the data directory and the log through the replaceable steps, then
 * hands the configuration to run_app, which starts the application and blocks until a stop cause
 * arrives. The control handler and the run share one StopSignal: the handler only sets it, and the
 * thread in run_app does the reporting and the stopping. Errors travel back as values to
 * service_main, which turns them into log lines and a failed stopped report.
 */
#include "service/service_entry.hpp"

#include <string>
#include <utility>

#include "core/api/version.hpp"
#include "core/text/format.hpp"
#include "service/logging.hpp"
#include "windows/misc/misc.hpp"

namespace kesp::service::service {

namespace {

using logging::Level;

constexpr std::uint32_t kStopped = 1;
constexpr std::uint32_t kStartPending = 2;
constexpr std::uint32_t kStopPending = 3;
constexpr std::uint32_t kRunning = 4;
// Bit flags, not a control code: 1 accepts stop and 4 accepts shutdown, so the running report
// carries 5. The other states accept no controls.
constexpr std::uint32_t kAcceptStopAndShutdown = 1 | 4;

StatusReport row(std::uint32_t state, std::uint32_t controls) {
  StatusReport r;
  r.state = state;
  r.controls_accepted = controls;
  return r;
}

}  // namespace

StatusReport start_pending_report() { return row(kStartPending, 0); }
StatusReport running_report() { return row(kRunning, kAcceptStopAndShutdown); }
StatusReport stop_pending_report() { return row(kStopPending, 0); }
StatusReport stopped_report(bool failed) {
  StatusReport r = row(kStopped, 0);
  if (failed) {
    // This code tells the manager to read the service's own code from service_exit_code, so the
    // two fields must be set together.
    r.win32_exit_code = kServiceSpecificError;
    r.service_exit_code = 1;
  }
  return r;
}

std::uint32_t control_handler(std::uint32_t control, app::StopSignal& shutdown) {
  switch (control) {
    case kControlStop:
    case kControlShutdown:
      shutdown.notify(app::StopCause::Requested);
      return kNoError;
    case kControlInterrogate:
      return kNoError;
    default:
      return kCallNotImplemented;
  }
}

RunConfig service_run_config(std::filesystem::path data_dir) {
  RunConfig c;
  c.pipe = std::string(core::api::kDefaultPipeName);
  c.data_dir = std::move(data_dir);
  c.backend = BackendKind::Windows;
  c.test_group = false;
  c.dev_trust_admin = false;
  c.elevated = true;
  c.block_events = true;
  c.downloads = true;
  return c;
}

std::expected<void, RunError> run_app(RunConfig config, ServiceHost& host,
                                      const std::shared_ptr<app::StopSignal>& shutdown) {
  auto app = app::start(std::move(config), shutdown);
  if (!app) return std::unexpected(std::move(app.error()));
  // Reported only once the application has started, so a failed start never shows the service as
  // running.
  if (auto r = host.report(running_report()); !r) return std::unexpected(std::move(r.error()));
  logging::log(Level::Info, kLogTarget, "service running");

  // Blocks until the handler or the application gives a cause. A stop that came during the start
  // is already stored in the signal, so the wait returns at once.
  const app::StopCause cause = shutdown->wait();
  // The manager's recovery can only restart a service that ends: one without an engine stops.
  const bool engine_ended = cause == app::StopCause::EngineEnded;
  if (engine_ended) {
    logging::log(Level::Error, kLogTarget, "engine thread stopped unexpectedly; shutting down");
  }
  // Sent before the application stops, so the manager sees the pending state while the shutdown is
  // still in progress.
  if (auto r = host.report(stop_pending_report()); !r) {
    return std::unexpected(std::move(r.error()));
  }
  (*app)->stop();
  // Returned only after the orderly stop. service_main turns it into exit codes 1066 and 1 instead
  // of a clean stop.
  if (engine_ended) return std::unexpected(RunError("the engine thread stopped unexpectedly"));
  return {};
}

EntrySteps default_steps() {
  EntrySteps s;
  s.data_dir = [] { return windows::misc::data_dir(); };
  s.create_data_dir = [](const std::filesystem::path& dir) {
    return windows::misc::create_data_dir(dir);
  };
  s.init_logging = [](const std::filesystem::path& logs) { return logging::init(logs, false); };
  s.run_app = [](RunConfig config, ServiceHost& host,
                 const std::shared_ptr<app::StopSignal>& shutdown) {
    return run_app(std::move(config), host, shutdown);
  };
  return s;
}

void service_main(ServiceHost& host, const EntrySteps& steps) {
  auto shutdown = std::make_shared<app::StopSignal>();
  // First, so that every later failure can still be reported as a stop.
  auto registered = host.register_handler(
      [shutdown](std::uint32_t control) { return control_handler(control, *shutdown); });
  if (!registered) {
    host.report_early_error("service failed: " + registered.error().text());
    return;
  }

  // error_line captures this flag by reference, so the same failure path changes from the event
  // log to the service log once the flag is set.
  bool logging_ready = false;
  auto error_line = [&](const std::string& line) {
    if (logging_ready) {
      logging::log(Level::Error, kLogTarget, line);
    } else {
      host.report_early_error(line);
    }
  };
  // Both lines come before the stopped report: once the manager has it, the process may end
  // before this thread writes anything more.
  auto fail = [&](const RunError& e) {
    error_line("service stopped with error: " + e.text());
    error_line("service failed: " + e.text());
    if (auto r = host.report(stopped_report(true)); !r) {
      error_line("service failed: " + r.error().text());
    }
  };

  if (auto r = host.report(start_pending_report()); !r) return fail(r.error());

  const std::filesystem::path dir = steps.data_dir();
  auto made = steps.create_data_dir(dir);
  if (!made) return fail(RunError(made.error().message));
  const std::filesystem::path logs = dir / "logs";
  if (!steps.init_logging(logs)) {
    return fail(RunError(core::text::format("cannot open the service log in {}", logs.string())));
  }
  logging_ready = true;

  RunConfig config = service_run_config(dir);
  auto outcome = steps.run_app(std::move(config), host, shutdown);
  if (!outcome) return fail(outcome.error());
  // The run itself succeeded, so a refused report adds one line and does not go through fail,
  // which would report stopped a second time.
  if (auto r = host.report(stopped_report(false)); !r) {
    error_line("service failed: " + r.error().text());
  }
}

}  // namespace kesp::service::service

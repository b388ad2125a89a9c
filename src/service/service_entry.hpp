#pragma once

// The service manager's side of kesp-service: the dispatcher, the service entry, the control
// handler and the run that reports running and stop pending. The manager itself sits behind
// `ServiceHost` (the Service Control Manager on Windows, the stand-in manager elsewhere).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/api/error.hpp"
#include "service/app.hpp"
#include "service/run_config.hpp"

namespace kesp::service::service {

inline constexpr std::string_view kServiceName = "kesp";
inline constexpr std::string_view kLogTarget = "kesp_service::service";

inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kCallNotImplemented = 120;
inline constexpr std::uint32_t kServiceSpecificError = 1066;

struct StatusReport {
  std::uint32_t service_type = 0x10;  // own process
  std::uint32_t state = 1;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 10000;

  friend bool operator==(const StatusReport&, const StatusReport&) = default;
};

// The rows of the status table.
[[nodiscard]] StatusReport start_pending_report();
[[nodiscard]] StatusReport running_report();
[[nodiscard]] StatusReport stop_pending_report();
// Stopped; after a failure with 1066 and the service's own code 1.
[[nodiscard]] StatusReport stopped_report(bool failed);

// The manager as the entry sees it.
class ServiceHost {
 public:
  using Handler = std::function<std::uint32_t(std::uint32_t control)>;
  virtual ~ServiceHost() = default;
  // The handler runs on another thread for each control from now on.
  [[nodiscard]] virtual std::expected<void, RunError> register_handler(Handler handler) = 0;
  [[nodiscard]] virtual std::expected<void, RunError> report(const StatusReport& status) = 0;
  // Where errors go while the service log does not exist yet: the Application event log.
  virtual void report_early_error(std::string_view line) = 0;
};

// Stop and shutdown give the signal; interrogate is answered; anything else is not implemented.
// Never waits and never reports.
[[nodiscard]] std::uint32_t control_handler(std::uint32_t control, app::StopSignal& shutdown);

// Pipe "kesp", the data directory given, the windows backend, elevated, block events and
// downloads on.
[[nodiscard]] RunConfig service_run_config(std::filesystem::path data_dir);

// Starts the application, reports running, waits for the shutdown signal (or the end of the
// engine thread, which fails the run), reports stop pending and stops in order.
[[nodiscard]] std::expected<void, RunError> run_app(
    RunConfig config, ServiceHost& host, const std::shared_ptr<app::StopSignal>& shutdown);

// What the entry does around the host; tests replace them.
struct EntrySteps {
  std::function<std::filesystem::path()> data_dir;
  std::function<core::Result<std::vector<windows::misc::SetAside>>(const std::filesystem::path&)>
      create_data_dir;
  // False when the service log cannot be opened in the folder.
  std::function<bool(const std::filesystem::path& logs)> init_logging;
  std::function<std::expected<void, RunError>(RunConfig, ServiceHost&,
                                              const std::shared_ptr<app::StopSignal>&)>
      run_app;
};
[[nodiscard]] EntrySteps default_steps();

// The service entry. Once the handler is registered every way out reports stopped (with 1066
// and 1 after a failure); failures are logged as "service stopped with error: {}" and "service
// failed: {}" before that report, in the event log while the service log does not exist.
void service_main(ServiceHost& host, const EntrySteps& steps);

// Connects the process to the manager and runs the entry on the manager's service thread until
// the service has stopped. Fails ("IO error in winapi call") when the process was not started
// by the manager.
[[nodiscard]] std::expected<void, RunError> run_dispatcher();

}  // namespace kesp::service::service

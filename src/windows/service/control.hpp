// Starting, stopping and querying the service "kesp", its start type and its event-log source,
// over a `ServiceSystem`. Every operation opens and closes its own handles; errors are the texts
// the service commands show.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value_fwd.hpp"
#include "windows/service/manager.hpp"
#include "windows/service/service_types.hpp"

namespace kesp::windows::service {

struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  StartType start_type = StartType::Automatic;
  std::string binary;                // the configured command line, as the manager keeps it
  std::optional<std::uint32_t> pid;  // only while running

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// {"state", "start_type", "binary"[, "pid"]} with the JSON texts of both enumerations.
[[nodiscard]] core::json::Value to_value(const ServiceStatus& status);

// The words of messages and status lines: "stopped", "starting", …; "automatic", "manual", …
[[nodiscard]] std::string_view state_text(ServiceState state);
[[nodiscard]] std::string_view start_type_text(StartType type);

// A raw state 1 to 7, or none.
[[nodiscard]] std::optional<ServiceState> state_from_raw(std::uint32_t raw);
[[nodiscard]] std::optional<StartType> start_type_from_raw(std::uint32_t raw);

// "{context}: {message} (os error {code})".
[[nodiscard]] std::string error_text(std::string_view context, const OsFailure& failure);

using Outcome = std::expected<void, std::string>;

// The service with `access`; a null handle when it is not installed.
[[nodiscard]] std::expected<std::unique_ptr<ServiceHandle>, std::string> open(ServiceSystem& sys,
                                                                              std::uint32_t access);

// Polls every 250 ms until the state is `target` (running or stopped), for at most 30 s. Waiting
// for running also ends once the service has stopped again with an exit code: it will not get
// there by itself.
[[nodiscard]] Outcome wait_for_state(ServiceSystem& sys, ServiceHandle& service,
                                     ServiceState target);

// True when this call started (stopped) the service, false when it already ran (was stopped).
[[nodiscard]] std::expected<bool, std::string> start(ServiceSystem& sys = system_manager());
[[nodiscard]] std::expected<bool, std::string> stop(ServiceSystem& sys = system_manager());
// None when the service is not installed.
[[nodiscard]] std::expected<std::optional<ServiceStatus>, std::string> status(
    ServiceSystem& sys = system_manager());
// Automatic, manual or disabled.
[[nodiscard]] Outcome set_start_type(StartType type, ServiceSystem& sys = system_manager());

[[nodiscard]] OsResult<void> register_event_source(ServiceSystem& sys = system_manager());
void remove_event_source(ServiceSystem& sys = system_manager());

}  // namespace kesp::windows::service

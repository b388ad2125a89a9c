// Starting, stopping and querying the service "kesp", its start type and its event-log source,
// over a `ServiceSystem`. Every operation opens and closes its own handles; errors carry the texts
// the service commands show. A service that is not installed is E_NOT_FOUND (details {"kind":
// "service", "id": "kesp", "hint": "kesp service install"}); a wait that ended before the state
// asked for is E_INTERNAL with {"target", "state"}; every other failure is E_INTERNAL alone.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/error.hpp"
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

using Failure = core::api::KespError;
using Outcome = std::expected<void, Failure>;

// The service with `access`; a null handle when it is not installed.
[[nodiscard]] std::expected<std::unique_ptr<ServiceHandle>, Failure> open(ServiceSystem& sys,
                                                                          std::uint32_t access);

// The failure of an operation on a service that is not installed: "the service 'kesp' is not
// installed"; and of an install beside one (E_CONFLICT, "... is already installed", with the hint
// "kesp service status").
[[nodiscard]] Failure not_installed();
[[nodiscard]] Failure already_installed();

// Polls every 250 ms until the state is `target` (running or stopped), for at most 30 s. Waiting
// for running also ends once the service has stopped again with an exit code: it will not get
// there by itself.
[[nodiscard]] Outcome wait_for_state(ServiceSystem& sys, ServiceHandle& service,
                                     ServiceState target);

// True when this call started (stopped) the service, false when it already ran (was stopped).
[[nodiscard]] std::expected<bool, Failure> start(ServiceSystem& sys = system_manager());
[[nodiscard]] std::expected<bool, Failure> stop(ServiceSystem& sys = system_manager());
// None when the service is not installed.
[[nodiscard]] std::expected<std::optional<ServiceStatus>, Failure> status(
    ServiceSystem& sys = system_manager());
// Automatic, manual or disabled.
[[nodiscard]] Outcome set_start_type(StartType type, ServiceSystem& sys = system_manager());

[[nodiscard]] OsResult<void> register_event_source(ServiceSystem& sys = system_manager());
void remove_event_source(ServiceSystem& sys = system_manager());

}  // namespace kesp::windows::service

/*
 * Runs the start, stop, status and start-type operations on one service through the abstract
 * manager and service handles, turning raw numbers and system errors into enumerations and
 * messages. Each of these operations goes through open, which yields a failure, a null handle for
 * a missing service, or a handle that closes when the operation returns. start and stop query the
 * state first, send a request only when that state calls for one, and then poll in wait_for_state.
 * The clock and the pause also come from the ServiceSystem, so a wait can run without real time
 * passing.
 */
#include "windows/service/control.hpp"

#include <array>
#include <utility>

#include "core/json/value.hpp"
#include "core/text/format.hpp"

namespace kesp::windows::service {

namespace {

using core::text::format;
using std::chrono::milliseconds;

constexpr milliseconds kPollInterval{250};
constexpr std::chrono::seconds kWaitLimit{30};

// Indexed by the enumeration value, which is the raw state less one: raw 4 is Running, index 3,
// "running". The order here must follow ServiceState.
constexpr std::array<std::string_view, 7> kStateWords = {
    "stopped", "starting", "stopping", "running", "continuing", "pausing", "paused"};
// Indexed by the enumeration value as well, but that order is not the raw one: raw 2 is automatic
// and stands at index 0 here, so raw values must pass through start_type_from_raw first.
constexpr std::array<std::string_view, 5> kStartWords = {"automatic", "manual", "disabled", "boot",
                                                         "system"};

Failure internal(std::string message) {
  return Failure(core::api::ErrorCode::Internal, std::move(message));
}

// One query in two forms: the checked state for decisions, and the raw record for the exit code
// and the pid.
struct Queried {
  ServiceState state;
  RawStatus raw;
};

std::expected<Queried, Failure> query(ServiceHandle& service) {
  auto raw = service.query_status();
  if (!raw) return std::unexpected(internal(error_text("cannot query the service", raw.error())));
  auto state = state_from_raw(raw->state);
  if (!state)
    return std::unexpected(internal("cannot query the service: invalid service status value"));
  return Queried{*state, *raw};
}

// The HRESULT of a Win32 code, as the start-type change shows it.
std::string hresult_text(std::uint32_t code) {
  // Zero stays zero; any other code keeps its low 16 bits under 0x8007, the HRESULT prefix for
  // Win32 errors. So 5 becomes 0x80070005, and 1072 (0x430) becomes 0x80070430.
  const std::uint32_t hr = code == 0 ? 0 : (0x80070000U | (code & 0xFFFFU));
  return format("0x{:08X}", hr);
}

}  // namespace

core::json::Value to_value(const ServiceStatus& s) {
  core::json::Value v = core::json::Value::object();
  // The JSON texts differ from the words of state_text and start_type_text: "start_pending" and
  // "auto" here, "starting" and "automatic" there.
  v["state"] = to_value(s.state);
  v["start_type"] = to_value(s.start_type);
  v["binary"] = s.binary;
  if (s.pid) v["pid"] = *s.pid;
  return v;
}

std::string_view state_text(ServiceState s) { return kStateWords[static_cast<std::size_t>(s)]; }
std::string_view start_type_text(StartType t) { return kStartWords[static_cast<std::size_t>(t)]; }

std::optional<ServiceState> state_from_raw(std::uint32_t raw) {
  // The range check has to precede the cast: 0 would wrap around in the subtraction, and 8 would
  // index past the end of kStateWords.
  if (raw < 1 || raw > 7) return std::nullopt;
  return static_cast<ServiceState>(raw - 1);
}

std::optional<StartType> start_type_from_raw(std::uint32_t raw) {
  switch (raw) {
    case 0:
      return StartType::Boot;
    case 1:
      return StartType::System;
    case kAutoStart:
      return StartType::Automatic;
    case kDemandStart:
      return StartType::Manual;
    case kDisabledStart:
      return StartType::Disabled;
    default:
      return std::nullopt;
  }
}

std::string error_text(std::string_view context, const OsFailure& f) {
  return format("{}: {} (os error {})", context, f.message, f.code);
}

namespace {

// {"kind": "service", "id": "kesp", "hint": ...}, as the service's own not-found errors name what
// is missing.
Failure service_failure(core::api::ErrorCode code, std::string_view state, std::string_view hint) {
  core::json::Value details = core::json::Value::object();
  details["kind"] = "service";
  details["id"] = std::string(kServiceName);
  details["hint"] = std::string(hint);
  return Failure(code, format("the service '{}' is {}", kServiceName, state), std::move(details));
}

}  // namespace

Failure not_installed() {
  return service_failure(core::api::ErrorCode::NotFound, "not installed", "kesp service install");
}

Failure already_installed() {
  return service_failure(core::api::ErrorCode::Conflict, "already installed",
                         "kesp service status");
}

// A value in the result does not yet mean a usable handle: callers test the expected first, then
// the pointer, before they dereference it.
std::expected<std::unique_ptr<ServiceHandle>, Failure> open(ServiceSystem& sys,
                                                            std::uint32_t access) {
  auto manager = sys.open_manager(kManagerConnect);
  if (!manager) {
    return std::unexpected(
        internal(error_text("cannot open the service manager", manager.error())));
  }
  auto service = (*manager)->open_service(kServiceName, access);
  if (!service) {
    // This one code becomes a null handle instead of a failure, so that status can answer "none"
    // while the other operations turn it into not_installed. Access denied, for example, remains a
    // failure.
    if (service.error().code == kErrorServiceDoesNotExist) return nullptr;
    return std::unexpected(internal(error_text("cannot open the service", service.error())));
  }
  // The manager handle closes on this return, while the service handle lives on with the caller.
  return std::move(*service);
}

Outcome wait_for_state(ServiceSystem& sys, ServiceHandle& service, ServiceState target) {
  const auto deadline = sys.now() + kWaitLimit;
  for (;;) {
    auto q = query(service);
    if (!q) return std::unexpected(std::move(q.error()));
    // Tested before the deadline, so a state reached by the last query counts even when that query
    // comes late.
    if (q->state == target) return {};
    // A stopped service with exit code 0 is not taken as failed; it is polled until the deadline.
    // The test is limited to waits for running, since a stop ends in this very state.
    const bool failed = target == ServiceState::Running && q->state == ServiceState::Stopped &&
                        q->raw.win32_exit_code != 0;
    // The comparison is strict: with exact 250 ms pauses, the query at 30.00 s still leads to one
    // more pause, and the query at 30.25 s ends the wait.
    if (failed || sys.now() > deadline) {
      core::json::Value details = core::json::Value::object();
      details["target"] = std::string(state_text(target));
      details["state"] = std::string(state_text(q->state));
      return std::unexpected(Failure(core::api::ErrorCode::Internal,
                                     format("the service did not reach {} (it is {})",
                                            state_text(target), state_text(q->state)),
                                     std::move(details)));
    }
    sys.sleep(kPollInterval);
  }
}

std::expected<bool, Failure> start(ServiceSystem& sys) {
  auto service = open(sys, kServiceStart | kServiceQueryStatus);
  if (!service) return std::unexpected(std::move(service.error()));
  if (!*service) return std::unexpected(not_installed());
  auto q = query(**service);
  if (!q) return std::unexpected(std::move(q.error()));
  if (q->state == ServiceState::Running) return false;
  // A service that is already starting gets no second request, but the call still waits for it and
  // returns true.
  if (q->state != ServiceState::StartPending) {
    if (auto st = (*service)->start(); !st) {
      return std::unexpected(internal(error_text("cannot start the service", st.error())));
    }
  }
  if (auto w = wait_for_state(sys, **service, ServiceState::Running); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return true;
}

std::expected<bool, Failure> stop(ServiceSystem& sys) {
  auto service = open(sys, kServiceStop | kServiceQueryStatus);
  if (!service) return std::unexpected(std::move(service.error()));
  if (!*service) return std::unexpected(not_installed());
  auto q = query(**service);
  if (!q) return std::unexpected(std::move(q.error()));
  if (q->state == ServiceState::Stopped) return false;
  // As in start, a stop already under way is only waited for, and the result is again true.
  if (q->state != ServiceState::StopPending) {
    if (auto st = (*service)->control_stop(); !st) {
      return std::unexpected(internal(error_text("cannot stop the service", st.error())));
    }
  }
  if (auto w = wait_for_state(sys, **service, ServiceState::Stopped); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return true;
}

std::expected<std::optional<ServiceStatus>, Failure> status(ServiceSystem& sys) {
  auto service = open(sys, kServiceQueryConfig | kServiceQueryStatus);
  if (!service) return std::unexpected(std::move(service.error()));
  if (!*service) return std::nullopt;
  auto q = query(**service);
  if (!q) return std::unexpected(std::move(q.error()));
  auto config = (*service)->query_config();
  if (!config) {
    return std::unexpected(
        internal(error_text("cannot read the service configuration", config.error())));
  }
  auto start_type = start_type_from_raw(config->start_type);
  if (!start_type) {
    return std::unexpected(
        internal("cannot read the service configuration: invalid start type value"));
  }
  ServiceStatus out;
  out.state = q->state;
  out.start_type = *start_type;
  out.binary = config->command_line;
  // A pid in the record is passed on for a running service alone; a starting one with pid 42 is
  // reported without it.
  if (q->state == ServiceState::Running) out.pid = q->raw.pid;
  return out;
}

Outcome set_start_type(StartType type, ServiceSystem& sys) {
  std::uint32_t raw = 0;
  // The type is settled before anything is opened, so a refused boot or system type never reaches
  // the service manager.
  switch (type) {
    case StartType::Automatic:
      raw = kAutoStart;
      break;
    case StartType::Manual:
      raw = kDemandStart;
      break;
    case StartType::Disabled:
      raw = kDisabledStart;
      break;
    default:
      return std::unexpected(internal("kesp only sets automatic, manual or disabled"));
  }
  auto service = open(sys, kServiceChangeConfig);
  if (!service) return std::unexpected(std::move(service.error()));
  if (!*service) return std::unexpected(not_installed());
  if (auto st = (*service)->change_start_type(raw); !st) {
    // The HRESULT follows the message in brackets, as in "Access is denied. (0x80070005)"; when
    // the system gave no message it stands alone, without brackets.
    const std::string code = hresult_text(st.error().code);
    return std::unexpected(internal(
        format("cannot change the start type: {}",
               st.error().message.empty() ? code : st.error().message + " (" + code + ")")));
  }
  return {};
}

OsResult<void> register_event_source(ServiceSystem& sys) { return sys.register_event_source(); }

void remove_event_source(ServiceSystem& sys) { sys.remove_event_source(); }

std::string service_command_line(std::string_view program) {
  // The quotes keep a path with blanks, such as one under C:\Program Files, together as the
  // program name.
  return format("\"{}\" {}", program, kStartArgument);
}

}  // namespace kesp::windows::service

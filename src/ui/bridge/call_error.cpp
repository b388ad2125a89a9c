/*
 * Turns failures of the service, the pipe and the bridge itself into one CallError. The connect
 * path adds the pipe name to an opening failure and hands a failed hello to from_kesp_error.
 */
#include "ui/bridge/call_error.hpp"

#include <utility>

#include "core/text/format.hpp"

namespace kesp::ui::bridge {

namespace api = core::api;

CallError CallError::unavailable_error(std::string message) {
  return CallError{std::string(kUnavailableCode), std::move(message), core::json::Value(), true};
}

CallError CallError::internal(std::string message) {
  return CallError{std::string(api::error_code_text(api::ErrorCode::Internal)), std::move(message),
                   core::json::Value(), false};
}

CallError CallError::from_kesp_error(const api::KespError& e) {
  // Tested first, because a transport failure carries an ordinary service code, such as Internal,
  // that would otherwise be passed on.
  if (ipc::is_transport_error(e)) return unavailable_error(e.message);
  return CallError{std::string(api::error_code_text(e.code)), e.message, e.details, false};
}

CallError CallError::from_connect_error(const ConnectFailure& failure) {
  if (const auto* opening = std::get_if<ipc::ConnectError>(&failure)) {
    return unavailable_error(core::text::format("kesp service is not reachable on pipe '{}': {}",
                                                opening->pipe, opening->message));
  }
  // The variant has two alternatives and the first is ruled out above.
  return from_kesp_error(std::get<api::KespError>(failure));
}

}  // namespace kesp::ui::bridge

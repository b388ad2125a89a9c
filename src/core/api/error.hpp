#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/enum_traits.hpp"
#include "core/json/error.hpp"
#include "core/json/value_box.hpp"
#include "core/json/value_fwd.hpp"

namespace kesp::core::api {

enum class ErrorCode : std::uint8_t {
  Protocol,
  InvalidArgument,
  InvalidPattern,
  BroadPatternUnconfirmed,
  NotFound,
  ForeignRule,
  ReadOnly,
  AdminRequired,
  Conflict,
  Disabled,
  Backend,
  Unsupported,
  NotManaged,
  McpOff,
  Internal,
};

std::string_view error_code_text(ErrorCode code);
// The code's name in mixed case ("InvalidArgument"), as logs and diagnostic texts show it.
std::string_view error_code_name(ErrorCode code);
json::Value to_value(ErrorCode code);

// The one error value of the system: a code, a short message and optional structured details
// (null when there are none), boxed so that naming an error does not parse the JSON library.
struct KespError {
  ErrorCode code = ErrorCode::Internal;
  std::string message;
  json::ValueBox details;

  KespError() = default;
  KespError(ErrorCode c, std::string msg) : code(c), message(std::move(msg)) {}
  KespError(ErrorCode c, std::string msg, json::ValueBox d)
      : code(c), message(std::move(msg)), details(std::move(d)) {}

  static KespError invalid_field(std::string_view field, std::string message);
  static KespError not_found(std::string_view kind, std::string_view id);
  static KespError from_json_error(const json::Error& e);
  static KespError from_io_error(std::string_view os_text);

  friend bool operator==(const KespError&, const KespError&) = default;
};

// The end of the service's refusal of a broad pattern, which names the wire field.
inline constexpr std::string_view kConfirmBroadAdvice = "confirm with confirm_broad=true";

// A broad-pattern refusal as a client shows it: the advice names the client's own way to confirm
// (`how`, e.g. "--confirm-broad"). Any other error is given back unchanged.
[[nodiscard]] KespError with_confirm_advice(KespError e, std::string_view how);

}  // namespace kesp::core::api

namespace kesp::core {

template <class T>
using Result = std::expected<T, api::KespError>;
using Status = Result<void>;

inline std::unexpected<api::KespError> err(api::KespError e) {
  return std::unexpected<api::KespError>(std::move(e));
}
inline std::unexpected<api::KespError> err(api::ErrorCode code, std::string message) {
  return std::unexpected<api::KespError>(api::KespError(code, std::move(message)));
}

}  // namespace kesp::core

namespace kesp::core::json {

template <>
struct EnumTraits<api::ErrorCode> {
  static constexpr std::array<std::string_view, 15> names = {
      "E_PROTOCOL",    "E_INVALID_ARGUMENT", "E_INVALID_PATTERN", "E_BROAD_PATTERN_UNCONFIRMED",
      "E_NOT_FOUND",   "E_FOREIGN_RULE",     "E_READ_ONLY",       "E_ADMIN_REQUIRED",
      "E_CONFLICT",    "E_DISABLED",         "E_BACKEND",         "E_UNSUPPORTED",
      "E_NOT_MANAGED", "E_MCP_OFF",          "E_INTERNAL"};
};

}  // namespace kesp::core::json

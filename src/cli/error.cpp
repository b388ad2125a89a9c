/*
 * Turns an error into the code text and exit code the command ends with. A Service error is judged
 * by the code the service sent; the other kinds have fixed answers, because their stored code is
 * just Internal.
 */
#include "cli/error.hpp"

#include "core/json/value.hpp"

namespace kesp::cli {

using core::api::ErrorCode;

CliError CliError::unavailable(std::string message, std::string hint) {
  CliError e(Kind::Unavailable, std::move(message));
  // The "hint" member is what print_error looks up to write its "hint:" line in text mode.
  e.error_.details = core::json::Value::object();
  e.error_.details["hint"] = std::move(hint);
  return e;
}

// Codes without a case end with 1, so a new ErrorCode needs a line here only if scripts must tell
// it apart.
int exit_code_of(ErrorCode code) {
  switch (code) {
    case ErrorCode::InvalidArgument:
    case ErrorCode::InvalidPattern:
    case ErrorCode::BroadPatternUnconfirmed:
      return 2;
    case ErrorCode::AdminRequired:
      return 4;
    default:
      return 1;
  }
}

std::string_view CliError::code_text() const {
  switch (kind_) {
    case Kind::Service:
      return core::api::error_code_text(error_.code);
    case Kind::Usage:
      return "E_INVALID_ARGUMENT";
    case Kind::Unavailable:
      return "E_UNAVAILABLE";
    case Kind::Admin:
      return "E_ADMIN_REQUIRED";
    case Kind::Local:
      return "E_INTERNAL";
  }
  // Reached only if kind_ holds a value outside the enumeration.
  return "E_INTERNAL";
}

int CliError::exit_code() const {
  switch (kind_) {
    case Kind::Service:
      return exit_code_of(error_.code);
    case Kind::Usage:
      return 2;
    case Kind::Unavailable:
      return 3;
    case Kind::Admin:
      return 4;
    case Kind::Local:
      return 1;
  }
  return 1;
}

}  // namespace kesp::cli

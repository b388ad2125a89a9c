#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/api/error.hpp"

namespace kesp::cli {

// The error of a command: the service's own error, or one of kesp's four kinds. The entry prints
// it once and ends with its exit code.
class CliError {
 public:
  enum class Kind : unsigned char { Service, Usage, Unavailable, Admin, Local };

  static CliError service(core::api::KespError e) { return CliError(Kind::Service, std::move(e)); }
  static CliError usage(std::string message) { return CliError(Kind::Usage, std::move(message)); }
  static CliError unavailable(std::string message) {
    return CliError(Kind::Unavailable, std::move(message));
  }
  // With what to do about it: details {"hint": `hint`}.
  static CliError unavailable(std::string message, std::string hint);
  static CliError admin(std::string message) { return CliError(Kind::Admin, std::move(message)); }
  static CliError local(std::string message) { return CliError(Kind::Local, std::move(message)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& message() const { return error_.message; }
  // The service error's details, an unreachable service's hint; null for the other kinds.
  [[nodiscard]] const core::json::Value& details() const { return error_.details; }
  [[nodiscard]] const core::api::KespError& service_error() const { return error_; }

  // E_INVALID_ARGUMENT for Usage, E_UNAVAILABLE, E_ADMIN_REQUIRED, E_INTERNAL for Local, the
  // error's own code for Service.
  [[nodiscard]] std::string_view code_text() const;
  [[nodiscard]] int exit_code() const;

 private:
  CliError(Kind k, core::api::KespError e) : kind_(k), error_(std::move(e)) {}
  CliError(Kind k, std::string m)
      : kind_(k), error_(core::api::ErrorCode::Internal, std::move(m)) {}

  Kind kind_;
  core::api::KespError error_;
};

// The exit code of a service error's code: 2 for a bad argument or pattern, 4 for missing rights,
// 1 for everything else.
[[nodiscard]] int exit_code_of(core::api::ErrorCode code);

template <class T>
using CliResult = std::expected<T, CliError>;
using CliStatus = CliResult<void>;

}  // namespace kesp::cli

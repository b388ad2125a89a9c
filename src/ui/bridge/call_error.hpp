#pragma once

// The error of every desktop service call.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/api/error.hpp"
#include "core/json/value.hpp"
#include "ipc/client/client.hpp"

namespace kesp::ui::bridge {

inline constexpr std::string_view kUnavailableCode = "E_UNAVAILABLE";

// A connect fails in opening the pipe or in its `hello` exchange.
using ConnectFailure = std::variant<ipc::ConnectError, core::api::KespError>;

struct CallError {
  std::string code;  // a service error code, or E_UNAVAILABLE
  std::string message;
  core::json::Value details;  // null when there are none
  bool unavailable = false;   // the service could not be reached or the connection broke

  // The flag takes the name `unavailable`, so its constructor is `unavailable_error`.
  static CallError unavailable_error(std::string message);
  static CallError internal(std::string message);
  // A transport failure is the service being unavailable (details dropped); any other error
  // keeps the service's code, message and details.
  static CallError from_kesp_error(const core::api::KespError& e);
  // An opening failure: "kesp service is not reachable on pipe '{}': {}"; a failed `hello` as
  // from_kesp_error.
  static CallError from_connect_error(const ConnectFailure& failure);

  friend bool operator==(const CallError&, const CallError&) = default;
};

template <class T>
using CallResult = std::expected<T, CallError>;

}  // namespace kesp::ui::bridge

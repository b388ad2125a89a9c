#pragma once

// The author of a change: the connection's client and the request's reason.

#include <optional>
#include <string>
#include <string_view>

#include "core/model/alert.hpp"

namespace kesp::core::engine {

struct Caller {
  model::ClientRef client;
  std::optional<std::string> reason;

  // A change the engine makes by itself, with the fixed text naming its cause.
  static Caller service(std::string_view reason) {
    return Caller{model::ClientRef::service(), std::string(reason)};
  }

  friend bool operator==(const Caller&, const Caller&) = default;
};

}  // namespace kesp::core::engine

#pragma once

// Who is calling: the state of one pipe connection and the author of one request.

#include <cstdint>
#include <optional>

#include "core/api/request_sink.hpp"
#include "core/engine/caller.hpp"
#include "core/model/alert.hpp"

namespace kesp::core::dispatch {

// Travels with every request to the engine thread and back; only `hello` changes it.
struct Session {
  std::optional<model::ClientRef> client;  // set by a successful hello
  std::optional<std::uint32_t> peer_pid;
  // Decided once from the connection itself when it was accepted. Nothing here looks the
  // elevation up again by `peer_pid`: another process may hold that id by the time we ask.
  bool admin = false;

  friend bool operator==(const Session&, const Session&) = default;
};

// The fresh session of an accepted connection.
[[nodiscard]] inline Session session_for(const api::CallerInfo& caller) {
  return Session{std::nullopt, caller.pid, caller.elevated};
}

// What a write operation records as its author.
using CallContext = engine::Caller;

}  // namespace kesp::core::dispatch

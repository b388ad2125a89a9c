#pragma once

// Every method name of the service but `hello`: its class, and the route that reads its params,
// calls its engine operation and writes its reply.

#include <span>
#include <string_view>

#include "core/api/error.hpp"
#include "core/dispatch/session.hpp"
#include "core/engine/engine.hpp"
#include "core/json/value.hpp"

namespace kesp::core::dispatch {

enum class MethodClass : std::uint8_t { Read, Write, WriteElevated, WriteHuman };

using Route = Result<json::Value> (*)(engine::Engine& engine, const json::Value& params,
                                      const CallContext& context);

struct Method {
  std::string_view name;
  MethodClass kind = MethodClass::Read;
  Route route = nullptr;  // null while the engine lacks the operation
};

// All 53 rows, in table order.
[[nodiscard]] std::span<const Method> method_table();
// The row of a name (exact, case-sensitive), or null.
[[nodiscard]] const Method* find_method(std::string_view name);

// Routes one checked request. A name without a row, or whose operation is not there, fails
// with E_PROTOCOL "unknown method '{}'" and the details {"jsonrpc_code": -32601}.
[[nodiscard]] Result<json::Value> route(std::string_view method, engine::Engine& engine,
                                        const json::Value& params, const CallContext& context);

[[nodiscard]] api::KespError unknown_method(std::string_view method);

}  // namespace kesp::core::dispatch

#pragma once

// The answer to one request on the engine thread: the envelope check, the hello rule, the
// caller checks with the audit of refused writes, the caller's reason, then the method table.

#include <string_view>

#include "core/api/envelope.hpp"
#include "core/api/error.hpp"
#include "core/dispatch/access.hpp"
#include "core/dispatch/session.hpp"
#include "core/engine/engine.hpp"
#include "core/json/value.hpp"

namespace kesp::core::dispatch {

// Always a reply: the request's id echoed, a result or an error. Only a successful `hello`
// changes `session`.
[[nodiscard]] api::RpcResponse handle_request(engine::Engine& engine, Session& session,
                                              const api::RpcRequest& request);

// Everything after the envelope check.
[[nodiscard]] Result<json::Value> dispatch(engine::Engine& engine, Session& session,
                                           const api::RpcRequest& request);

// The reason a write carries into the audit log: the params member "reason" when it is a string,
// taken as it is.
[[nodiscard]] std::optional<std::string> request_reason(const json::Value& params);

// Records a refused write as "write.denied"; a failing audit log does not change the refusal.
void audit_write_denied(engine::Engine& engine, const model::ClientRef& client,
                        std::string_view method, api::ErrorCode code);

inline constexpr std::size_t kMaxClientNameChars = 100;

}  // namespace kesp::core::dispatch

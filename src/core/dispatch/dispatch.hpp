#pragma once

// The answer to one request on the engine thread: the envelope check, the hello rule, the
// caller checks with the audit of refused writes, the caller's reason, then the method table.

#include <span>
#include <string_view>

#include "core/api/envelope.hpp"
#include "core/api/error.hpp"
#include "core/api/status_records.hpp"
#include "core/dispatch/access.hpp"
#include "core/dispatch/session.hpp"
#include "core/engine/engine.hpp"
#include "core/json/value.hpp"

namespace kesp::core::dispatch {

// Always a reply: the request's id echoed, a result or an error. Only a successful `hello`
// changes `session`.
[[nodiscard]] api::RpcResponse handle_request(engine::Engine& engine, Session& session,
                                              const api::RpcRequest& request);

// One write request of a group and, once the group is through, its answer.
struct GroupedRequest {
  Session* session = nullptr;
  const api::RpcRequest* request = nullptr;
  api::RpcResponse response;
};

// Answers write requests that queued together with one save: each runs in turn, then the state is
// saved once. When that save fails every change of the group is taken back and each request that
// had succeeded is answered with the save's error.
void handle_write_group(engine::Engine& engine, std::span<GroupedRequest> group);
// The two halves of handle_write_group, for a host whose save runs elsewhere: each request in
// turn inside a group that the caller opened with begin_writes and ends itself; then, with the
// group's outcome, the answers of the requests that had succeeded.
void run_write_group(engine::Engine& engine, std::span<GroupedRequest> group);
void settle_write_group(engine::Engine& engine, std::span<GroupedRequest> group,
                        const Status& saved);

// What `hello` and `status` answer from, published by the engine thread after its changes so
// that both are answered on the connection's own thread, never queued behind the engine.
struct PublishedFacts {
  model::Settings settings;  // only the switches and the rule group are read
  std::string backend;
  api::StatusResult status;
  // The two results as replies carry them, rendered once by render_facts; until then, or when
  // either did not render, the requests go to the engine, which reports the failure.
  bool rendered = false;
  json::Value hello_result;
  json::Value status_result;

  // Whether these facts answer as `other` does (the rendered results follow from the rest).
  [[nodiscard]] bool same_as(const PublishedFacts& other) const {
    return settings == other.settings && backend == other.backend && status == other.status;
  }
};
// `hello` and `status` answered from the facts as handle_request answers them, the envelope
// check and the caller checks included; nothing for any other method.
[[nodiscard]] std::optional<api::RpcResponse> answer_from_facts(const PublishedFacts& facts,
                                                                Session& session,
                                                                const api::RpcRequest& request);
// Whether answer_from_facts answers the method.
[[nodiscard]] bool answered_from_facts(std::string_view method);
// The facts of what the engine shows now, not yet rendered.
[[nodiscard]] PublishedFacts publish_facts(engine::Engine& engine);
void render_facts(PublishedFacts& facts);

// Everything after the envelope check. A write that succeeds is answered only once its change is
// saved; when the save fails the change is taken back and the save's error is the answer.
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

/*
 * Takes a request from its envelope to a reply, and lets several writes share a single save. A
 * request passes the version check, then hello or the session's client, then the caller checks,
 * and after that reaches the method table. A write runs between begin_writes and end_writes, so
 * its answer can depend on the save. hello and status can also be answered from a copied snapshot
 * without the engine, once that snapshot is rendered. The client that hello stores in the session
 * is what later requests on it are judged by.
 */
#include "core/dispatch/dispatch.hpp"

#include <string>
#include <utility>

#include "core/api/hello.hpp"
#include "core/api/params.hpp"
#include "core/api/rule_results.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/dispatch/method_table.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::dispatch {

namespace {

using api::ErrorCode;
using api::KespError;
using engine::Engine;

// Used for the live answer and for the rendered snapshot alike, so the two cannot differ in which
// settings they report.
api::HelloResult hello_result(const model::Settings& settings, std::string_view backend) {
  api::HelloResult result;
  result.enabled = settings.enabled;
  result.mcp_enabled = settings.mcp_enabled;
  result.mcp_write_enabled = settings.mcp_write_enabled;
  result.rule_group = settings.rule_group;
  result.backend = std::string(backend);
  return result;
}

// The settings hello reads, and the backend's name; `ready` is the result already rendered.
Result<json::Value> hello(const model::Settings& settings, std::string_view backend,
                          Session& session, const json::Value& params,
                          const json::Value* ready = nullptr) {
  auto read = api::read_params<api::HelloParams>(params);
  if (!read) return err(std::move(read.error()));
  const api::HelloParams& p = *read;
  // Checked before the client kind, so a client with another protocol version hears about the
  // version even when MCP access is off.
  if (p.protocol_version != api::kProtocolVersion)
    return err(ErrorCode::Protocol,
               text::format("protocol version {} not supported (server speaks {})",
                            p.protocol_version, api::kProtocolVersion));
  if (p.client_kind == model::ClientKind::Mcp && !settings.mcp_enabled)
    return err(mcp_access_refused());
  if (p.client_kind == model::ClientKind::Service)
    return err(KespError::invalid_field("client_kind", "client_kind 'service' is reserved"));

  // A prepared result is copied, because the snapshot it belongs to serves further requests.
  // Otherwise the result is rendered now, and a failure returns before the session is touched.
  Result<json::Value> value =
      ready != nullptr ? *ready : api::to_result_value(hello_result(settings, backend));
  if (!value) return value;
  // Changed only once nothing can fail any more, so a refused hello leaves the session alone.
  session.client = model::ClientRef{
      p.client_kind, std::string(text::truncate_chars(p.client_name, kMaxClientNameChars)),
      session.peer_pid};
  return value;
}

Result<json::Value> hello(Engine& engine, Session& session, const json::Value& params) {
  return hello(engine.state.settings, engine.deps.backend->name(), session, params);
}

// Fills either result or error, never both; the settling of a write group relies on error telling
// which requests failed.
api::RpcResponse respond(const api::RpcRequest& request, Result<json::Value> outcome) {
  api::RpcResponse response;
  response.id = request.id;
  if (outcome) {
    response.result = std::move(*outcome);
  } else {
    response.error = api::RpcErrorObject::from_error(outcome.error());
  }
  return response;
}

// Refuses with the protocol's own invalid-request code instead of a KespError, and still echoes
// the id so the client can match the reply.
std::optional<api::RpcResponse> envelope_refusal(const api::RpcRequest& request) {
  if (request.jsonrpc == "2.0") return std::nullopt;
  api::RpcResponse response;
  response.id = request.id;
  response.error = api::RpcErrorObject{api::kInvalidRequestCode, "jsonrpc must be \"2.0\"", {}};
  return response;
}

}  // namespace

// A missing or unusable reason is not an error: {"reason":5} or params given as an array simply
// yield none, and the call goes on.
std::optional<std::string> request_reason(const json::Value& params) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find("reason");
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get_ref<const std::string&>();
}

void audit_write_denied(Engine& engine, const model::ClientRef& client, std::string_view method,
                        ErrorCode code) {
  json::Value details = json::Value::object();
  details["method"] = std::string(method);
  details["code"] = std::string(api::error_code_text(code));
  // No reason: the caller's own words are not kept for a change that did not happen.
  engine.audit_regardless(CallContext{client, std::nullopt}, "write.denied",
                          model::ObjectRef::system(), std::move(details));
}

Result<json::Value> dispatch(Engine& engine, Session& session, const api::RpcRequest& request) {
  const std::string& method = request.method;
  // Handled ahead of the client check, since this is the call that sets the client. A later
  // successful hello on the same session replaces it.
  if (method == "hello") return hello(engine, session, request.params);
  if (!session.client) return err(ErrorCode::Protocol, "send 'hello' first");

  const model::ClientRef& client = *session.client;
  const model::Settings& settings = engine.state.settings;
  const bool write = is_write_method(method);
  if (client.kind == model::ClientKind::Mcp && !settings.mcp_enabled) {
    // A refused read is answered without an entry; the audit log records refused writes.
    if (write) audit_write_denied(engine, client, method, ErrorCode::McpOff);
    return err(mcp_access_refused());
  }
  const CallContext context{client, request_reason(request.params)};
  // Reads skip the write checks and open no write group, so they cause no save here.
  if (!write) return route(method, engine, request.params, context);
  if (auto refusal = check_write(method, client, session.admin, settings)) {
    audit_write_denied(engine, client, method, refusal->code);
    return err(std::move(*refusal));
  }
  // Opened after the checks, so a refused write never starts a group. From here on end_writes must
  // be reached, also when route returns an error, or the group would stay open.
  engine.begin_writes();
  auto outcome = route(method, engine, request.params, context);
  auto saved = engine.end_writes();
  if (outcome && !saved) return err(std::move(saved.error()));
  // Work that followed the save and failed: the change is saved, the caller hears of the rest.
  // Inside an outer group nothing has run yet; the group answers for it.
  for (auto& [tag, late] : engine.take_late_errors())
    if (outcome) outcome = err(std::move(late));
  // One error at most is reported: the one from route, else the save's, else the first late one.
  // Later late errors are dropped because outcome already holds an error by then.
  return outcome;
}

api::RpcResponse handle_request(Engine& engine, Session& session, const api::RpcRequest& request) {
  if (auto refused = envelope_refusal(request)) return std::move(*refused);
  return respond(request, dispatch(engine, session, request));
}

bool answered_from_facts(std::string_view method) {
  return method == "hello" || method == "status";
}

std::optional<api::RpcResponse> answer_from_facts(const PublishedFacts& facts, Session& session,
                                                  const api::RpcRequest& request) {
  // Nothing is returned until both results are rendered, which tells the host to pass the request
  // to the engine instead.
  if (!facts.rendered || !answered_from_facts(request.method)) return std::nullopt;
  if (auto refused = envelope_refusal(request)) return refused;
  if (request.method == "hello")
    return respond(request, hello(facts.settings, facts.backend, session, request.params,
                                  &facts.hello_result));
  // As dispatch checks a read: introduced first, and MCP turned off refuses every method.
  if (!session.client) return respond(request, err(ErrorCode::Protocol, "send 'hello' first"));
  if (session.client->kind == model::ClientKind::Mcp && !facts.settings.mcp_enabled)
    return respond(request, err(mcp_access_refused()));
  return respond(request, facts.status_result);
}

// Needs the engine, so it just copies what the answers depend on. Rendering is a separate step
// that works on the copy and does not touch the engine.
PublishedFacts publish_facts(Engine& engine) {
  PublishedFacts facts;
  facts.settings = engine.state.settings;
  facts.backend = std::string(engine.deps.backend->name());
  facts.status = engine.status();
  return facts;
}

void render_facts(PublishedFacts& facts) {
  auto hello_value = api::to_result_value(hello_result(facts.settings, facts.backend));
  auto status_value = api::to_result_value(facts.status);
  // Both results must render or neither is used, so a half-filled snapshot never answers a
  // request.
  facts.rendered = hello_value && status_value;
  if (!facts.rendered) return;
  facts.hello_result = std::move(*hello_value);
  facts.status_result = std::move(*status_value);
}

void run_write_group(Engine& engine, std::span<GroupedRequest> group) {
  for (std::size_t i = 0; i < group.size(); ++i) {
    // Tags the work that follows with the request's index, so an error that turns up after the
    // save can be matched to its reply. The request's own begin_writes and end_writes then nest
    // inside the group opened by the caller.
    engine.tag_request(i);
    group[i].response = handle_request(engine, *group[i].session, *group[i].request);
  }
}

void settle_write_group(Engine& engine, std::span<GroupedRequest> group, const Status& saved) {
  // Taken before looking at the save's outcome, so the errors are also cleared when the save
  // failed and cannot show up in the answers of a later group.
  auto late = engine.take_late_errors();
  if (saved) {
    for (auto& [i, error] : late) {
      // The index is checked before it is used on the span. A request that already failed keeps
      // its first error, as in dispatch.
      if (i >= group.size() || group[i].response.error) continue;
      group[i].response.result.reset();
      group[i].response.error = api::RpcErrorObject::from_error(error);
    }
    return;
  }
  // With three requests of which the second had failed, the first and third now get the save's
  // error and the second keeps its own. The result is reset so that a reply does not carry both.
  for (auto& item : group) {
    if (item.response.error) continue;
    item.response.result.reset();
    item.response.error = api::RpcErrorObject::from_error(saved.error());
  }
}

// The outer group delays saving to its end_writes, which is why replies written by run_write_group
// are provisional until settle_write_group has seen the outcome. None may be sent before that.
void handle_write_group(Engine& engine, std::span<GroupedRequest> group) {
  engine.begin_writes();
  run_write_group(engine, group);
  const auto saved = engine.end_writes();
  settle_write_group(engine, group, saved);
}

}  // namespace kesp::core::dispatch

/*
 * Builds an engine on in-memory ports and sends it requests written as JSON text. `start` wraps
 * the harness's firewall and store in faulty versions and must succeed before anything else is
 * used. `call` parses the text, passes the request to the dispatcher with the one session, and
 * returns the response, so a hello affects the calls after it. Tests keep shared handles to the
 * fault switches and the firewall contents, which stay usable after the engine has taken the
 * ports.
 */
#pragma once

// Test support: an engine over in-memory ports and one connection's session, driven by
// requests given as JSON text. The firewall and the state store fail when a test asks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/audit/audit_log.hpp"
#include "core/backend/testing/faulty_firewall.hpp"
#include "core/dispatch/dispatch.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/store/testing/faulty_store.hpp"

namespace kesp::core::dispatch::testing {

struct DispatchFixture {
  engine::testing::EngineHarness harness;
  // Shared with the wrapper inside the engine, so faults can be switched on and off while it runs.
  std::shared_ptr<backend::testing::FaultPlan> plan =
      std::make_shared<backend::testing::FaultPlan>();
  std::shared_ptr<store::testing::StoreFaults> saves =
      std::make_shared<store::testing::StoreFaults>();
  std::shared_ptr<memory::MemoryFirewallState> firewall;
  std::optional<engine::Engine> engine;
  Session session;

  // False when the engine did not start.
  bool start() {
    engine::EngineDeps deps = harness.deps();
    // Must come before the backend is moved into the wrapper below. The cast relies on the harness
    // supplying a MemoryFirewall.
    firewall = static_cast<memory::MemoryFirewall*>(deps.backend.get())->state();
    deps.backend =
        std::make_unique<backend::testing::FaultyFirewall>(std::move(deps.backend), plan);
    deps.store = std::make_unique<store::testing::FaultyStore>(std::move(deps.store), saves);
    auto started = engine::Engine::start("kesp", std::move(deps));
    if (!started) return false;
    engine.emplace(std::move(*started));
    return true;
  }

  // Direct access to the live settings: valid only after a successful `start`, and a change made
  // here is not saved.
  model::Settings& settings() { return engine->state.settings; }

  // One request; `params_json` empty leaves `params` out (null).
  static api::RpcRequest request(std::string_view method, std::string_view params_json = {},
                                 json::Value id = json::Value(1), std::string jsonrpc = "2.0") {
    api::RpcRequest r;
    r.jsonrpc = std::move(jsonrpc);
    r.id = std::move(id);
    r.method = std::string(method);
    if (!params_json.empty()) {
      auto v = json::parse(params_json);
      // Text that does not parse becomes null params without a word, so a typo in a test looks
      // like a request with no params.
      r.params = v ? std::move(*v) : json::Value();
    }
    return r;
  }

  api::RpcResponse call(std::string_view method, std::string_view params_json = {},
                        json::Value id = json::Value(1), std::string jsonrpc = "2.0") {
    return handle_request(*engine, session,
                          request(method, params_json, std::move(id), std::move(jsonrpc)));
  }

  api::RpcResponse hello(model::ClientKind kind, std::string_view name = "tester") {
    std::string params = R"({"protocol_version":1,"client_kind":")";
    params += json::enum_text(kind);
    params += R"(","client_name":)";
    // Quotes and escapes the name, so any text can be used.
    json::append_quoted(params, name);
    params += "}";
    return call("hello", params);
  }

  // Newest first.
  std::vector<audit::AuditEntry> audit_entries() {
    audit::AuditQuery q;
    // Tests compare entry counts, which holds only while a log stays within this limit.
    q.limit = 10000;
    auto entries = harness.audit_log.query(q);
    // A failed query looks the same as an empty log.
    return entries ? std::move(*entries) : std::vector<audit::AuditEntry>{};
  }
};

// The error's `data.code` text ("" when there is no error or no data).
inline std::string error_code_of(const api::RpcResponse& r) {
  // Each step is checked before the next, so this can be called on a successful response too.
  if (!r.error || !r.error->data || !r.error->data->is_object()) return {};
  const auto it = r.error->data->find("code");
  return it != r.error->data->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns null when there is no error, no data object or no `details`.
inline json::Value error_details_of(const api::RpcResponse& r) {
  if (!r.error || !r.error->data || !r.error->data->is_object()) return {};
  const auto it = r.error->data->find("details");
  return it != r.error->data->end() ? *it : json::Value();
}

}  // namespace kesp::core::dispatch::testing

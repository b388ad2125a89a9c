// The routes of the network monitor and blocked connections.

#include <utility>

#include "core/api/blocked_records.hpp"
#include "core/api/guard_results.hpp"
#include "core/api/hash_records.hpp"
#include "core/api/list_records.hpp"
#include "core/api/method_params.hpp"
#include "core/api/monitor_records.hpp"
#include "core/api/notification_results.hpp"
#include "core/api/params.hpp"
#include "core/api/profile_view.hpp"
#include "core/api/replies.hpp"
#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/api/status_records.hpp"
#include "core/audit/audit_log.hpp"
#include "core/dispatch/method_routes.hpp"

namespace kesp::core::dispatch {

namespace {

using engine::Engine;
using route_parts::plain;
using route_parts::with;

// ---- network monitor

Result<api::TrafficStats> traffic_stats(Engine& e, const api::TrafficStatsParams& p,
                                        const CallContext&) {
  // The record goes on whole and the context is dropped. The other four queries in this file
  // follow the same pattern, so what a filter means and how much is returned is settled in the
  // engine.
  return e.traffic_stats(p);
}

Result<api::TrafficLive> traffic_live(Engine& e, const api::TrafficLiveParams& p,
                                      const CallContext&) {
  return e.traffic_live(p);
}

Result<api::ConnectionsListResult> connections_list(Engine& e, const api::ConnectionsListParams& p,
                                                    const CallContext&) {
  return e.connections_list(p);
}

Result<api::QueuedResult> monitor_clear(Engine& e, const CallContext& c) {
  // The status has to be looked at before a reply is built, since otherwise a failed clear would
  // be answered like a finished one.
  if (auto st = e.clear_monitor(c); !st) return err(std::move(st.error()));
  // The same record as in the dev_ operations below, but with its flag false where they set true.
  // Both are constants chosen here and not values from the engine.
  return api::QueuedResult{false};
}

// Replies with model::Settings like the settings operations in method_routes_status.cpp, so a
// client can handle the reply of this switch in the same way as theirs.
Result<model::Settings> settings_set_monitor(Engine& e, const api::SetFlagParams& p,
                                             const CallContext& c) {
  return e.set_monitor(p.enabled, c);
}

Result<api::QueuedResult> dev_traffic(Engine& e, const api::DevTrafficParams& p,
                                      const CallContext&) {
  if (auto st = e.dev_traffic(p); !st) return err(std::move(st.error()));
  // Reached only when the engine call returned without an error. The flag reports nothing beyond
  // that.
  return api::QueuedResult{true};
}

// ---- blocked connections

Result<api::BlockedListResult> blocked_list(Engine& e, const api::BlockedListParams& p,
                                            const CallContext&) {
  return e.blocked_list(p);
}

Result<api::BlockedStats> blocked_stats(Engine& e, const api::BlockedStatsParams& p,
                                        const CallContext&) {
  return e.blocked_stats(p);
}

// Takes the record by value, unlike its neighbours, because the event is moved out of it. The
// adapter passes an rvalue, so the parameter is built by move.
Result<api::QueuedResult> dev_inject_blocked(Engine& e, api::InjectBlockedParams p,
                                             const CallContext&) {
  // Moving works only because p belongs to this function. Through a const reference the same
  // std::move would compile and quietly copy the event.
  if (auto st = e.dev_inject_blocked(std::move(p.event)); !st) return err(std::move(st.error()));
  return api::QueuedResult{true};
}

}  // namespace

namespace routes {

Result<json::Value> settings_set_monitor(Engine& engine, const json::Value& params,
                                         const CallContext& context) {
  return with<api::SetFlagParams, &dispatch::settings_set_monitor>(engine, params, context);
}

Result<json::Value> blocked_list(Engine& engine, const json::Value& params,
                                 const CallContext& context) {
  // blocked_list and blocked_stats name separate records, so a field can be added to one without
  // appearing in the other.
  return with<api::BlockedListParams, &dispatch::blocked_list>(engine, params, context);
}

Result<json::Value> blocked_stats(Engine& engine, const json::Value& params,
                                  const CallContext& context) {
  return with<api::BlockedStatsParams, &dispatch::blocked_stats>(engine, params, context);
}

Result<json::Value> traffic_live(Engine& engine, const json::Value& params,
                                 const CallContext& context) {
  return with<api::TrafficLiveParams, &dispatch::traffic_live>(engine, params, context);
}

Result<json::Value> traffic_stats(Engine& engine, const json::Value& params,
                                  const CallContext& context) {
  return with<api::TrafficStatsParams, &dispatch::traffic_stats>(engine, params, context);
}

Result<json::Value> connections_list(Engine& engine, const json::Value& params,
                                     const CallContext& context) {
  return with<api::ConnectionsListParams, &dispatch::connections_list>(engine, params, context);
}

Result<json::Value> monitor_clear(Engine& engine, const json::Value& params,
                                  const CallContext& context) {
  // The only route in this file built on plain. A field meant to limit the clear to some part of
  // the data would go unnoticed, because params are not read.
  return plain<&dispatch::monitor_clear>(engine, params, context);
}

Result<json::Value> dev_inject_blocked(Engine& engine, const json::Value& params,
                                       const CallContext& context) {
  // The event takes two steps: with moves the record it has read into the operation, and the
  // operation moves the event out of that record into the engine call.
  return with<api::InjectBlockedParams, &dispatch::dev_inject_blocked>(engine, params, context);
}

Result<json::Value> dev_traffic(Engine& engine, const json::Value& params,
                                const CallContext& context) {
  return with<api::DevTrafficParams, &dispatch::dev_traffic>(engine, params, context);
}

}  // namespace routes

}  // namespace kesp::core::dispatch

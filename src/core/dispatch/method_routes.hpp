/*
 * Gives the engine's typed operations one uniform shape: engine, JSON params and call context go
 * in, a JSON value or an error comes out. Each function in routes is a thin wrapper that names an
 * operation as a template argument of with or plain. with reads the params into a record first,
 * plain skips that step, and both run the operation on the engine and send its outcome through
 * reply. An error from reading or from the operation leaves as the error of the Result and is not
 * turned into JSON here. No state is kept at this level; operations act on the engine passed by
 * reference.
 */
#pragma once

// The method table's routes, one function per method, defined by area in method_routes_*.cpp so
// that no one unit instantiates every record's reader and writer.

#include <utility>

#include "core/api/params.hpp"
#include "core/api/rule_results.hpp"
#include "core/dispatch/method_table.hpp"

namespace kesp::core::dispatch {

namespace route_parts {

// The last step of both adapters. T is deduced from what the operation returns, so a new reply
// record needs no change here as long as api::to_result_value accepts it. The outcome is taken by
// value because callers pass the temporary of the call they just made, which lets the error be
// moved out.
template <class T>
Result<json::Value> reply(Result<T> outcome) {
  // This test has to come before the dereference below, since a failed Result holds no value to
  // convert.
  if (!outcome) return err(std::move(outcome.error()));
  // The name is qualified, so argument-dependent lookup does not apply. A plain overload declared
  // only after this template would not be considered, which makes the includes above matter.
  return api::to_result_value(*outcome);
}

// A route whose params are record P, handed to Op(engine, P, context) -> Result<reply record>.
template <class P, auto Op>
Result<json::Value> with(engine::Engine& engine, const json::Value& params,
                         const CallContext& context) {
  // P has to be spelled out by the route, because nothing in a json::Value lets the compiler
  // deduce it.
  auto read = api::read_params<P>(params);
  // A params error ends the call before Op runs, so the engine has not been touched when a request
  // is refused here.
  if (!read) return err(std::move(read.error()));
  // The record is not used again, so it is moved. An operation that takes const P& just binds to
  // it, while one that takes P by value, such as rules_create, receives it by move and can move
  // its fields on. Op is a compile-time constant, so an operation whose signature does not fit is
  // a build error and not a run-time one.
  return reply(Op(engine, std::move(*read), context));
}

// A route without a params record: Op(engine, context) -> Result<reply record>.
template <auto Op>
Result<json::Value> plain(engine::Engine& engine, const json::Value&, const CallContext& context) {
  // The params argument is unnamed and unread. Params sent to such a route are neither checked nor
  // refused, and an object with stray fields gets the same treatment as an empty one.
  return reply(Op(engine, context));
}

}  // namespace route_parts

namespace routes {

// status, settings, alerts, audit and notifications (method_routes_status.cpp)
Result<json::Value> status(engine::Engine& engine, const json::Value& params,
                           const CallContext& context);
Result<json::Value> notifications_list(engine::Engine& engine, const json::Value& params,
                                       const CallContext& context);
Result<json::Value> notifications_decide(engine::Engine& engine, const json::Value& params,
                                         const CallContext& context);
Result<json::Value> notifications_set_exceptions(engine::Engine& engine, const json::Value& params,
                                                 const CallContext& context);
Result<json::Value> settings_get(engine::Engine& engine, const json::Value& params,
                                 const CallContext& context);
// This route, the two mcp switches, service_set_enabled and settings_set_monitor read the same
// api::SetFlagParams, so a change to that record alters the params of five methods.
Result<json::Value> settings_set_notifications(engine::Engine& engine, const json::Value& params,
                                               const CallContext& context);
Result<json::Value> settings_set_learning(engine::Engine& engine, const json::Value& params,
                                          const CallContext& context);
Result<json::Value> settings_set_mcp_enabled(engine::Engine& engine, const json::Value& params,
                                             const CallContext& context);
Result<json::Value> settings_set_mcp_write(engine::Engine& engine, const json::Value& params,
                                           const CallContext& context);
// Answers with api::EnabledResult, whereas the settings_set_ routes answer with a model::Settings
// record.
Result<json::Value> service_set_enabled(engine::Engine& engine, const json::Value& params,
                                        const CallContext& context);
Result<json::Value> alerts_list(engine::Engine& engine, const json::Value& params,
                                const CallContext& context);
Result<json::Value> alerts_ack(engine::Engine& engine, const json::Value& params,
                               const CallContext& context);
Result<json::Value> audit_list(engine::Engine& engine, const json::Value& params,
                               const CallContext& context);

// rules, wildcards, profiles and the rule guard (method_routes_rules.cpp)
Result<json::Value> rules_list(engine::Engine& engine, const json::Value& params,
                               const CallContext& context);
Result<json::Value> rules_get(engine::Engine& engine, const json::Value& params,
                              const CallContext& context);
Result<json::Value> rules_create(engine::Engine& engine, const json::Value& params,
                                 const CallContext& context);
Result<json::Value> rules_update(engine::Engine& engine, const json::Value& params,
                                 const CallContext& context);
Result<json::Value> rules_delete(engine::Engine& engine, const json::Value& params,
                                 const CallContext& context);
Result<json::Value> rules_orphans(engine::Engine& engine, const json::Value& params,
                                  const CallContext& context);
Result<json::Value> rules_cleanup_orphans(engine::Engine& engine, const json::Value& params,
                                          const CallContext& context);
Result<json::Value> wildcards_list(engine::Engine& engine, const json::Value& params,
                                   const CallContext& context);
Result<json::Value> wildcards_get(engine::Engine& engine, const json::Value& params,
                                  const CallContext& context);
Result<json::Value> wildcards_create(engine::Engine& engine, const json::Value& params,
                                     const CallContext& context);
Result<json::Value> wildcards_update(engine::Engine& engine, const json::Value& params,
                                     const CallContext& context);
Result<json::Value> wildcards_delete(engine::Engine& engine, const json::Value& params,
                                     const CallContext& context);
Result<json::Value> wildcards_preview(engine::Engine& engine, const json::Value& params,
                                      const CallContext& context);
Result<json::Value> profile_get(engine::Engine& engine, const json::Value& params,
                                const CallContext& context);
Result<json::Value> profile_set(engine::Engine& engine, const json::Value& params,
                                const CallContext& context);
Result<json::Value> profile_release(engine::Engine& engine, const json::Value& params,
                                    const CallContext& context);
Result<json::Value> guard_list(engine::Engine& engine, const json::Value& params,
                               const CallContext& context);
Result<json::Value> guard_set(engine::Engine& engine, const json::Value& params,
                              const CallContext& context);
Result<json::Value> guard_decide(engine::Engine& engine, const json::Value& params,
                                 const CallContext& context);
// Like the other two dev_ routes, this one does not pass the call context to the engine, and a
// success is answered with a QueuedResult holding true.
Result<json::Value> dev_foreign_rule(engine::Engine& engine, const json::Value& params,
                                     const CallContext& context);

// the network monitor and blocked connections (method_routes_monitor.cpp)
Result<json::Value> settings_set_monitor(engine::Engine& engine, const json::Value& params,
                                         const CallContext& context);
// The queries from here to connections_list each read a params record, so even a request without
// any filter has to get through read_params first.
Result<json::Value> blocked_list(engine::Engine& engine, const json::Value& params,
                                 const CallContext& context);
Result<json::Value> blocked_stats(engine::Engine& engine, const json::Value& params,
                                  const CallContext& context);
Result<json::Value> traffic_live(engine::Engine& engine, const json::Value& params,
                                 const CallContext& context);
Result<json::Value> traffic_stats(engine::Engine& engine, const json::Value& params,
                                  const CallContext& context);
Result<json::Value> connections_list(engine::Engine& engine, const json::Value& params,
                                     const CallContext& context);
Result<json::Value> monitor_clear(engine::Engine& engine, const json::Value& params,
                                  const CallContext& context);
Result<json::Value> dev_inject_blocked(engine::Engine& engine, const json::Value& params,
                                       const CallContext& context);
Result<json::Value> dev_traffic(engine::Engine& engine, const json::Value& params,
                                const CallContext& context);

// filter lists and hash lists (method_routes_lists.cpp)
Result<json::Value> lists_list(engine::Engine& engine, const json::Value& params,
                               const CallContext& context);
Result<json::Value> lists_add(engine::Engine& engine, const json::Value& params,
                              const CallContext& context);
Result<json::Value> lists_remove(engine::Engine& engine, const json::Value& params,
                                 const CallContext& context);
Result<json::Value> lists_set_enabled(engine::Engine& engine, const json::Value& params,
                                      const CallContext& context);
Result<json::Value> lists_configure(engine::Engine& engine, const json::Value& params,
                                    const CallContext& context);
Result<json::Value> lists_update(engine::Engine& engine, const json::Value& params,
                                 const CallContext& context);
Result<json::Value> lists_check(engine::Engine& engine, const json::Value& params,
                                const CallContext& context);
Result<json::Value> lists_set_exceptions(engine::Engine& engine, const json::Value& params,
                                         const CallContext& context);
Result<json::Value> hashes_list(engine::Engine& engine, const json::Value& params,
                                const CallContext& context);
Result<json::Value> hashes_allow(engine::Engine& engine, const json::Value& params,
                                 const CallContext& context);
Result<json::Value> hashes_disallow(engine::Engine& engine, const json::Value& params,
                                    const CallContext& context);

}  // namespace routes

}  // namespace kesp::core::dispatch

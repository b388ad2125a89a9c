// The routes of status, settings, alerts, audit and notifications.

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

// ---- operations the dispatcher answers itself

Result<model::Settings> settings_get(Engine& engine, const CallContext&) {
  // Reads the field straight from the engine's state and not through an engine method, so this
  // operation has no error path of its own. A change to where the engine keeps its settings has to
  // be followed here.
  return engine.state.settings;
}

// audit::AuditQuery serves both as the params record and as the engine's query type. Changing how
// it is read from JSON therefore changes what clients of this method can send.
Result<api::ItemsResult<audit::AuditEntry>> audit_list(Engine& engine,
                                                       const audit::AuditQuery& query,
                                                       const CallContext&) {
  auto entries = engine.query_audit(query);
  if (!entries) return err(std::move(entries.error()));
  // entries is a local that is not used again, so its contents are moved into the wrapper and not
  // copied. An empty list from the engine gives a successful reply without items.
  return api::ItemsResult<audit::AuditEntry>{std::move(*entries)};
}

// ---- status, alerts and the service switches

Result<api::StatusResult> status(Engine& e, const CallContext&) { return e.status(); }

Result<model::Settings> settings_set_notifications(Engine& e, const api::SetFlagParams& p,
                                                   const CallContext& c) {
  return e.set_notifications(p.enabled, c);
}

// This switch and set_mcp_write are separate calls. Neither operation looks at the other flag, so
// any link between the two has to come from the engine.
Result<model::Settings> settings_set_mcp_enabled(Engine& e, const api::SetFlagParams& p,
                                                 const CallContext& c) {
  return e.set_mcp_enabled(p.enabled, c);
}

Result<model::Settings> settings_set_mcp_write(Engine& e, const api::SetFlagParams& p,
                                               const CallContext& c) {
  return e.set_mcp_write(p.enabled, c);
}

Result<api::EnabledResult> service_set_enabled(Engine& e, const api::SetFlagParams& p,
                                               const CallContext& c) {
  auto enabled = e.set_service_enabled(p.enabled, c);
  if (!enabled) return err(std::move(enabled.error()));
  // Reports the value the engine returned and not p.enabled. Should the two differ, the client
  // sees the engine's value.
  return api::EnabledResult{*enabled};
}

Result<api::ItemsResult<model::Alert>> alerts_list(Engine& e, const api::AlertsListParams& p,
                                                   const CallContext&) {
  // Only the state field is taken from the record, so another field added to api::AlertsListParams
  // has no effect until it is passed on here.
  return e.list_alerts(p.state);
}

Result<api::AckResult> alerts_ack(Engine& e, const api::AlertsAckParams& p, const CallContext& c) {
  auto acknowledged = e.ack_alerts(p, c);
  if (!acknowledged) return err(std::move(acknowledged.error()));
  // The engine's value goes into the reply as it is. No value is treated as a failure at this
  // point; only an error from ack_alerts is.
  return api::AckResult{*acknowledged};
}

// ---- notifications and learning

Result<api::NotificationsListResult> notifications_list(Engine& e, const CallContext&) {
  return e.list_notifications();
}

Result<api::DecideResult> notifications_decide(Engine& e, const api::DecideParams& p,
                                               const CallContext& c) {
  // Passes the whole decision record with the context and answers with api::DecideResult, where
  // the neighbouring operation that sets exceptions answers with the settings.
  return e.decide_notification(p, c);
}

// The exceptions given here go to set_notify_exceptions and the reply is model::Settings.
// lists_set_exceptions is a separate call with its own params and result records.
Result<model::Settings> notifications_set_exceptions(Engine& e, const api::ExceptionsParams& p,
                                                     const CallContext& c) {
  return e.set_notify_exceptions(p.exceptions, c);
}

Result<model::Settings> settings_set_learning(Engine& e, const api::LearningParams& p,
                                              const CallContext& c) {
  // The record is passed whole, not as a single flag as in the other settings switches of this
  // file.
  return e.set_learning(p, c);
}

}  // namespace

namespace routes {

Result<json::Value> status(Engine& engine, const json::Value& params, const CallContext& context) {
  // Anything the client sends as params is ignored, so a status request cannot fail on malformed
  // params at this level.
  return plain<&dispatch::status>(engine, params, context);
}

Result<json::Value> notifications_list(Engine& engine, const json::Value& params,
                                       const CallContext& context) {
  return plain<&dispatch::notifications_list>(engine, params, context);
}

Result<json::Value> notifications_decide(Engine& engine, const json::Value& params,
                                         const CallContext& context) {
  return with<api::DecideParams, &dispatch::notifications_decide>(engine, params, context);
}

Result<json::Value> notifications_set_exceptions(Engine& engine, const json::Value& params,
                                                 const CallContext& context) {
  return with<api::ExceptionsParams, &dispatch::notifications_set_exceptions>(engine, params,
                                                                              context);
}

Result<json::Value> settings_get(Engine& engine, const json::Value& params,
                                 const CallContext& context) {
  return plain<&dispatch::settings_get>(engine, params, context);
}

Result<json::Value> settings_set_notifications(Engine& engine, const json::Value& params,
                                               const CallContext& context) {
  // Four routes in this file read api::SetFlagParams, and only the operation named here tells them
  // apart. Naming the wrong one would still compile, because the parameters match, and the request
  // would then set a different switch.
  return with<api::SetFlagParams, &dispatch::settings_set_notifications>(engine, params, context);
}

Result<json::Value> settings_set_learning(Engine& engine, const json::Value& params,
                                          const CallContext& context) {
  return with<api::LearningParams, &dispatch::settings_set_learning>(engine, params, context);
}

Result<json::Value> settings_set_mcp_enabled(Engine& engine, const json::Value& params,
                                             const CallContext& context) {
  return with<api::SetFlagParams, &dispatch::settings_set_mcp_enabled>(engine, params, context);
}

Result<json::Value> settings_set_mcp_write(Engine& engine, const json::Value& params,
                                           const CallContext& context) {
  return with<api::SetFlagParams, &dispatch::settings_set_mcp_write>(engine, params, context);
}

Result<json::Value> service_set_enabled(Engine& engine, const json::Value& params,
                                        const CallContext& context) {
  // Shares its params with the settings switches but not its reply, so a client cannot read a
  // settings record from this answer.
  return with<api::SetFlagParams, &dispatch::service_set_enabled>(engine, params, context);
}

Result<json::Value> alerts_list(Engine& engine, const json::Value& params,
                                const CallContext& context) {
  return with<api::AlertsListParams, &dispatch::alerts_list>(engine, params, context);
}

Result<json::Value> alerts_ack(Engine& engine, const json::Value& params,
                               const CallContext& context) {
  return with<api::AlertsAckParams, &dispatch::alerts_ack>(engine, params, context);
}

Result<json::Value> audit_list(Engine& engine, const json::Value& params,
                               const CallContext& context) {
  // The record comes from the audit namespace and not from api. with accepts either, as it only
  // needs a type that api::read_params can read.
  return with<audit::AuditQuery, &dispatch::audit_list>(engine, params, context);
}

}  // namespace routes

}  // namespace kesp::core::dispatch

#include "core/dispatch/method_table.hpp"

#include <array>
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
#include "core/text/format.hpp"

namespace kesp::core::dispatch {

namespace {

using engine::Engine;

template <class T>
Result<json::Value> reply(Result<T> outcome) {
  if (!outcome) return err(std::move(outcome.error()));
  return api::to_result_value(*outcome);
}

// A route whose params are record P, handed to Op(engine, P, context) -> Result<reply record>.
template <class P, auto Op>
Result<json::Value> with(Engine& engine, const json::Value& params, const CallContext& context) {
  auto read = api::read_params<P>(params);
  if (!read) return err(std::move(read.error()));
  return reply(Op(engine, std::move(*read), context));
}

// A route without a params record: Op(engine, context) -> Result<reply record>.
template <auto Op>
Result<json::Value> plain(Engine& engine, const json::Value&, const CallContext& context) {
  return reply(Op(engine, context));
}

// ---- operations the dispatcher answers itself

Result<model::Settings> settings_get(Engine& engine, const CallContext&) {
  return engine.state.settings;
}

Result<api::ItemsResult<audit::AuditEntry>> audit_list(Engine& engine,
                                                       const audit::AuditQuery& query,
                                                       const CallContext&) {
  auto entries = engine.query_audit(query);
  if (!entries) return err(std::move(entries.error()));
  return api::ItemsResult<audit::AuditEntry>{std::move(*entries)};
}

// ---- status, alerts and the service switches

Result<api::StatusResult> status(Engine& e, const CallContext&) { return e.status(); }

Result<model::Settings> settings_set_notifications(Engine& e, const api::SetFlagParams& p,
                                                   const CallContext& c) {
  return e.set_notifications(p.enabled, c);
}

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
  return api::EnabledResult{*enabled};
}

Result<api::ItemsResult<model::Alert>> alerts_list(Engine& e, const api::AlertsListParams& p,
                                                   const CallContext&) {
  return e.list_alerts(p.state);
}

Result<api::AckResult> alerts_ack(Engine& e, const api::AlertsAckParams& p, const CallContext& c) {
  auto acknowledged = e.ack_alerts(p, c);
  if (!acknowledged) return err(std::move(acknowledged.error()));
  return api::AckResult{*acknowledged};
}

// ---- rules and wildcards

Result<api::RulesListResult> rules_list(Engine& e, const api::RulesListParams& p,
                                        const CallContext&) {
  return e.list_rules(p);
}

Result<api::RuleView> rules_get(Engine& e, const api::IdParams& p, const CallContext&) {
  return e.get_rule(p.id);
}

Result<api::RuleView> rules_create(Engine& e, api::RuleCreateParams p, const CallContext& c) {
  return e.create_rule_checked(std::move(p.spec), p.expires_in_secs, p.until_restart, c);
}

Result<api::RuleView> rules_update(Engine& e, const api::RuleUpdateParams& p,
                                   const CallContext& c) {
  return e.update_rule(p.id, p.patch, p.expected_revision, c);
}

Result<api::DeleteResult> rules_delete(Engine& e, const api::DeleteParams& p,
                                       const CallContext& c) {
  if (auto st = e.delete_rule(p.id, c); !st) return err(std::move(st.error()));
  return api::DeleteResult{true, std::nullopt};
}

Result<api::ItemsResult<api::RuleView>> rules_orphans(Engine& e, const CallContext&) {
  return e.list_orphans();
}

Result<api::CleanupResult> rules_cleanup_orphans(Engine& e, const CallContext& c) {
  return e.cleanup_orphans(c);
}

// Every stored wildcard, in the engine's order.
Result<api::ItemsResult<api::WildcardView>> wildcards_list(Engine& e, const CallContext&) {
  api::ItemsResult<api::WildcardView> out;
  out.items.reserve(e.state.wildcards.size());
  for (const auto& w : e.state.wildcards) out.items.push_back(e.wildcard_view(w));
  return out;
}

Result<api::WildcardView> wildcards_get(Engine& e, const api::IdParams& p, const CallContext&) {
  return e.get_wildcard(p.id);
}

Result<api::WildcardView> wildcards_create(Engine& e, api::WildcardCreateParams p,
                                           const CallContext& c) {
  return e.create_wildcard(std::move(p.spec), p.confirm_broad, c);
}

Result<api::WildcardView> wildcards_update(Engine& e, const api::WildcardUpdateParams& p,
                                           const CallContext& c) {
  return e.update_wildcard(p.id, p.patch, p.expected_revision, p.confirm_broad, c);
}

Result<api::DeleteResult> wildcards_delete(Engine& e, const api::DeleteParams& p,
                                           const CallContext& c) {
  auto removed = e.delete_wildcard(p.id, c);
  if (!removed) return err(std::move(removed.error()));
  return api::DeleteResult{true, *removed};
}

Result<api::PreviewResult> wildcards_preview(Engine& e, const api::WildcardPreviewParams& p,
                                             const CallContext&) {
  return e.preview_wildcard(p.pattern, p.limit);
}

// ---- profiles

Result<api::ProfileView> profile_get(Engine& e, const CallContext&) { return e.profile_view(); }

Result<api::ProfileView> profile_set(Engine& e, const api::ProfileSetParams& p,
                                     const CallContext& c) {
  return e.set_profile_for(p.profile, p.minutes, c);
}

Result<api::ProfileView> profile_release(Engine& e, const CallContext& c) {
  return e.release_profile(c);
}

// ---- rule guard

Result<api::GuardView> guard_list(Engine& e, const CallContext&) { return e.guard_view(); }

Result<api::GuardView> guard_set(Engine& e, const api::GuardSetParams& p, const CallContext& c) {
  return e.guard_set(p, c);
}

Result<api::GuardDecideResult> guard_decide(Engine& e, const api::GuardDecideParams& p,
                                            const CallContext& c) {
  return e.guard_decide(p, c);
}

Result<api::QueuedResult> dev_foreign_rule(Engine& e, const api::DevForeignRuleParams& p,
                                           const CallContext&) {
  if (auto st = e.dev_foreign_rule(p); !st) return err(std::move(st.error()));
  return api::QueuedResult{true};
}

// ---- notifications and learning

Result<api::NotificationsListResult> notifications_list(Engine& e, const CallContext&) {
  return e.list_notifications();
}

Result<api::DecideResult> notifications_decide(Engine& e, const api::DecideParams& p,
                                               const CallContext& c) {
  return e.decide_notification(p, c);
}

Result<model::Settings> notifications_set_exceptions(Engine& e, const api::ExceptionsParams& p,
                                                     const CallContext& c) {
  return e.set_notify_exceptions(p.exceptions, c);
}

Result<model::Settings> settings_set_learning(Engine& e, const api::LearningParams& p,
                                              const CallContext& c) {
  return e.set_learning(p, c);
}

// ---- network monitor

Result<api::TrafficStats> traffic_stats(Engine& e, const api::TrafficStatsParams& p,
                                        const CallContext&) {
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
  if (auto st = e.clear_monitor(c); !st) return err(std::move(st.error()));
  return api::QueuedResult{false};
}

Result<model::Settings> settings_set_monitor(Engine& e, const api::SetFlagParams& p,
                                             const CallContext& c) {
  return e.set_monitor(p.enabled, c);
}

Result<api::QueuedResult> dev_traffic(Engine& e, const api::DevTrafficParams& p,
                                      const CallContext&) {
  if (auto st = e.dev_traffic(p); !st) return err(std::move(st.error()));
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

Result<api::QueuedResult> dev_inject_blocked(Engine& e, api::InjectBlockedParams p,
                                             const CallContext&) {
  if (auto st = e.dev_inject_blocked(std::move(p.event)); !st) return err(std::move(st.error()));
  return api::QueuedResult{true};
}

// ---- filter lists

Result<api::ListsView> lists_list(Engine& e, const CallContext&) { return e.list_lists(); }

Result<api::ListView> lists_add(Engine& e, const api::ListAddParams& p, const CallContext& c) {
  return e.add_list(p, c);
}

Result<api::DeleteResult> lists_remove(Engine& e, const api::IdParams& p, const CallContext& c) {
  if (auto st = e.remove_list(p.id, c); !st) return err(std::move(st.error()));
  return api::DeleteResult{true, std::nullopt};
}

Result<api::ListView> lists_set_enabled(Engine& e, const api::ListSetEnabledParams& p,
                                        const CallContext& c) {
  return e.set_list_enabled(p.id, p.enabled, c);
}

Result<api::ListView> lists_configure(Engine& e, const api::ListConfigureParams& p,
                                      const CallContext& c) {
  return e.configure_list(p, c);
}

Result<api::ListUpdateResult> lists_update(Engine& e, const api::ListUpdateParams& p,
                                           const CallContext& c) {
  return e.update_list(p.id, p.content, c);
}

Result<api::ListExceptionsResult> lists_set_exceptions(Engine& e,
                                                       const api::ListExceptionsParams& p,
                                                       const CallContext& c) {
  return e.set_list_exceptions(p.exceptions, c);
}

Result<api::ListCheckResult> lists_check(Engine& e, const api::ListCheckParams& p,
                                         const CallContext&) {
  return e.check_list(p);
}

// ---- hash lists

Result<api::HashesView> hashes_list(Engine& e, const CallContext&) { return e.hashes_view(); }

Result<api::HashAllowResult> hashes_allow(Engine& e, const api::HashParams& p,
                                          const CallContext& c) {
  return e.allow_hash(p.sha256, p.reason, c);
}

Result<api::DeleteResult> hashes_disallow(Engine& e, const api::HashParams& p,
                                          const CallContext& c) {
  auto deleted = e.disallow_hash(p.sha256, c);
  if (!deleted) return err(std::move(deleted.error()));
  return api::DeleteResult{*deleted, std::nullopt};
}

constexpr auto R = MethodClass::Read;
constexpr auto W = MethodClass::Write;
constexpr auto WE = MethodClass::WriteElevated;
constexpr auto WH = MethodClass::WriteHuman;

// One row per method. A row routes as `with<ParamsRecord, &operation>` or `plain<&operation>`,
// the operation adapting the engine call to (engine, [params,] context) -> Result<reply record>;
// a null route answers as an unknown method until the engine has the operation.
constexpr std::array<Method, 53> kMethods = {{
    {"status", R, plain<&status>},
    {"rules.list", R, with<api::RulesListParams, &rules_list>},
    {"rules.get", R, with<api::IdParams, &rules_get>},
    {"rules.create", W, with<api::RuleCreateParams, &rules_create>},
    {"rules.update", W, with<api::RuleUpdateParams, &rules_update>},
    {"rules.delete", W, with<api::DeleteParams, &rules_delete>},
    {"rules.orphans", R, plain<&rules_orphans>},
    {"rules.cleanup_orphans", W, plain<&rules_cleanup_orphans>},
    {"wildcards.list", R, plain<&wildcards_list>},
    {"wildcards.get", R, with<api::IdParams, &wildcards_get>},
    {"wildcards.create", W, with<api::WildcardCreateParams, &wildcards_create>},
    {"wildcards.update", W, with<api::WildcardUpdateParams, &wildcards_update>},
    {"wildcards.delete", W, with<api::DeleteParams, &wildcards_delete>},
    {"wildcards.preview", R, with<api::WildcardPreviewParams, &wildcards_preview>},
    {"profile.get", R, plain<&profile_get>},
    {"profile.set", W, with<api::ProfileSetParams, &profile_set>},
    {"profile.release", W, plain<&profile_release>},
    {"notifications.list", R, plain<&notifications_list>},
    {"notifications.decide", W, with<api::DecideParams, &notifications_decide>},
    {"notifications.set_exceptions", W, with<api::ExceptionsParams, &notifications_set_exceptions>},
    {"settings.get", R, plain<&settings_get>},
    {"settings.set_notifications", W, with<api::SetFlagParams, &settings_set_notifications>},
    {"settings.set_learning", WH, with<api::LearningParams, &settings_set_learning>},
    {"settings.set_monitor", W, with<api::SetFlagParams, &settings_set_monitor>},
    {"settings.set_mcp_enabled", WE, with<api::SetFlagParams, &settings_set_mcp_enabled>},
    {"settings.set_mcp_write", WE, with<api::SetFlagParams, &settings_set_mcp_write>},
    {"service.set_enabled", WE, with<api::SetFlagParams, &service_set_enabled>},
    {"alerts.list", R, with<api::AlertsListParams, &alerts_list>},
    {"alerts.ack", W, with<api::AlertsAckParams, &alerts_ack>},
    {"audit.list", R, with<audit::AuditQuery, &audit_list>},
    {"blocked.list", R, with<api::BlockedListParams, &blocked_list>},
    {"blocked.stats", R, with<api::BlockedStatsParams, &blocked_stats>},
    {"traffic.live", R, with<api::TrafficLiveParams, &traffic_live>},
    {"traffic.stats", R, with<api::TrafficStatsParams, &traffic_stats>},
    {"connections.list", R, with<api::ConnectionsListParams, &connections_list>},
    {"monitor.clear", W, plain<&monitor_clear>},
    {"lists.list", R, plain<&lists_list>},
    {"lists.add", W, with<api::ListAddParams, &lists_add>},
    {"lists.remove", W, with<api::IdParams, &lists_remove>},
    {"lists.set_enabled", W, with<api::ListSetEnabledParams, &lists_set_enabled>},
    {"lists.configure", W, with<api::ListConfigureParams, &lists_configure>},
    {"lists.update", W, with<api::ListUpdateParams, &lists_update>},
    {"lists.check", R, with<api::ListCheckParams, &lists_check>},
    {"lists.set_exceptions", W, with<api::ListExceptionsParams, &lists_set_exceptions>},
    {"hashes.list", R, plain<&hashes_list>},
    {"hashes.allow", WH, with<api::HashParams, &hashes_allow>},
    {"hashes.disallow", W, with<api::HashParams, &hashes_disallow>},
    {"guard.list", R, plain<&guard_list>},
    {"guard.set", WH, with<api::GuardSetParams, &guard_set>},
    {"guard.decide", WH, with<api::GuardDecideParams, &guard_decide>},
    {"dev.inject_blocked", W, with<api::InjectBlockedParams, &dev_inject_blocked>},
    {"dev.foreign_rule", W, with<api::DevForeignRuleParams, &dev_foreign_rule>},
    {"dev.traffic", W, with<api::DevTrafficParams, &dev_traffic>},
}};

}  // namespace

std::span<const Method> method_table() { return kMethods; }

const Method* find_method(std::string_view name) {
  for (const Method& m : kMethods)
    if (m.name == name) return &m;
  return nullptr;
}

api::KespError unknown_method(std::string_view method) {
  json::Value details = json::Value::object();
  details["jsonrpc_code"] = -32601;
  return api::KespError(api::ErrorCode::Protocol, text::format("unknown method '{}'", method),
                        std::move(details));
}

Result<json::Value> route(std::string_view method, Engine& engine, const json::Value& params,
                          const CallContext& context) {
  const Method* row = find_method(method);
  if (row == nullptr || row->route == nullptr) return err(unknown_method(method));
  return row->route(engine, params, context);
}

}  // namespace kesp::core::dispatch

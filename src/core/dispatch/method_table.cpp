/*
 * Maps a method name to its access class and to the function that runs it. The constant table
 * holds one row per name; find_method scans it, and route passes engine, params and context
 * unchanged to the function of the row found. The class is only stored here: route does not look
 * at it, so a check that depends on it has to come before route. A missing row and a null function
 * end in the same error, built by unknown_method.
 */
#include "core/dispatch/method_table.hpp"

#include <array>

#include "core/dispatch/method_routes.hpp"
#include "core/text/format.hpp"

namespace kesp::core::dispatch {

namespace {

using engine::Engine;

// Read is also the default kind of Method, so a row written without a class would count as a read.
constexpr auto R = MethodClass::Read;
constexpr auto W = MethodClass::Write;
constexpr auto WE = MethodClass::WriteElevated;
// The class belongs to the single row, not to its name prefix: hashes.allow is WriteHuman while
// hashes.disallow is a plain Write, and the settings rows use all four classes.
constexpr auto WH = MethodClass::WriteHuman;

// One row per method. Its route (method_routes_*.cpp) is `with<ParamsRecord, &operation>` or
// `plain<&operation>`, the operation adapting the engine call to (engine, [params,] context) ->
// Result<reply record>; a null route answers as an unknown method until the engine has it.
constexpr std::array<Method, 53> kMethods = {{
    {"status", R, routes::status},
    {"rules.list", R, routes::rules_list},
    {"rules.get", R, routes::rules_get},
    {"rules.create", W, routes::rules_create},
    {"rules.update", W, routes::rules_update},
    {"rules.delete", W, routes::rules_delete},
    {"rules.orphans", R, routes::rules_orphans},
    {"rules.cleanup_orphans", W, routes::rules_cleanup_orphans},
    {"wildcards.list", R, routes::wildcards_list},
    {"wildcards.get", R, routes::wildcards_get},
    {"wildcards.create", W, routes::wildcards_create},
    {"wildcards.update", W, routes::wildcards_update},
    {"wildcards.delete", W, routes::wildcards_delete},
    {"wildcards.preview", R, routes::wildcards_preview},
    {"profile.get", R, routes::profile_get},
    {"profile.set", W, routes::profile_set},
    {"profile.release", W, routes::profile_release},
    {"notifications.list", R, routes::notifications_list},
    {"notifications.decide", W, routes::notifications_decide},
    {"notifications.set_exceptions", W, routes::notifications_set_exceptions},
    {"settings.get", R, routes::settings_get},
    {"settings.set_notifications", W, routes::settings_set_notifications},
    {"settings.set_learning", WH, routes::settings_set_learning},
    {"settings.set_monitor", W, routes::settings_set_monitor},
    {"settings.set_mcp_enabled", WE, routes::settings_set_mcp_enabled},
    {"settings.set_mcp_write", WE, routes::settings_set_mcp_write},
    {"service.set_enabled", WE, routes::service_set_enabled},
    {"alerts.list", R, routes::alerts_list},
    {"alerts.ack", W, routes::alerts_ack},
    {"audit.list", R, routes::audit_list},
    {"blocked.list", R, routes::blocked_list},
    {"blocked.stats", R, routes::blocked_stats},
    {"traffic.live", R, routes::traffic_live},
    {"traffic.stats", R, routes::traffic_stats},
    {"connections.list", R, routes::connections_list},
    {"monitor.clear", W, routes::monitor_clear},
    {"lists.list", R, routes::lists_list},
    {"lists.add", W, routes::lists_add},
    {"lists.remove", W, routes::lists_remove},
    {"lists.set_enabled", W, routes::lists_set_enabled},
    {"lists.configure", W, routes::lists_configure},
    {"lists.update", W, routes::lists_update},
    {"lists.check", R, routes::lists_check},
    {"lists.set_exceptions", W, routes::lists_set_exceptions},
    {"hashes.list", R, routes::hashes_list},
    {"hashes.allow", WH, routes::hashes_allow},
    {"hashes.disallow", W, routes::hashes_disallow},
    {"guard.list", R, routes::guard_list},
    {"guard.set", WH, routes::guard_set},
    {"guard.decide", WH, routes::guard_decide},
    {"dev.inject_blocked", W, routes::dev_inject_blocked},
    {"dev.foreign_rule", W, routes::dev_foreign_rule},
    {"dev.traffic", W, routes::dev_traffic},
}};

}  // namespace

// The span points into the constant table, so it stays valid for the whole run.
std::span<const Method> method_table() { return kMethods; }

// The first match wins. A name entered twice would still compile, and its second row would never
// be reached.
const Method* find_method(std::string_view name) {
  for (const Method& m : kMethods)
    if (m.name == name) return &m;
  return nullptr;
}

api::KespError unknown_method(std::string_view method) {
  json::Value details = json::Value::object();
  // The JSON-RPC 2.0 code for "method not found", carried in the details because the error's own
  // code is the broader Protocol.
  details["jsonrpc_code"] = -32601;
  return api::KespError(api::ErrorCode::Protocol, text::format("unknown method '{}'", method),
                        std::move(details));
}

Result<json::Value> route(std::string_view method, Engine& engine, const json::Value& params,
                          const CallContext& context) {
  const Method* row = find_method(method);
  // The row test must come first, since the second test reads through the pointer. Past this line
  // the function pointer can be called.
  if (row == nullptr || row->route == nullptr) return err(unknown_method(method));
  return row->route(engine, params, context);
}

}  // namespace kesp::core::dispatch

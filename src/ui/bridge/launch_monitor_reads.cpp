// The desktop's launchers of the status, notification, blocked and traffic reads.

#include <utility>

#include "ui/bridge/bridge.hpp"
#include "ui/bridge/params.hpp"

namespace kesp::ui::bridge {

namespace api = core::api;
namespace json = core::json;

// A method without parameters still sends an empty object, so the request reads "params":{} and
// not null. The record type in the Completion tells launch how to read the reply.
void Bridge::call_status(Completion<api::StatusResult> done) {
  launch("status", params_value(json::Value::object()), std::move(done));
}

void Bridge::call_notifications_list(Completion<api::NotificationsListResult> done) {
  launch("notifications.list", params_value(json::Value::object()), std::move(done));
}

// params_value yields either the JSON or the writer's error, and launch takes both, so a record
// that cannot be written needs no check here.
void Bridge::call_blocked_list(const api::BlockedListParams& params,
                               Completion<api::BlockedListResult> done) {
  launch("blocked.list", params_value(params), std::move(done));
}

void Bridge::call_traffic_live(const api::TrafficLiveParams& params,
                               Completion<api::TrafficLive> done) {
  launch("traffic.live", params_value(params), std::move(done));
}

// The params are turned into JSON before launch is entered, so the caller's record need not live
// until the reply arrives.
void Bridge::call_blocked_stats(const api::BlockedStatsParams& params,
                                Completion<api::BlockedStats> done) {
  launch("blocked.stats", params_value(params), std::move(done));
}

void Bridge::call_traffic_stats(const api::TrafficStatsParams& params,
                                Completion<api::TrafficStats> done) {
  launch("traffic.stats", params_value(params), std::move(done));
}

void Bridge::call_connections_list(const api::ConnectionsListParams& params,
                                   Completion<api::ConnectionsListResult> done) {
  launch("connections.list", params_value(params), std::move(done));
}

}  // namespace kesp::ui::bridge

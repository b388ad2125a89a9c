// The desktop's launchers of the write methods and of the calls read as plain JSON.

#include <utility>

#include "ui/bridge/bridge.hpp"
#include "ui/bridge/params.hpp"

namespace kesp::ui::bridge {

namespace api = core::api;
namespace json = core::json;

// The general way in: method name and params both come from the caller, and the result is handed
// back as JSON without being read into a record. A misspelt method is not noticed here.
void Bridge::call_value(std::string_view method, json::Value params, Completion<json::Value> done) {
  launch(method, params_value(std::move(params)), std::move(done));
}

// The params are free JSON while the reply is still read as a record, so a result of the wrong
// shape ends in an error.
void Bridge::call_guard_decide(json::Value params, Completion<api::GuardDecideResult> done) {
  launch("guard.decide", params_value(std::move(params)), std::move(done));
}

// Sends the same request as call_decide; only the Completion type differs, and with it the way the
// reply is read.
void Bridge::call_decide_popup(const api::DecideParams& params,
                               Completion<api::DecideResult> done) {
  launch("notifications.decide", params_value(params), std::move(done));
}

// Any JSON result is accepted, so {"rule":null} reaches the caller as it stands.
void Bridge::call_decide(const api::DecideParams& params, Completion<json::Value> done) {
  launch("notifications.decide", params_value(params), std::move(done));
}

// Several kinds of item can share this launcher because the caller names the method, for example
// "wildcards.delete"; the params record is the same for each.
void Bridge::call_delete(std::string_view method, const api::DeleteParams& params,
                         Completion<json::Value> done) {
  launch(method, params_value(params), std::move(done));
}

void Bridge::call_set_notifications(const api::SetFlagParams& params,
                                    Completion<json::Value> done) {
  launch("settings.set_notifications", params_value(params), std::move(done));
}

void Bridge::call_alerts_ack(const api::AlertsAckParams& params, Completion<json::Value> done) {
  launch("alerts.ack", params_value(params), std::move(done));
}

void Bridge::call_profile_set(const api::ProfileSetParams& params, Completion<json::Value> done) {
  launch("profile.set", params_value(params), std::move(done));
}

void Bridge::call_rules_create(const api::RuleCreateParams& params,
                               Completion<api::RuleView> done) {
  launch("rules.create", params_value(params), std::move(done));
}

// Same method and params as call_rules_create. Choose this one when the caller does not need a
// RuleView: a reply such as {"id":"x"} is then enough.
void Bridge::call_rules_create_quick(const api::RuleCreateParams& params,
                                     Completion<json::Value> done) {
  launch("rules.create", params_value(params), std::move(done));
}

void Bridge::call_rules_update(const api::RuleUpdateParams& params,
                               Completion<api::RuleView> done) {
  launch("rules.update", params_value(params), std::move(done));
}

void Bridge::call_rules_update_quick(const api::RuleUpdateParams& params,
                                     Completion<json::Value> done) {
  launch("rules.update", params_value(params), std::move(done));
}

void Bridge::call_wildcards_create(const api::WildcardCreateParams& params,
                                   Completion<api::WildcardView> done) {
  launch("wildcards.create", params_value(params), std::move(done));
}

// The reply has to read as a full WildcardView, otherwise the caller gets an error even though the
// service has answered.
void Bridge::call_wildcards_update(const api::WildcardUpdateParams& params,
                                   Completion<api::WildcardView> done) {
  launch("wildcards.update", params_value(params), std::move(done));
}

// Keeps the reply as JSON, so {"revision":2} alone is a good answer.
void Bridge::call_wildcards_update_quick(const api::WildcardUpdateParams& params,
                                         Completion<json::Value> done) {
  launch("wildcards.update", params_value(params), std::move(done));
}

}  // namespace kesp::ui::bridge

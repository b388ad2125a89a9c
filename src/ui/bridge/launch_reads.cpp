// The desktop's launchers of the rule, wildcard, list, hash, alert and audit reads.

#include <utility>

#include "ui/bridge/bridge.hpp"
#include "ui/bridge/params.hpp"

namespace kesp::ui::bridge {

namespace api = core::api;
namespace json = core::json;

// The empty object is a json::Value, so the plain overload of params_value is chosen and passes it
// on unchanged; the record writer is not involved.
void Bridge::call_wildcards_list(Completion<api::ItemsResult<api::WildcardView>> done) {
  launch("wildcards.list", params_value(json::Value::object()), std::move(done));
}

void Bridge::call_hashes_list(Completion<api::HashesView> done) {
  launch("hashes.list", params_value(json::Value::object()), std::move(done));
}

void Bridge::call_lists_list(Completion<api::ListsView> done) {
  launch("lists.list", params_value(json::Value::object()), std::move(done));
}

// The template overload runs the record through its writer. With limit 5 and text "app" the
// request carries what that writer gives for the two.
void Bridge::call_rules_list(const api::RulesListParams& params,
                             Completion<api::RulesListResult> done) {
  launch("rules.list", params_value(params), std::move(done));
}

void Bridge::call_alerts_list(const api::AlertsListParams& params,
                              Completion<api::ItemsResult<core::model::Alert>> done) {
  launch("alerts.list", params_value(params), std::move(done));
}

void Bridge::call_wildcards_preview(const api::WildcardPreviewParams& params,
                                    Completion<api::PreviewResult> done) {
  launch("wildcards.preview", params_value(params), std::move(done));
}

// The query is a core::audit type rather than an api one, yet it takes the same path: params_value
// accepts whatever record to_params_value can write.
void Bridge::call_audit_list(const core::audit::AuditQuery& params,
                             Completion<api::ItemsResult<core::audit::AuditEntry>> done) {
  launch("audit.list", params_value(params), std::move(done));
}

}  // namespace kesp::ui::bridge

// What the row menus copy and send: the "Whole line" and "Whole rule" texts, an object's text,
// and the requests behind a menu's allow, block, enable and disable choices. Pure.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/method_params.hpp"
#include "core/api/notification.hpp"
#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/audit/audit_log.hpp"
#include "core/model/alert.hpp"
#include "core/model/blocked.hpp"
#include "ui/logic/row_menu_model.hpp"

namespace kesp::ui::logic {

// Every whole line joins its fields with one tab and nothing else: no header, quoting or
// escaping. Times are local, "%Y-%m-%d %H:%M:%S"; an endpoint is the address, or
// "{address}:{port}" with an IPv6 address in brackets.

// time, program, In|Out, protocol, local endpoint, remote endpoint, count.
[[nodiscard]] std::string copy_line_blocked(const core::model::BlockedConnection& c);
// last time, program, services joined by ",", In|Out, protocol, remote endpoint, attempts.
[[nodiscard]] std::string copy_line_notification(const core::api::Notification& n);
// name, In|Out, Allow|Block, enabled|disabled, program, service, protocol, local ports, remote
// ports, remote addresses (each "any" when blank or "*"), owner, firewall name.
[[nodiscard]] std::string copy_line_rule(const core::api::RuleView& rule);
// time, action, "{client kind} {client name}" trimmed, object_text, reason.
[[nodiscard]] std::string copy_line_audit(const core::audit::AuditEntry& entry);

// "rule", or "rule {id}" when the reference has an id.
[[nodiscard]] std::string object_text(const core::model::ObjectRef& object);

// A request a menu choice sends and the sentence to show once the service took it.
template <class Params>
struct MenuRequest {
  Params params;
  std::string text;
  friend bool operator==(const MenuRequest&, const MenuRequest&) = default;
};

// Allow, Block, Enable and Disable of a rule as an update of that one field at the rule's
// revision: "Rule '{}' now allows.", "… now blocks.", "… enabled.", "… disabled."; none for any
// other action.
[[nodiscard]] std::optional<MenuRequest<core::api::RuleUpdateParams>> rule_action_change(
    const core::api::RuleView& rule, const row_menu::RowAction& action);

// The decision on a notification that a menu choice makes: Allow and Block permanently, their
// timed forms, Ignore; "Allowed {}[ (5 min)].", "Blocked {}….", "Ignoring {} for a while."; none
// for any other action.
[[nodiscard]] std::optional<MenuRequest<core::api::DecideParams>> decision_text(
    const core::api::Notification& notification, const row_menu::RowAction& action);

// A rule for the program of a blocked connection: "allow {file}" or "block {file}" in the
// connection's direction, for good or for a while; "Allowed app.exe (Out) for 1 hour.",
// "Blocked app.exe (In) until the next restart.". Or the text of the form's check.
[[nodiscard]] std::expected<MenuRequest<core::api::RuleCreateParams>, std::string>
rule_from_blocked(std::string_view path, core::model::Direction direction,
                  core::model::Action action, std::optional<row_menu::TimedDuration> duration);

}  // namespace kesp::ui::logic

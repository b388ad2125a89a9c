/*
 * Turns records into tab-separated lines for the clipboard, and menu choices into request
 * parameters paired with the sentence that confirms them. The line builders turn each field into
 * text and pass the lot to one joining helper. The request builders first map the choice to a
 * patch, a decision or a rule spec, and return early with nothing, or with an error text, when
 * there is none. They send nothing themselves: the caller sends the parameters and shows the
 * sentence once the request was accepted.
 */
#include "ui/logic/menu_text.hpp"

#include <string_view>

#include "core/json/codec.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/bridge/write_reason.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/rule_form.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::logic {

namespace {

using core::json::enum_text;
using core::model::Direction;
using core::text::format;
using row_menu::RowAction;
using row_menu::TimedDuration;

// Goes into the reason of all three kinds of request built below; the tests expect it to read "via
// kesp-ui".
constexpr std::string_view kReason = bridge::kWriteReason;

std::string_view direction_word(Direction d) { return d == Direction::In ? "In" : "Out"; }

// A colon in the address marks it as IPv6, and the brackets then keep the port apart from the
// address: "2001:db8::1" with port 443 gives "[2001:db8::1]:443". Without a port the address is
// returned bare, with no brackets.
std::string endpoint(std::string_view address, std::optional<std::uint16_t> port) {
  if (!port) return std::string(address);
  if (address.find(':') != std::string_view::npos) return format("[{}]:{}", address, *port);
  return format("{}:{}", address, *port);
}

// A port or address field: "any" when it says nothing more than that.
std::string any_when_blank(const std::string& field) {
  // Trimming serves the comparison alone: " * " becomes "any", but " 80 " is returned with its
  // spaces.
  const std::string_view trimmed = core::text::trim(field);
  if (trimmed.empty() || trimmed == "*") return "any";
  return field;
}

// Empty fields keep their tab, so each column stays in place when a program or service is absent.
// The fields are views; callers may pass temporaries because these live until the full expression
// with the call ends.
std::string join_fields(std::initializer_list<std::string_view> fields) {
  std::string out;
  // A flag rather than a test for empty output: with an empty first field, {"", "x"} must still
  // give a tab before the "x".
  bool first = true;
  for (const std::string_view f : fields) {
    if (!first) out += '\t';
    out += f;
    first = false;
  }
  return out;
}

}  // namespace

std::string copy_line_blocked(const core::model::BlockedConnection& c) {
  return join_fields({format_time(c.time), c.program.value_or(""), direction_word(c.direction),
                      c.protocol.to_string(), endpoint(c.local_address, c.local_port),
                      endpoint(c.remote_address, c.remote_port), std::to_string(c.count)});
}

std::string copy_line_notification(const core::api::Notification& n) {
  std::string services;
  // With no services the loop adds nothing and the column stays empty between program and
  // direction.
  for (std::size_t i = 0; i < n.services.size(); ++i) {
    if (i > 0) services += ',';
    services += n.services[i];
  }
  return join_fields({format_time(n.last_time), n.program, services, direction_word(n.direction),
                      n.protocol.to_string(), endpoint(n.remote_address, n.remote_port),
                      std::to_string(n.attempts)});
}

// An absent program or service leaves its column blank, whereas blank ports and addresses are
// written as "any".
std::string copy_line_rule(const core::api::RuleView& rule) {
  return join_fields({rule.name, direction_word(rule.direction),
                      rule.action == core::model::Action::Allow ? "Allow" : "Block",
                      rule.enabled ? "enabled" : "disabled", rule.program.value_or(""),
                      rule.service.value_or(""), rule.protocol.to_string(),
                      any_when_blank(rule.local_ports), any_when_blank(rule.remote_ports),
                      any_when_blank(rule.remote_addresses), enum_text(rule.owner),
                      rule.firewall_name});
}

std::string copy_line_audit(const core::audit::AuditEntry& entry) {
  // A client without a name leaves a trailing space, as in "service ", which the trim below
  // removes.
  const std::string client = format("{} {}", enum_text(entry.client.kind), entry.client.name);
  return join_fields({format_time(entry.time), entry.action, core::text::trim(client),
                      object_text(entry.object), entry.reason.value_or("")});
}

std::string object_text(const core::model::ObjectRef& object) {
  // Tests whether an id is present, not whether it has text: an empty id still gives "rule " with
  // the space.
  if (!object.id) return std::string(enum_text(object.type));
  return format("{} {}", enum_text(object.type), *object.id);
}

std::optional<MenuRequest<core::api::RuleUpdateParams>> rule_action_change(
    const core::api::RuleView& rule, const RowAction& action) {
  // Exactly one field of the patch is set by the branches below, so a choice changes either the
  // action or the enabled flag.
  core::api::RulePatch patch;
  std::string_view word;
  if (action.is<RowAction::Allow>()) {
    patch.action = core::model::Action::Allow;
    word = "now allows";
  } else if (action.is<RowAction::Block>()) {
    patch.action = core::model::Action::Block;
    word = "now blocks";
  } else if (action.is<RowAction::Enable>()) {
    patch.enabled = true;
    word = "enabled";
  } else if (action.is<RowAction::Disable>()) {
    patch.enabled = false;
    word = "disabled";
  } else {
    return std::nullopt;
  }
  MenuRequest<core::api::RuleUpdateParams> out;
  out.params.id = rule.id;
  out.params.patch = std::move(patch);
  // Copied as it stands: a view without a revision gives a request without an expected one.
  out.params.expected_revision = rule.revision;
  out.params.reason = std::string(kReason);
  // Rule names of other programs may hold anything; the status line shows them escaped.
  out.text = format("Rule '{}' {}.", safe_text(rule.name), word);
  return out;
}

std::optional<MenuRequest<core::api::DecideParams>> decision_text(
    const core::api::Notification& notification, const RowAction& action) {
  using core::model::Decision;
  using core::model::RuleDuration;
  Decision decision = Decision::Allow;
  // Stays Permanent for the untimed choices, Ignore included, though the sentence for Ignore says
  // "for a while".
  RuleDuration duration = RuleDuration::Permanent;
  std::optional<TimedDuration> timed;
  if (action.is<RowAction::Allow>()) {
    decision = Decision::Allow;
  } else if (action.is<RowAction::Block>()) {
    decision = Decision::Block;
  } else if (const auto* allow_for = action.get<RowAction::AllowFor>()) {
    decision = Decision::Allow;
    timed = allow_for->duration;
  } else if (const auto* block_for = action.get<RowAction::BlockFor>()) {
    decision = Decision::Block;
    timed = block_for->duration;
  } else if (action.is<RowAction::Ignore>()) {
    decision = Decision::Ignore;
  } else {
    return std::nullopt;
  }
  std::string_view suffix;
  if (timed) {
    // A new TimedDuration needs a case here and in rule_from_blocked; without one this choice
    // would stay Permanent and get no suffix.
    switch (*timed) {
      case TimedDuration::FiveMinutes:
        duration = RuleDuration::FiveMinutes;
        suffix = " (5 min)";
        break;
      case TimedDuration::OneHour:
        duration = RuleDuration::OneHour;
        suffix = " (1 hour)";
        break;
      case TimedDuration::UntilRestart:
        duration = RuleDuration::UntilRestart;
        suffix = " (Until restart)";
        break;
    }
  }
  MenuRequest<core::api::DecideParams> out;
  out.params.id = notification.id;
  out.params.decision = decision;
  out.params.duration = duration;
  // The decision names no service, even when the notification lists some.
  out.params.service = std::nullopt;
  out.params.reason = std::string(kReason);
  const std::string name = safe_text(notification.program_name);
  switch (decision) {
    case Decision::Allow:
      out.text = format("Allowed {}{}.", name, suffix);
      break;
    case Decision::Block:
      out.text = format("Blocked {}{}.", name, suffix);
      break;
    case Decision::Ignore:
      out.text = format("Ignoring {} for a while.", name);
      break;
  }
  return out;
}

std::expected<MenuRequest<core::api::RuleCreateParams>, std::string> rule_from_blocked(
    std::string_view path, Direction direction, core::model::Action action,
    std::optional<row_menu::TimedDuration> duration) {
  const bool allow = action == core::model::Action::Allow;
  RuleForm form = RuleForm::for_program(path);
  const std::string_view file = file_name_of(path);
  // Replaces the name that for_program gave the form; for an allow rule that name is kept.
  if (!allow) form.name = "block " + std::string(file);
  form.direction = direction;
  form.action = action;
  // The form checks its own fields, and its message goes back unchanged as the error, before any
  // request is built.
  auto spec = form.to_spec();
  if (!spec) return std::unexpected(spec.error().message);
  MenuRequest<core::api::RuleCreateParams> out;
  out.params.spec = std::move(*spec);
  out.params.reason = std::string(kReason);
  // Stays empty without a duration, giving "Allowed app.exe (Out)."; neither end of the rule is
  // set then. A timed choice sets either a number of seconds, such as 5 * 60 = 300, or the restart
  // flag, but not both.
  std::string_view last;
  if (duration) {
    switch (*duration) {
      case TimedDuration::FiveMinutes:
        out.params.expires_in_secs = 300;
        last = " for 5 minutes";
        break;
      case TimedDuration::OneHour:
        out.params.expires_in_secs = 3600;
        last = " for 1 hour";
        break;
      case TimedDuration::UntilRestart:
        out.params.until_restart = true;
        last = " until the next restart";
        break;
    }
  }
  out.text = format("{} {} ({}){}.", allow ? "Allowed" : "Blocked", safe_text(file),
                    direction == Direction::In ? "In" : "Out", last);
  return out;
}

}  // namespace kesp::ui::logic

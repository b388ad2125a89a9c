// The rules page's actions, its details pane and the rule editor's form and save.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "core/text/format.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::app {

namespace api = core::api;
namespace model = core::model;
using bridge::CallResult;
using core::text::format;

// False while status_ holds anything but a StatusResult, such as a failed call, and not only when
// kesp is off. Saving in the editors and changing the exceptions both depend on it.
bool KespApp::kesp_enabled() const {
  const auto* s = std::get_if<api::StatusResult>(&status_);
  return s != nullptr && s->enabled;
}

// Resolves the id anew on each call, so a rule that has left rules_ reads as no selection. The
// pointer leads into rules_ and must not be kept across a reload.
const api::RuleView* KespApp::selected_rule_view() const {
  if (!selected_rule_) return nullptr;
  const auto found = std::find_if(rules_.begin(), rules_.end(),
                                  [&](const api::RuleView& r) { return r.id == *selected_rule_; });
  return found != rules_.end() ? &*found : nullptr;
}

// Only looks: the gate is neither armed nor used up, unlike in confirm_or_arm.
bool KespApp::confirm_pending(std::string_view key) const {
  return confirm_.is_pending(key, services_.clock->steady_now());
}

// The first call for a key arms it and returns false; a second within the window returns true. The
// caller acts only on true, and on false has to show that another click is needed.
bool KespApp::confirm_or_arm(std::string_view key) {
  if (confirm_.confirm(key, services_.clock->steady_now())) return true;
  fall_back_after(logic::ConfirmGate::kWindow);
  return false;
}

// Schedules itself again until the gate reports nothing left. With one key armed at 0 s and
// another at 3 s, the first timer fires at 4.001 s, finds 2.999 s left and waits 3 s more, to
// 7.001 s.
void KespApp::fall_back_after(logic::ConfirmGate::Clock::duration wait) {
  // The gate has no timer of its own: one redraw once its window has passed puts the confirm
  // label back. A timer that comes early (or a gate armed again meanwhile) waits for the rest
  // instead of drawing the label unchanged.
  const auto delay =
      std::chrono::ceil<std::chrono::milliseconds>(wait) + std::chrono::milliseconds(1);
  // Rounding up and adding a millisecond puts the timer behind the end of the window, so 2.5 ms
  // left becomes a wait of 4 ms. while_alive ties the callback to life_, since the app may be gone
  // when the timer fires.
  services_.scheduler->after(delay, runtime::while_alive(life_, [this] {
                               const auto left = confirm_.remaining(services_.clock->steady_now());
                               if (left) return fall_back_after(*left);
                               emit changed();
                             }));
}

void KespApp::dismiss_status_message() {
  status_message_.reset();
  emit changed();
}

void KespApp::edit_selected_rule() {
  const api::RuleView* rule = selected_rule_view();
  if (rule == nullptr) return;
  open_editor(EditRule{*rule});
}

// Sends the opposite of the state in the list held now, together with the revision that state was
// read at, so the request names the version the choice was based on.
void KespApp::toggle_rule() {
  const api::RuleView* rule = selected_rule_view();
  if (rule == nullptr) return;
  const bool enable = !rule->enabled;
  api::RuleUpdateParams params;
  params.id = rule->id;
  params.patch.enabled = enable;
  params.expected_revision = rule->revision;
  params.reason = std::string(kReason);
  perform_rule_update(params, format("Rule '{}' {}.", logic::safe_text(rule->name),
                                     enable ? "enabled" : "disabled"));
}

void KespApp::delete_rule() {
  const api::RuleView* rule = selected_rule_view();
  if (rule == nullptr) return;
  if (!confirm_or_arm("rule-delete:" + rule->id)) {
    emit changed();
    return;
  }
  api::DeleteParams params;
  params.id = rule->id;
  params.reason = std::string(kReason);
  // The text is made while rule still points at the record, before the delete is sent.
  std::string text = format("Rule '{}' deleted.", logic::safe_text(rule->name));
  // The selection goes at once and does not wait for the reply, so selected_rule_view returns null
  // from here on.
  selected_rule_.reset();
  perform_delete("rules.delete", params, std::move(text));
  emit changed();
}

// Decides on the selected rule's review whatever its state, where accept_all_reviews picks the
// pending ones. Without a selection or a review nothing is sent.
void KespApp::review_decide(model::GuardDecision decision) {
  const api::RuleView* rule = selected_rule_view();
  if (rule == nullptr || !rule->review) return;
  guard_decide(std::vector<std::string>{rule->review->id}, decision);
}

void KespApp::accept_all_reviews() {
  // What the window shows, not what may have come in since: each review by its id.
  std::vector<std::string> ids;
  // Of three rules, one with a pending review, one with a review in another state and one with
  // none, only the first adds an id.
  for (const auto& rule : rules_)
    if (rule.review && rule.review->state == model::ReviewState::Pending)
      ids.push_back(rule.review->id);
  if (ids.empty()) return;
  guard_decide(std::move(ids), model::GuardDecision::Accept);
}

// ---- the rule editor ------------------------------------------------------------------------

void KespApp::open_rule_editor(const logic::RuleForm& form, std::optional<RuleTarget> target) {
  // The target alone decides what saving does: with one, save_rule updates that rule, and without
  // one it creates a new rule. The title receives the name only when there is a target.
  RuleEditor editor;
  editor.title = logic::editor_title(
      false, target ? std::optional<std::string_view>(form.name) : std::nullopt);
  editor.target = std::move(target);
  editor.direction = form.direction;
  editor.action = form.action;
  // A new number for each opening. save_rule hands it to the completion, and on_rule_saved drops a
  // reply whose number is not that of the open editor.
  editor.opening = ++editor_openings_;
  drop_row_menu();
  rule_editor_ = std::move(editor);
  // One editor at a time: editor_save_enabled and on_editor_enter look at rule_editor_ first and
  // count on the other being gone.
  wildcard_editor_.reset();
  // Overwrites whatever was there, so a caller that opens the editor for another kind of target
  // has to set editor_ after this call.
  editor_ = OpenEditor{EditorKind::Rule, NewRule{}};
  // From here on the texts live in the inputs, while direction and action stay in rule_editor_.
  // save_rule gathers the form from both places.
  set_input_text(input(Input::RuleName), form.name);
  set_input_text(input(Input::RuleProgram), form.program);
  set_input_text(input(Input::RuleService), form.service);
  set_input_text(input(Input::RuleProtocol), form.protocol);
  set_input_text(input(Input::RuleLocalPorts), form.local_ports);
  set_input_text(input(Input::RuleRemotePorts), form.remote_ports);
  set_input_text(input(Input::RuleRemoteAddresses), form.remote_addresses);
  set_input_text(input(Input::RuleDescription), form.description);
  focus_ = Focus::on(Input::RuleName);
  emit changed();
}

// Closed while a save is under way, so that one form is not sent twice, and while kesp is not
// known to be enabled.
bool KespApp::editor_save_enabled() const {
  if (rule_editor_) return !rule_editor_->saving && kesp_enabled();
  return wildcard_editor_.has_value() && !wildcard_editor_->saving && kesp_enabled();
}

// Held to the condition of editor_save_enabled, because save_rule itself checks only for an open
// editor and a save under way.
void KespApp::on_editor_enter() {
  if (!editor_save_enabled()) return;
  if (rule_editor_) {
    save_rule();
  } else {
    save_wildcard();
  }
}

void KespApp::set_rule_editor_direction(model::Direction direction) {
  if (!rule_editor_) return;
  rule_editor_->direction = direction;
  emit changed();
}

void KespApp::set_rule_editor_action(model::Action action) {
  if (!rule_editor_) return;
  rule_editor_->action = action;
  emit changed();
}

// Reads the form, turns it into a spec and sends a create or an update. The editor stays open with
// its texts until the reply comes. A form that to_spec refuses shows its error and sends nothing.
void KespApp::save_rule() {
  if (!rule_editor_ || rule_editor_->saving) return;
  logic::RuleForm form;
  form.name = input_text(input(Input::RuleName));
  form.program = input_text(input(Input::RuleProgram));
  form.service = input_text(input(Input::RuleService));
  form.protocol = input_text(input(Input::RuleProtocol));
  form.local_ports = input_text(input(Input::RuleLocalPorts));
  form.remote_ports = input_text(input(Input::RuleRemotePorts));
  form.remote_addresses = input_text(input(Input::RuleRemoteAddresses));
  form.description = input_text(input(Input::RuleDescription));
  form.direction = rule_editor_->direction;
  form.action = rule_editor_->action;
  // Cleared before the check, so that a corrected form does not show the old error while its
  // request is out.
  rule_editor_->error.reset();
  auto spec = form.to_spec();
  if (!spec) {
    rule_editor_->error = std::move(spec.error());
    emit changed();
    return;
  }
  // Set only once the form has passed: a refused form gets no reply, and nothing would clear the
  // flag again.
  rule_editor_->saving = true;
  const std::uint64_t opening = rule_editor_->opening;
  if (!rule_editor_->target) {
    api::RuleCreateParams params;
    params.spec = std::move(*spec);
    params.reason = std::string(kReason);
    bridge_->call_rules_create(params, rule_saved_completion("created", opening));
  } else {
    api::RuleUpdateParams params;
    params.id = rule_editor_->target->id;
    // This is the revision the editor was opened on, not the one rules_ may hold by now, so a
    // change made in between can show up as a conflict.
    params.expected_revision = rule_editor_->target->revision;
    params.reason = std::string(kReason);
    // Every field but `enabled`: an edit keeps the rule's state. Empty texts clear a program or
    // service limit.
    model::RulePatch& patch = params.patch;
    patch.name = spec->name;
    patch.program = spec->program.value_or("");
    patch.service = spec->service.value_or("");
    patch.direction = spec->direction;
    patch.action = spec->action;
    patch.protocol = spec->protocol;
    patch.local_ports = spec->local_ports;
    patch.remote_ports = spec->remote_ports;
    patch.remote_addresses = spec->remote_addresses;
    patch.description = spec->description;
    bridge_->call_rules_update(params, rule_saved_completion("saved", opening));
  }
  emit changed();
}

// Success closes the editor, selects the rule and reloads the page's data. Failure keeps the
// editor open with its texts and an error, so they can be corrected and sent again.
void KespApp::on_rule_saved(CallResult<api::RuleView>& result, std::string_view verb,
                            std::uint64_t opening) {
  // Closed, or closed and opened again since: the reply belongs to an editor that is gone.
  if (!rule_editor_ || rule_editor_->opening != opening) return;
  // Cleared for both outcomes, since a failed save has to be repeatable.
  rule_editor_->saving = false;
  if (!result) {
    rule_editor_->error = logic::field_error(result.error(), bridge_->pipe_name());
    // A conflict means the held rules are out of date, so they are loaded again.
    if (result.error().code == "E_CONFLICT") load_rules();
    return;
  }
  close_editor();
  // Taken from the reply, because a rule just created had no id here before.
  selected_rule_ = result->id;
  status_message_ = format("Rule '{}' {}.", logic::safe_text(result->name), verb);
  status_message_is_error_ = false;
  load_page_data();
}

}  // namespace kesp::ui::app

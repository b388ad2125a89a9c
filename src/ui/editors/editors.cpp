// The editors' opening and closing, their focus cycle, the rule editor's save and the wildcard
// editor's preview and save.
#include "ui/editors/editors.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>
#include <variant>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/logic/blocked_page.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/logic/status_text.hpp"
#include "ui/runtime/services.hpp"

namespace kesp::ui::editors {

namespace api = core::api;
namespace model = core::model;
using bridge::CallResult;
using core::text::format;
using pages::host::kReason;

namespace {

constexpr std::chrono::milliseconds kPreviewWait{500};
constexpr std::size_t kPreviewLimit = 50;

}  // namespace

// Call this once: the slots are lambdas, which Qt cannot tell apart, so a second call would handle
// every Enter and every pattern change twice. `host_` is the context object, so Qt drops the
// connections when it is destroyed.
void Editors::watch_inputs() {
  // Enter in any of an editor's inputs saves as its button does.
  for (Input which : kRuleInputs)
    QObject::connect(&host_.input(which), &pages::host::TextInput::confirmed, &host_,
                     [this] { on_editor_enter(); });
  for (Input which : kWildcardInputs)
    QObject::connect(&host_.input(which), &pages::host::TextInput::confirmed, &host_,
                     [this] { on_editor_enter(); });
  QObject::connect(&host_.input(Input::WildcardPattern), &pages::host::TextInput::changed, &host_,
                   [this] { on_wildcard_pattern_changed(); });
}

void Editors::open_editor(EditorTarget target) {
  // `kind` is read first and `target` is moved only in the last step, because `edit`, `note` and
  // `folder` point into it. open_rule_editor() and open_wildcard_editor() put a blank NewRule or
  // NewWildcard into `editor_`, so the real target must be stored after them, not before.
  const EditorKind kind = editor_kind(target);
  if (kind == EditorKind::Rule) {
    // The rule editor's forms: a new rule, an existing one, or one for a notification's program.
    if (const auto* edit = std::get_if<EditRule>(&target)) {
      // The id and revision make a later save an update of this rule; without a RuleTarget, as for
      // a notification, the filled form is saved as a new rule.
      open_rule_editor(logic::RuleForm::from_view(edit->rule),
                       RuleTarget{edit->rule.id, edit->rule.revision});
    } else if (const auto* note = std::get_if<RuleFromNotification>(&target)) {
      open_rule_editor(logic::rule_form_from_notification(note->notification), std::nullopt);
    } else {
      open_rule_editor(logic::RuleForm{}, std::nullopt);
    }
    editor_ = OpenEditor{kind, std::move(target)};
    return;
  }
  // The wildcard editor's forms: a new wildcard, an existing one, or one for a program's folder.
  if (const auto* edit = std::get_if<EditWildcard>(&target)) {
    open_wildcard_editor(logic::WildcardForm::from_view(edit->wildcard),
                         WildcardTarget{edit->wildcard.id.to_string(), edit->wildcard.revision});
  } else if (const auto* folder = std::get_if<FolderWildcard>(&target)) {
    // A program that yields no folder wildcard opens the blank form.
    open_wildcard_editor(logic::folder_wildcard(folder->program).value_or(logic::WildcardForm{}),
                         std::nullopt);
  } else {
    open_wildcard_editor(logic::WildcardForm{}, std::nullopt);
  }
  editor_ = OpenEditor{kind, std::move(target)};
}

// Used by cancel and by a successful save. A save still under way is not called back: its reply
// finds no editor, or one with another opening number, and is dropped.
void Editors::close_editor() {
  editor_.reset();
  rule_editor_.reset();
  wildcard_editor_.reset();
  // The tables take the keys again.
  host_.focus_main_view();
  emit host_.changed();
}

bool Editors::on_cancel_editor() {
  if (!editor_open()) return false;
  close_editor();
  return true;
}

// The stops that come and go: a save button is skipped while saving is not possible, the broad box
// while it is hidden. Text inputs and other controls are stops at any time.
bool Editors::can_stop_at(const Stop& stop) const {
  const auto* id = std::get_if<std::string_view>(&stop);
  if (id == nullptr) return true;
  if (*id == "r-save" || *id == "wc-save") return editor_save_enabled();
  if (*id == "wc-broad") return broad_box_shown();
  return true;
}

void Editors::move_editor_focus(bool backward) {
  if (!editor_) return;
  const std::span<const Stop> order = editor_->kind == EditorKind::Rule
                                          ? std::span<const Stop>(kRuleFocusOrder)
                                          : std::span<const Stop>(kWildcardFocusOrder);
  const std::size_t n = order.size();
  const auto holds_focus = [&](const Stop& stop) {
    if (const auto* input = std::get_if<Input>(&stop)) return host_.typing_in(*input);
    return std::get<std::string_view>(stop) == host_.focused_control();
  };
  const auto found = std::find_if(order.begin(), order.end(), holds_focus);
  // From outside the cycle forward starts at its first stop, backward at its last.
  std::size_t at = found != order.end() ? static_cast<std::size_t>(found - order.begin())
                                        : (backward ? 0 : n - 1);
  // At most n steps, so the search ends even when every stop is refused. The remainder wraps it:
  // with 5 stops and no focus in the cycle, forward starts at 4 and tries (4 + 1) % 5 = 0 first,
  // backward starts at 0 and tries (0 + 5 - 1) % 5 = 4. Adding n before taking 1 keeps the
  // unsigned index from going below 0.
  for (std::size_t step = 0; step < n; ++step) {
    at = backward ? (at + n - 1) % n : (at + 1) % n;
    if (!can_stop_at(order[at])) continue;
    if (const auto* input = std::get_if<Input>(&order[at])) {
      host_.focus_input(*input);
    } else {
      host_.focus_control(std::get<std::string_view>(order[at]));
    }
    break;
  }
  emit host_.changed();
}

bool Editors::editor_save_enabled() const {
  if (rule_editor_) return !rule_editor_->saving && host_.kesp_enabled();
  return wildcard_editor_.has_value() && !wildcard_editor_->saving && host_.kesp_enabled();
}

void Editors::on_editor_enter() {
  // save_rule() and save_wildcard() check for a save under way but not for host_.kesp_enabled(),
  // so Enter must pass this test first.
  if (!editor_save_enabled()) return;
  if (rule_editor_) {
    save_rule();
  } else {
    save_wildcard();
  }
}

// ---- the rule editor ------------------------------------------------------------------------

void Editors::open_rule_editor(const logic::RuleForm& form, std::optional<RuleTarget> target) {
  // Of the form, only direction and action are kept in the editor's state; the texts live in the
  // inputs, where save_rule() reads them back.
  RuleEditor editor;
  editor.title = logic::editor_title(
      false, target ? std::optional<std::string_view>(form.name) : std::nullopt);
  editor.target = std::move(target);
  editor.direction = form.direction;
  editor.action = form.action;
  // Each opening gets its own number, from a counter both editors share, so a reply can be matched
  // to the opening that asked for it.
  editor.opening = ++editor_openings_;
  if (hooks_.opening) hooks_.opening();
  rule_editor_ = std::move(editor);
  wildcard_editor_.reset();
  editor_ = OpenEditor{EditorKind::Rule, NewRule{}};
  fill(Input::RuleName, form.name);
  fill(Input::RuleProgram, form.program);
  fill(Input::RuleService, form.service);
  fill(Input::RuleProtocol, form.protocol);
  fill(Input::RuleLocalPorts, form.local_ports);
  fill(Input::RuleRemotePorts, form.remote_ports);
  fill(Input::RuleRemoteAddresses, form.remote_addresses);
  fill(Input::RuleDescription, form.description);
  host_.focus_input(Input::RuleName);
  emit host_.changed();
}

// A choice that arrives with no rule editor open is ignored; otherwise it waits in the state for
// the save.
void Editors::set_rule_editor_direction(model::Direction direction) {
  if (!rule_editor_) return;
  rule_editor_->direction = direction;
  emit host_.changed();
}

void Editors::set_rule_editor_action(model::Action action) {
  if (!rule_editor_) return;
  rule_editor_->action = action;
  emit host_.changed();
}

// Builds a form from the inputs and the state, stops at the form's own faults, and else sends a
// create or an update whose reply comes to on_rule_saved(). The `saving` test keeps a second Enter
// from sending the same rule twice.
void Editors::save_rule() {
  if (!rule_editor_ || rule_editor_->saving) return;
  logic::RuleForm form;
  form.name = input_text(Input::RuleName);
  form.program = input_text(Input::RuleProgram);
  form.service = input_text(Input::RuleService);
  form.protocol = input_text(Input::RuleProtocol);
  form.local_ports = input_text(Input::RuleLocalPorts);
  form.remote_ports = input_text(Input::RuleRemotePorts);
  form.remote_addresses = input_text(Input::RuleRemoteAddresses);
  form.description = input_text(Input::RuleDescription);
  form.direction = rule_editor_->direction;
  form.action = rule_editor_->action;
  rule_editor_->errors = form.field_errors();
  if (!rule_editor_->errors.empty()) {
    emit host_.changed();
    return;
  }
  // `spec` is dereferenced below without a test: to_spec() must give a value whenever
  // field_errors() is empty.
  auto spec = form.to_spec();
  // Set before the request goes out, so the reply, however early, is what clears it.
  rule_editor_->saving = true;
  const std::uint64_t opening = rule_editor_->opening;
  const auto saved = [this, opening](std::string verb) {
    return pages::host::request_completion<api::RuleView>(
        host_, [this, verb = std::move(verb), opening](CallResult<api::RuleView>& r) {
          on_rule_saved(r, verb, opening);
        });
  };
  if (!rule_editor_->target) {
    api::RuleCreateParams params;
    params.spec = std::move(*spec);
    params.reason = std::string(kReason);
    host_.service_bridge().call_rules_create(params, saved("created"));
  } else {
    api::RuleUpdateParams params;
    params.id = rule_editor_->target->id;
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
    host_.service_bridge().call_rules_update(params, saved("saved"));
  }
  emit host_.changed();
}

void Editors::on_rule_saved(CallResult<api::RuleView>& result, const std::string& verb,
                            std::uint64_t opening) {
  // Closed, or closed and opened again since: the reply belongs to an editor that is gone.
  if (!rule_editor_ || rule_editor_->opening != opening) return;
  rule_editor_->saving = false;
  // A failure leaves the editor and its texts in place, with the service's answer as the only
  // error, so the user can correct and save again.
  if (!result) {
    rule_editor_->errors = {logic::rule_save_error(result.error(), host_.pipe_name())};
    if (result.error().code == "E_CONFLICT" && hooks_.rules_stale) hooks_.rules_stale();
    return;
  }
  // Closed first, so the hook, the message and the reload meet a window without an editor.
  // `result` does not belong to the editor and stays usable.
  close_editor();
  if (hooks_.rule_saved) hooks_.rule_saved(result->id);
  host_.put_status_message(format("Rule '{}' {}.", logic::safe_text(result->name), verb), false);
  host_.reload_page();
}

// ---- the wildcard editor --------------------------------------------------------------------

void Editors::open_wildcard_editor(const logic::WildcardForm& form,
                                   std::optional<WildcardTarget> target) {
  WildcardEditor editor;
  editor.title =
      logic::editor_title(true, target ? std::optional<std::string_view>(form.name) : std::nullopt);
  editor.target = std::move(target);
  editor.direction = form.direction;
  editor.action = form.action;
  editor.enabled = form.enabled;
  editor.broad_confirmed = form.broad_confirmed;
  // Ties a stored confirmation to the pattern it was given for. Only an existing wildcard gets
  // this; on_wildcard_pattern_changed() drops the confirmation once the text differs.
  if (editor.target && form.broad_confirmed) editor.confirmed_pattern = form.pattern;
  editor.opening = ++editor_openings_;
  if (hooks_.opening) hooks_.opening();
  rule_editor_.reset();
  wildcard_editor_ = std::move(editor);
  // Open before anything is drawn (open_editor puts its own target in afterwards).
  editor_ = OpenEditor{EditorKind::Wildcard, NewWildcard{}};
  fill(Input::WildcardName, form.name);
  fill(Input::WildcardPriority, form.priority);
  fill(Input::WildcardDescription, form.description);
  fill(Input::WildcardPattern, form.pattern);
  // Comes after the fills and after the editor is set: it takes the pattern from the input and
  // returns early without an editor.
  schedule_wildcard_preview();
  host_.focus_input(Input::WildcardName);
  emit host_.changed();
}

void Editors::on_wildcard_pattern_changed() {
  if (!wildcard_editor_) return;
  WildcardEditor& e = *wildcard_editor_;
  // A confirmation that came with the wildcard holds for its own pattern alone. Going from P to Q
  // clears the tick and forgets P, so typing P again does not bring the tick back.
  if (e.confirmed_pattern && input_text(Input::WildcardPattern) != *e.confirmed_pattern) {
    e.broad_confirmed = false;
    e.confirmed_pattern.reset();
  }
  schedule_wildcard_preview();
  emit host_.changed();
}

// Every change takes a new generation and starts its own timer; none is cancelled, the older ones
// just find their number out of date. With changes at 0 ms and 300 ms as generations 4 and 5, the
// timer at 500 ms sees 5 and stops, and the one at 800 ms sends the request.
void Editors::schedule_wildcard_preview() {
  const std::string pattern = input_text(Input::WildcardPattern);
  if (!wildcard_editor_) return;
  const std::uint64_t generation = ++wildcard_editor_->preview_generation;
  // Nothing to preview. The generation was raised already, so a timer or reply for the earlier
  // text cannot bring an old result back.
  if (core::text::trim(pattern).empty()) {
    wildcard_editor_->preview.reset();
    wildcard_editor_->preview_error.reset();
    wildcard_editor_->pattern_error.reset();
    return;
  }
  host_.services().scheduler->after(kPreviewWait, [life = host_.receiver(), this, pattern,
                                                   generation] {
    // `this` is touched only after the lock shows that the receiver still exists.
    if (!life.lock()) return;
    if (!wildcard_editor_ || wildcard_editor_->preview_generation != generation) return;
    api::WildcardPreviewParams params;
    params.pattern = pattern;
    params.limit = kPreviewLimit;
    // Only a reply to the newest pattern is shown; the status line is not touched.
    host_.service_bridge().call_wildcards_preview(
        params, {host_.receiver(), [this, generation, pattern](CallResult<api::PreviewResult>&& r) {
                   on_wildcard_preview(r, generation, pattern);
                 }});
  });
}

// After a reply is accepted, exactly one of `preview`, `pattern_error` and `preview_error` is set.
// The generation is tested again here because the pattern may have changed while the request was
// under way.
void Editors::on_wildcard_preview(CallResult<api::PreviewResult>& result, std::uint64_t generation,
                                  const std::string& pattern) {
  if (!wildcard_editor_ || wildcard_editor_->preview_generation != generation) return;
  WildcardEditor& e = *wildcard_editor_;
  // Kept as typed, untrimmed: save_wildcard() uses this result only when the input still holds the
  // same text.
  e.previewed_pattern = pattern;
  e.pattern_error.reset();
  if (result) {
    e.preview = std::move(*result);
    e.preview_error.reset();
  } else {
    e.preview.reset();
    logic::FieldError error = logic::wildcard_save_error(result.error(), host_.pipe_name());
    if (error.field == "pattern") {
      // The fault is the pattern's: it is shown beside it.
      e.pattern_error = std::move(error.message);
      e.preview_error.reset();
    } else {
      e.preview_error = host_.error_sentence(result.error());
    }
  }
  emit host_.changed();
}

// The box shows when the preview calls the pattern broad, when a save was stopped for lack of the
// confirmation, or while it is ticked; without the last case a ticked box could vanish and still
// be sent as confirmed.
bool Editors::broad_box_shown() const {
  if (!wildcard_editor_) return false;
  const WildcardEditor& e = *wildcard_editor_;
  return (e.preview && e.preview->broad) ||
         std::ranges::any_of(e.errors,
                             [](const auto& error) { return error.field == "confirm_broad"; }) ||
         e.broad_confirmed;
}

void Editors::set_wildcard_editor_direction(model::Direction direction) {
  if (!wildcard_editor_) return;
  wildcard_editor_->direction = direction;
  emit host_.changed();
}

void Editors::set_wildcard_editor_action(model::Action action) {
  if (!wildcard_editor_) return;
  wildcard_editor_->action = action;
  emit host_.changed();
}

void Editors::on_wildcard_enabled_clicked(bool checked) {
  if (!wildcard_editor_) return;
  wildcard_editor_->enabled = checked;
  emit host_.changed();
}

// A click makes the tick the user's own: with the stored pattern forgotten, later pattern changes
// leave it alone.
void Editors::on_broad_confirm_clicked(bool checked) {
  if (!wildcard_editor_) return;
  wildcard_editor_->broad_confirmed = checked;
  wildcard_editor_->confirmed_pattern.reset();
  emit host_.changed();
}

// Takes the same path as save_rule(), with what the preview found added to the form's own errors.
void Editors::save_wildcard() {
  if (!wildcard_editor_ || wildcard_editor_->saving) return;
  WildcardEditor& e = *wildcard_editor_;
  logic::WildcardForm form;
  form.name = input_text(Input::WildcardName);
  form.pattern = input_text(Input::WildcardPattern);
  form.priority = input_text(Input::WildcardPriority);
  form.description = input_text(Input::WildcardDescription);
  form.direction = e.direction;
  form.action = e.action;
  form.enabled = e.enabled;
  form.broad_confirmed = e.broad_confirmed;
  e.errors = form.field_errors();
  // A save the form's own faults stop says at once what the service would also refuse, as the
  // preview of this very pattern found it; otherwise the service judges it.
  if (!e.errors.empty() && e.previewed_pattern == form.pattern) {
    const auto has = [&](std::string_view field) {
      return std::ranges::any_of(e.errors, [&](const auto& f) { return f.field == field; });
    };
    // has() keeps a field from getting two messages. If the form fails on its priority and its
    // pattern was previewed as broad but is not confirmed, both faults show after one attempt.
    if (e.pattern_error && !has("pattern")) e.errors.push_back({"pattern", *e.pattern_error});
    if (e.preview && e.preview->broad && !e.broad_confirmed)
      e.errors.push_back({"confirm_broad", logic::broad_pattern_text(core::text::trim(form.pattern),
                                                                     e.preview->base)});
  }
  if (!e.errors.empty()) {
    emit host_.changed();
    return;
  }
  const std::uint64_t opening = e.opening;
  auto done = pages::host::request_completion<api::WildcardView>(
      host_, [this, opening](CallResult<api::WildcardView>& r) { on_wildcard_saved(r, opening); });
  if (!e.target) {
    // Relies, as save_rule() does, on to_spec() and to_patch() having a value once field_errors()
    // is empty.
    auto spec = form.to_spec();
    api::WildcardCreateParams params;
    params.spec = std::move(*spec);
    params.confirm_broad = form.broad_confirmed;
    params.reason = std::string(kReason);
    e.saving = true;
    host_.service_bridge().call_wildcards_create(params, std::move(done));
  } else {
    auto patch = form.to_patch();
    api::WildcardUpdateParams params;
    params.id = e.target->id;
    params.patch = std::move(*patch);
    params.expected_revision = e.target->revision;
    params.confirm_broad = form.broad_confirmed;
    params.reason = std::string(kReason);
    e.saving = true;
    host_.service_bridge().call_wildcards_update(params, std::move(done));
  }
  emit host_.changed();
}

void Editors::on_wildcard_saved(CallResult<api::WildcardView>& result, std::uint64_t opening) {
  // Closed, or closed and opened again since: the reply belongs to an editor that is gone.
  if (!wildcard_editor_ || wildcard_editor_->opening != opening) return;
  wildcard_editor_->saving = false;
  if (!result) {
    wildcard_editor_->errors = {logic::wildcard_save_error(result.error(), host_.pipe_name())};
    // Hooks may be unset, so each is tested before its call. This one fires for a conflict only;
    // any other error just shows in the editor.
    if (result.error().code == "E_CONFLICT" && hooks_.wildcards_stale) hooks_.wildcards_stale();
    return;
  }
  close_editor();
  host_.put_status_message(format("Wildcard '{}' saved; {}.", logic::safe_text(result->spec.name),
                                  logic::plural(result->derived_count, "derived rule")),
                           false);
  host_.reload_page();
}

}  // namespace kesp::ui::editors

// The wildcards page's actions and the wildcard editor: its form, the live preview of the typed
// pattern and the save.
#include <algorithm>
#include <string>
#include <utility>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::app {

namespace api = core::api;
namespace model = core::model;
using bridge::CallResult;
using core::text::format;

namespace {

constexpr std::chrono::milliseconds kPreviewWait{500};
constexpr std::size_t kPreviewLimit = 50;

const api::WildcardView* find_wildcard(const std::vector<api::WildcardView>& list,
                                       const core::uuid::Uuid& id) {
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const api::WildcardView& w) { return w.id == id; });
  return found != list.end() ? &*found : nullptr;
}

}  // namespace

std::string KespApp::wildcard_delete_key(const core::uuid::Uuid& id) {
  return "wildcard-delete:" + id.to_string();
}

void KespApp::edit_wildcard(const core::uuid::Uuid& id) {
  const api::WildcardView* w = find_wildcard(wildcards_, id);
  if (w == nullptr) return;
  open_editor(EditWildcard{*w});
}

void KespApp::toggle_wildcard(const core::uuid::Uuid& id) {
  const api::WildcardView* w = find_wildcard(wildcards_, id);
  if (w == nullptr) return;
  api::WildcardUpdateParams params;
  params.id = w->id.to_string();
  params.patch.enabled = !w->spec.enabled;
  params.expected_revision = w->revision;
  params.confirm_broad = w->broad;
  params.reason = std::string(kReason);
  std::string text = format("Wildcard '{}' {}.", logic::safe_text(w->spec.name),
                            w->spec.enabled ? "disabled" : "enabled");
  confirm_.clear();
  bridge_->call_wildcards_update_quick(params,
                                       write_completion(std::move(text), AfterWrite::Reload));
  emit changed();
}

void KespApp::delete_wildcard(const core::uuid::Uuid& id) {
  const api::WildcardView* w = find_wildcard(wildcards_, id);
  if (w == nullptr) return;
  if (!confirm_or_arm(wildcard_delete_key(w->id))) {
    emit changed();
    return;
  }
  api::DeleteParams params;
  params.id = w->id.to_string();
  params.reason = std::string(kReason);
  // The name and count as the list stood at the click; "rules" for every count.
  std::string text = format("Wildcard '{}' deleted with its {} derived rules.",
                            logic::safe_text(w->spec.name), w->derived_count);
  confirm_.clear();
  perform_delete("wildcards.delete", params, std::move(text));
  emit changed();
}

// ---- the wildcard editor --------------------------------------------------------------------

void KespApp::open_wildcard_editor(const logic::WildcardForm& form,
                                   std::optional<WildcardTarget> target) {
  WildcardEditor editor;
  editor.title =
      logic::editor_title(true, target ? std::optional<std::string_view>(form.name) : std::nullopt);
  editor.target = std::move(target);
  editor.direction = form.direction;
  editor.action = form.action;
  editor.enabled = form.enabled;
  editor.broad_confirmed = form.broad_confirmed;
  if (editor.target && form.broad_confirmed) editor.confirmed_pattern = form.pattern;
  editor.opening = ++editor_openings_;
  drop_row_menu();
  rule_editor_.reset();
  wildcard_editor_ = std::move(editor);
  // Open before anything is drawn (open_editor puts its own target in afterwards).
  editor_ = OpenEditor{EditorKind::Wildcard, NewWildcard{}};
  set_input_text(input(Input::WildcardName), form.name);
  set_input_text(input(Input::WildcardPriority), form.priority);
  set_input_text(input(Input::WildcardDescription), form.description);
  set_input_text(input(Input::WildcardPattern), form.pattern);
  schedule_wildcard_preview();
  focus_ = Focus::on(Input::WildcardName);
  emit changed();
}

void KespApp::on_wildcard_pattern_changed() {
  if (!wildcard_editor_) return;
  WildcardEditor& e = *wildcard_editor_;
  if (e.confirmed_pattern && input(Input::WildcardPattern).text() != *e.confirmed_pattern) {
    e.broad_confirmed = false;
    e.confirmed_pattern.reset();
  }
  schedule_wildcard_preview();
  emit changed();
}

void KespApp::schedule_wildcard_preview() {
  const std::string pattern = input(Input::WildcardPattern).text();
  if (!wildcard_editor_) return;
  const std::uint64_t generation = ++wildcard_editor_->preview_generation;
  if (core::text::trim(pattern).empty()) {
    wildcard_editor_->preview.reset();
    wildcard_editor_->preview_error.reset();
    return;
  }
  services_.scheduler->after(
      kPreviewWait, runtime::while_alive(life_, [this, pattern, generation] {
        if (!wildcard_editor_ || wildcard_editor_->preview_generation != generation) return;
        api::WildcardPreviewParams params;
        params.pattern = pattern;
        params.limit = kPreviewLimit;
        // Only a reply to the newest pattern is shown; the status line is not touched.
        bridge_->call_wildcards_preview(
            params, {life_, [this, generation](CallResult<api::PreviewResult>&& r) {
                       on_wildcard_preview(r, generation);
                     }});
      }));
}

void KespApp::on_wildcard_preview(CallResult<api::PreviewResult>& result,
                                  std::uint64_t generation) {
  if (!wildcard_editor_ || wildcard_editor_->preview_generation != generation) return;
  if (result) {
    wildcard_editor_->preview = std::move(*result);
    wildcard_editor_->preview_error.reset();
  } else {
    wildcard_editor_->preview.reset();
    wildcard_editor_->preview_error = sentence(result.error());
  }
  emit changed();
}

bool KespApp::broad_box_shown() const {
  if (!wildcard_editor_) return false;
  const WildcardEditor& e = *wildcard_editor_;
  return (e.preview && e.preview->broad) || (e.error && e.error->field == "confirm_broad") ||
         e.broad_confirmed;
}

void KespApp::set_wildcard_editor_direction(model::Direction direction) {
  if (!wildcard_editor_) return;
  wildcard_editor_->direction = direction;
  emit changed();
}

void KespApp::set_wildcard_editor_action(model::Action action) {
  if (!wildcard_editor_) return;
  wildcard_editor_->action = action;
  emit changed();
}

void KespApp::on_wildcard_enabled_clicked(bool checked) {
  if (!wildcard_editor_) return;
  wildcard_editor_->enabled = checked;
  emit changed();
}

void KespApp::on_broad_confirm_clicked(bool checked) {
  if (!wildcard_editor_) return;
  wildcard_editor_->broad_confirmed = checked;
  wildcard_editor_->confirmed_pattern.reset();
  emit changed();
}

void KespApp::save_wildcard() {
  if (!wildcard_editor_ || wildcard_editor_->saving) return;
  WildcardEditor& e = *wildcard_editor_;
  logic::WildcardForm form;
  form.name = input_text(input(Input::WildcardName));
  form.pattern = input_text(input(Input::WildcardPattern));
  form.priority = input_text(input(Input::WildcardPriority));
  form.description = input_text(input(Input::WildcardDescription));
  form.direction = e.direction;
  form.action = e.action;
  form.enabled = e.enabled;
  form.broad_confirmed = e.broad_confirmed;
  e.error.reset();
  const std::uint64_t opening = e.opening;
  auto done = bridge::Completion<api::WildcardView>{
      life_, [this, opening](CallResult<api::WildcardView>&& r) {
        if (!r && r.error().unavailable) status_ = logic::StatusFailed{sentence(r.error())};
        on_wildcard_saved(r, opening);
        emit changed();
      }};
  if (!e.target) {
    auto spec = form.to_spec();
    if (!spec) {
      e.error = std::move(spec.error());
      emit changed();
      return;
    }
    api::WildcardCreateParams params;
    params.spec = std::move(*spec);
    params.confirm_broad = form.broad_confirmed;
    params.reason = std::string(kReason);
    e.saving = true;
    bridge_->call_wildcards_create(params, std::move(done));
  } else {
    auto patch = form.to_patch();
    if (!patch) {
      e.error = std::move(patch.error());
      emit changed();
      return;
    }
    api::WildcardUpdateParams params;
    params.id = e.target->id;
    params.patch = std::move(*patch);
    params.expected_revision = e.target->revision;
    params.confirm_broad = form.broad_confirmed;
    params.reason = std::string(kReason);
    e.saving = true;
    bridge_->call_wildcards_update(params, std::move(done));
  }
  emit changed();
}

void KespApp::on_wildcard_saved(CallResult<api::WildcardView>& result, std::uint64_t opening) {
  // Closed, or closed and opened again since: the reply belongs to an editor that is gone.
  if (!wildcard_editor_ || wildcard_editor_->opening != opening) return;
  wildcard_editor_->saving = false;
  if (!result) {
    logic::FieldError error = logic::field_error(result.error(), bridge_->pipe_name());
    if (result.error().code == "E_BROAD_PATTERN_UNCONFIRMED") {
      error.field = "confirm_broad";
      error.message = logic::broad_refusal_text(error.message);
    }
    wildcard_editor_->error = std::move(error);
    if (result.error().code == "E_CONFLICT") load_wildcards();
    return;
  }
  close_editor();
  status_message_ = format("Wildcard '{}' saved; {} derived rules.",
                           logic::safe_text(result->spec.name), result->derived_count);
  status_message_is_error_ = false;
  load_page_data();
}

}  // namespace kesp::ui::app

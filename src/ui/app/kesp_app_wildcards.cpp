// The wildcards page's actions.
#include <algorithm>
#include <string>
#include <utility>

#include "core/text/format.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::app {

namespace api = core::api;
namespace model = core::model;
using bridge::CallResult;
using core::text::format;

namespace {

// The pointer leads into the list itself, so it holds only until the list is replaced or changed;
// null means the id is no longer listed.
const api::WildcardView* find_wildcard(const std::vector<api::WildcardView>& list,
                                       const core::uuid::Uuid& id) {
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const api::WildcardView& w) { return w.id == id; });
  return found != list.end() ? &*found : nullptr;
}

}  // namespace

// The prefix keeps this confirmation apart from those of other actions on the same id.
std::string KespApp::wildcard_delete_key(const core::uuid::Uuid& id) {
  return "wildcard-delete:" + id.to_string();
}

void KespApp::edit_wildcard(const core::uuid::Uuid& id) {
  const api::WildcardView* w = find_wildcard(wildcards_, id);
  if (w == nullptr) return;
  // The editor gets a copy, so a reload of the list does not pull the wildcard from under it.
  open_editor(EditWildcard{*w});
}

void KespApp::toggle_wildcard(const core::uuid::Uuid& id) {
  const api::WildcardView* w = find_wildcard(wildcards_, id);
  if (w == nullptr) return;
  api::WildcardUpdateParams params;
  params.id = w->id.to_string();
  params.patch.enabled = !w->spec.enabled;
  // The revision of the listed wildcard goes along, tying the change to the state the user saw.
  params.expected_revision = w->revision;
  // A broad wildcard is sent as confirmed at once: the toggle asks no extra question.
  params.confirm_broad = w->broad;
  params.reason = std::string(kReason);
  // Worded from the state before the change, so an enabled wildcard reads "disabled".
  std::string text = format("Wildcard '{}' {}.", logic::safe_text(w->spec.name),
                            w->spec.enabled ? "disabled" : "enabled");
  // Drops a deletion that was armed but not confirmed.
  confirm_.clear();
  bridge_->call_wildcards_update_quick(params,
                                       write_completion(std::move(text), AfterWrite::Reload));
  emit changed();
}

void KespApp::delete_wildcard(const core::uuid::Uuid& id) {
  const api::WildcardView* w = find_wildcard(wildcards_, id);
  if (w == nullptr) return;
  // The first call only arms the deletion and redraws; a call while it is armed goes on to delete.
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

}  // namespace kesp::ui::app

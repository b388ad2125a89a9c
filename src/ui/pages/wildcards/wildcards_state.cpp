// The wildcards page's load and row actions.
#include "ui/pages/wildcards/wildcards_state.hpp"

#include <algorithm>
#include <utility>

#include "core/text/format.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::pages::wildcards {

namespace api = core::api;
using bridge::CallResult;
using core::text::format;

// An error leaves the held list as it was and is only shown; a success replaces the whole list at
// once.
void WildcardsState::load() {
  using Items = api::ItemsResult<api::WildcardView>;
  host_.service_bridge().call_wildcards_list(
      host::request_completion<Items>(host_, [this](CallResult<Items>& r) {
        if (!r) return host_.show_error(r.error());
        // This ends the life of the old elements, so a pointer from find() or an index from
        // position() must not be kept across a load.
        wildcards_ = std::move(r->items);
      }));
}

std::string WildcardsState::wildcard_delete_key(const core::uuid::Uuid& id) {
  return "wildcard-delete:" + id.to_string();
}

const api::WildcardView* WildcardsState::find(const core::uuid::Uuid& id) const {
  const auto found = std::find_if(wildcards_.begin(), wildcards_.end(),
                                  [&](const api::WildcardView& w) { return w.id == id; });
  return found != wildcards_.end() ? &*found : nullptr;
}

std::vector<row_menu::RowKey> WildcardsState::row_keys() const {
  std::vector<row_menu::RowKey> keys;
  keys.reserve(wildcards_.size());
  for (const auto& w : wildcards_)
    keys.push_back(row_menu::RowKey::of_uuid(row_menu::RowKind::Wildcard, w.id));
  return keys;
}

std::optional<std::size_t> WildcardsState::position(const core::uuid::Uuid& id) const {
  for (std::size_t at = 0; at < wildcards_.size(); ++at)
    if (wildcards_[at].id == id) return at;
  return std::nullopt;
}

void WildcardsState::edit_wildcard(const core::uuid::Uuid& id) {
  // The editor request below gets its own copy of the view, so a later reload of the list cannot
  // change or invalidate what was handed over.
  const api::WildcardView* w = find(id);
  if (w == nullptr) return;
  editors_.open_editor(editors::EditWildcard{*w});
}

void WildcardsState::toggle_wildcard(const core::uuid::Uuid& id) {
  const api::WildcardView* w = find(id);
  if (w == nullptr) return;
  api::WildcardUpdateParams params;
  params.id = w->id.to_string();
  // The new value is the opposite of the held one, and the revision sent with it is that of the
  // same held view.
  params.patch.enabled = !w->spec.enabled;
  params.expected_revision = w->revision;
  // A broad wildcard is confirmed by its own flag, so the switch asks no question of its own.
  params.confirm_broad = w->broad;
  params.reason = std::string(host::kReason);
  // Worded from the state before the switch: a wildcard held as enabled reads "disabled" here.
  std::string text = format("Wildcard '{}' {}.", logic::safe_text(w->spec.name),
                            w->spec.enabled ? "disabled" : "enabled");
  host_.clear_confirmation();
  host_.service_bridge().call_wildcards_update_quick(
      params, host_.write_completion(std::move(text), host::AfterWrite::Reload));
  emit host_.changed();
}

void WildcardsState::delete_wildcard(const core::uuid::Uuid& id) {
  const api::WildcardView* w = find(id);
  if (w == nullptr) return;
  // The first click only arms the key and redraws the row; nothing is sent. The key contains the
  // id, so arming one wildcard does not confirm the deletion of another.
  if (!host_.confirm_or_arm(wildcard_delete_key(w->id))) {
    emit host_.changed();
    return;
  }
  api::DeleteParams params;
  params.id = w->id.to_string();
  params.reason = std::string(host::kReason);
  // The name and count as the list stood at the click.
  std::string text = format("Wildcard '{}' deleted with its {}.", logic::safe_text(w->spec.name),
                            logic::plural(w->derived_count, "derived rule"));
  host_.clear_confirmation();
  host_.service_bridge().call_delete(
      "wildcards.delete", params,
      host_.write_completion(std::move(text), host::AfterWrite::Reload));
  emit host_.changed();
}

}  // namespace kesp::ui::pages::wildcards

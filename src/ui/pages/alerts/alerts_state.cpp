// The alerts page's loads and acknowledgements.
#include "ui/pages/alerts/alerts_state.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/api/method_params.hpp"
#include "core/api/rule_results.hpp"
#include "ui/page_host/newest_first.hpp"

namespace kesp::ui::pages::alerts {

namespace api = core::api;
namespace model = core::model;
using bridge::CallResult;

// The held alerts change only in the completion, and only when the answer is good: after a failed
// load the page keeps its earlier rows and shows the error.
void AlertsState::load() {
  api::AlertsListParams params;
  params.state = show_acknowledged_ ? model::AlertFilter::All : model::AlertFilter::Open;
  using Items = api::ItemsResult<model::Alert>;
  host_.service_bridge().call_alerts_list(
      params, host::request_completion<Items>(host_, [this](CallResult<Items>& r) {
        if (!r) return host_.show_error(r.error());
        host::newest_first(r->items);
        // The whole vector is replaced, which ends pointers taken from find and can shift
        // positions; only an id stays good across a load.
        alerts_ = std::move(r->items);
      }));
}

void AlertsState::on_show_acknowledged_switch(bool on) {
  show_acknowledged_ = on;
  // The flag is stored first because load reads it to choose the filter.
  load();
  emit host_.changed();
}

// The request carries no ids and does not look at the held list, so it is sent even when that list
// is empty.
void AlertsState::ack_all() {
  api::AlertsAckParams params;
  params.all = true;
  params.reason = std::string(host::kReason);
  host_.service_bridge().call_alerts_ack(
      params, host_.write_completion("All alerts acknowledged.", host::AfterWrite::Reload));
}

void AlertsState::ack(std::size_t position) {
  // With three alerts held, positions 0 to 2 pass and 3 is refused; an empty list refuses every
  // position.
  if (position >= alerts_.size()) return;
  ack_id(alerts_[position].id);
}

void AlertsState::ack_id(const core::uuid::Uuid& id) {
  if (find(id) == nullptr) return;
  api::AlertsAckParams params;
  params.id = id;
  params.all = false;
  params.reason = std::string(host::kReason);
  host_.service_bridge().call_alerts_ack(
      params, host_.write_completion("Alert acknowledged.", host::AfterWrite::Reload));
}

const model::Alert* AlertsState::find(const core::uuid::Uuid& id) const {
  const auto it = std::find_if(alerts_.begin(), alerts_.end(),
                               [&](const model::Alert& a) { return a.id == id; });
  // The pointer leads into alerts_, so use it before a load replaces the list.
  return it == alerts_.end() ? nullptr : &*it;
}

std::vector<row_menu::RowKey> AlertsState::row_keys() const {
  std::vector<row_menu::RowKey> keys;
  keys.reserve(alerts_.size());
  for (const auto& a : alerts_)
    keys.push_back(row_menu::RowKey::of_uuid(row_menu::RowKind::Alert, a.id));
  return keys;
}

std::optional<std::size_t> AlertsState::position(const core::uuid::Uuid& id) const {
  const model::Alert* a = find(id);
  if (a == nullptr) return std::nullopt;
  // find returns an element of this same vector, so the distance from its start is the index: the
  // third alert gives 2.
  return static_cast<std::size_t>(a - alerts_.data());
}

}  // namespace kesp::ui::pages::alerts

// The overview page's statistics load.
#include "ui/pages/overview/overview_state.hpp"

#include <utility>

namespace kesp::ui::pages::overview {

using bridge::CallResult;

// Loads the blocked-connection statistics and turns the held ones into row keys. Statistics and
// arrival time are replaced together and only on success, so a failed load shows its error and
// leaves the earlier pair standing.
void OverviewState::load() {
  core::api::BlockedStatsParams params;
  params.hours = 168;
  params.top = 8;
  host_.service_bridge().call_blocked_stats(
      params, host::request_completion<core::api::BlockedStats>(
                  host_, [this](CallResult<core::api::BlockedStats>& r) {
                    if (!r) return host_.show_error(r.error());
                    stats_ = std::move(*r);
                    fetched_at_ = host_.now();
                  }));
}

// Empty before the first successful load. Entries without a program or address get no key, so
// there can be fewer keys than entries.
std::vector<row_menu::RowKey> OverviewState::row_keys() const {
  std::vector<row_menu::RowKey> keys;
  if (!stats_) return keys;
  for (const auto& p : stats_->top_programs)
    if (p.program)
      keys.push_back(row_menu::RowKey::of_text(row_menu::RowKind::Program, *p.program));
  for (const auto& r : stats_->top_remotes)
    if (!r.address.empty())
      keys.push_back(row_menu::RowKey::of_text(row_menu::RowKind::Remote, r.address));
  return keys;
}

}  // namespace kesp::ui::pages::overview

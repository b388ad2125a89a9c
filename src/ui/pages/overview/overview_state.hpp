// The overview page's state: the blocked connections' statistics of the last week.
#pragma once

#include <optional>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/time/timestamp.hpp"
#include "ui/page_host/page_host.hpp"
#include "ui/row_menu/row_key.hpp"

namespace kesp::ui::pages::overview {

class OverviewState {
 public:
  explicit OverviewState(host::PageHost& host) : host_(host) {}

  [[nodiscard]] host::PageHost& host() const { return host_; }

  // blocked.stats of 168 hours, the top 8 programs and remotes.
  void load();

  [[nodiscard]] const std::optional<core::api::BlockedStats>& stats() const { return stats_; }
  // When the statistics shown came in.
  [[nodiscard]] core::time::Timestamp fetched_at() const { return fetched_at_; }
  // The keys of the rows it shows: the top programs, then the top remotes.
  [[nodiscard]] std::vector<row_menu::RowKey> row_keys() const;

 private:
  host::PageHost& host_;
  std::optional<core::api::BlockedStats> stats_;
  core::time::Timestamp fetched_at_;
};

}  // namespace kesp::ui::pages::overview

// What the overview page shows, made from the held blocked statistics and the window's last
// status: the tiles, the bars of the two charts and the rows of the two top lists. Pure; "now"
// comes from the caller, local times use the zone in force at each converted moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/api/status_records.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::ui::logic {

struct StatTile {
  std::string title;
  std::string value;
  std::string note;

  friend bool operator==(const StatTile&, const StatTile&) = default;
};

// One bar of a chart: the axis label, the text shown while the pointer rests on it, its height.
struct ChartBar {
  std::string label;
  std::string detail;
  std::uint64_t count = 0;

  friend bool operator==(const ChartBar&, const ChartBar&) = default;
};

struct TopProgramRow {
  std::string path;  // empty without a program
  std::string name;  // the file name, or "unknown program"
  double share = 0;  // the fill of its bar, 0.02 at least
  std::string count;
  std::string age;

  friend bool operator==(const TopProgramRow&, const TopProgramRow&) = default;
};

struct TopRemoteRow {
  std::string address;  // as sent; the row is keyed only when it is not empty
  std::string text;     // the address, or "?"
  double share = 0;
  std::string count;
  std::string programs;  // "1 program", "3 programs"

  friend bool operator==(const TopRemoteRow&, const TopRemoteRow&) = default;
};

struct OverviewView {
  bool loading = true;          // no statistics yet: only the header and "Loading…"
  bool events_missing = false;  // the service records no blocked connections
  std::vector<StatTile> tiles;  // the two blocked tiles, then three more with a status
  std::vector<ChartBar> hours;  // the last 24 buckets
  std::vector<ChartBar> days;   // one per local date of all buckets
  std::vector<TopProgramRow> programs;
  std::vector<TopRemoteRow> remotes;

  friend bool operator==(const OverviewView&, const OverviewView&) = default;
};

// The fill of a share bar: the count over the largest (0 when that is 0), capped at 1 and raised
// to 2 % so that no listed row disappears.
[[nodiscard]] double share_fill(std::uint64_t count, std::uint64_t largest);

[[nodiscard]] OverviewView overview_view(const std::optional<core::api::BlockedStats>& stats,
                                         const core::api::StatusResult* status,
                                         core::time::Timestamp now);

}  // namespace kesp::ui::logic

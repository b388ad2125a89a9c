#pragma once

// The statistics of blocked.stats: attempts per hour over a window of whole hours that ends with
// the current hour, totals, and the programs and remote addresses with the most attempts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/model/blocked.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::history {

struct HourSummary;

// The start of a window of `hours` whole hours (0 counts as 1): the current UTC hour and the
// hours before it.
[[nodiscard]] time::Timestamp window_start(time::Timestamp now, std::uint32_t hours);

// Appends an empty bucket for each hour index from `from` up to `to` − 1 of the window that
// begins at `start`.
void hour_buckets(time::Timestamp start, std::uint32_t from, std::uint32_t to,
                  std::vector<api::HourBucket>& out);

// Folds records into the statistics of one window, one at a time, so that a large history need
// not be held. Records outside start..now (both included) count for nothing.
class StatsBuilder {
 public:
  StatsBuilder(time::Timestamp now, std::uint32_t hours);

  // A record of the ring; the first one counted of a program gives its spelling.
  void add(const model::BlockedConnection& record);
  // A record of the history, added after the ring's and in the order HistoryStore::visit hands
  // them. A program the ring did not spell takes the spelling of its newest record, which is the
  // first that a query of the history would list.
  void add_stored(const model::BlockedConnection& record);

  // The history's records of one hour, summed (hour_summary.hpp), as if each were handed to
  // add_stored. The summary's programs must have their slots first, each given by program_slot
  // in the order of its first record among everything the history hands.
  std::size_t program_slot(const std::string& key, const std::optional<std::string>& spelling,
                           time::Timestamp time);
  void add_hour(const HourSummary& hour, const std::vector<std::size_t>& slots);

  [[nodiscard]] api::BlockedStats finish(std::size_t top, bool available) const;

  [[nodiscard]] time::Timestamp start() const { return start_; }

 private:
  struct ProgramAcc {
    std::optional<std::string> program;
    std::uint64_t attempts = 0;
    time::Timestamp last_time;
    bool spelled_by_ring = false;
    time::Timestamp spelled_at;  // time of the stored record that gave the spelling
  };
  struct RemoteAcc {
    std::uint64_t attempts = 0;
    std::vector<std::size_t> programs;  // indexes into programs_, sorted
  };

  void count(const model::BlockedConnection& record, bool stored);

  time::Timestamp now_;
  std::uint32_t hours_;
  time::Timestamp start_;
  std::vector<std::uint64_t> hourly_;
  std::vector<ProgramAcc> programs_;
  std::unordered_map<std::string, std::size_t> by_key_;      // lower-cased program -> index
  std::unordered_map<std::string, std::size_t> by_program_;  // as written -> index
  std::unordered_map<std::string, RemoteAcc> remotes_;
  std::uint64_t total_attempts_ = 0;
  std::uint64_t entries_ = 0;
};

// The statistics of `records` (any order) for the window of `hours` ending at `now`.
[[nodiscard]] api::BlockedStats blocked_stats(const std::vector<model::BlockedConnection>& records,
                                              time::Timestamp now, std::uint32_t hours,
                                              std::size_t top, bool available);

}  // namespace kesp::core::history

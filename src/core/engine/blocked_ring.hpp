#pragma once

// The engine's ring of the newest blocked connections, and the reads its queries share. The ring
// is kept in the order its entries were made, not by time: a repeat folded into an entry moves
// that entry's time forward.

#include <deque>
#include <iterator>
#include <ranges>

#include "core/model/blocked.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::engine {

// One record of the ring; `stored` once it is in the history.
struct BlockedEntry {
  model::BlockedConnection record;
  bool stored = false;
};

// A read-only view of the ring, front (oldest entry) to back.
class BlockedRing {
 public:
  explicit BlockedRing(const std::deque<BlockedEntry>& entries) : entries_(&entries) {}

  // Copies of the records timed at or after `bound`, one at a time, in ring order.
  [[nodiscard]] auto since(time::Timestamp bound) const {
    return *entries_ |
           std::views::filter([bound](const BlockedEntry& e) { return !(e.record.time < bound); }) |
           std::views::transform([](const BlockedEntry& e) { return e.record; });
  }

  // The earliest of `start` and the times of the run's records.
  template <std::ranges::input_range Run>
  [[nodiscard]] static time::Timestamp earliest_time(time::Timestamp start, const Run& run) {
    time::Timestamp earliest = start;
    for (const BlockedEntry& e : run)
      if (e.record.time < earliest) earliest = e.record.time;
    return earliest;
  }

  // The earliest time the ring holds; the ring must not be empty.
  [[nodiscard]] time::Timestamp earliest_time() const {
    return earliest_time(entries_->front().record.time,
                         std::ranges::subrange(std::next(entries_->begin()), entries_->end()));
  }

 private:
  const std::deque<BlockedEntry>* entries_;
};

}  // namespace kesp::core::engine

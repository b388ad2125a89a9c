#pragma once

// The positions of records kept in the order appended, ordered by their `time`: a query walks
// the newest first without copying and sorting every record. Among equal times the order
// appended holds, as a stable sort of the records newest first would give it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/time/timestamp.hpp"

namespace kesp::core::audit {

class TimeOrder {
 public:
  // After the last of `records` was appended; usually the newest, which goes at the end.
  template <class Records>
  void appended(const Records& records) {
    const auto at = static_cast<std::uint32_t>(records.size() - 1);
    const auto place =
        std::upper_bound(by_time_.begin(), by_time_.end(), records[at].time,
                         [&](time::Timestamp t, std::uint32_t i) { return t < records[i].time; });
    by_time_.insert(place, at);
  }

  // After records were taken out: made again from all of them.
  template <class Records>
  void rebuild(const Records& records) {
    by_time_.resize(records.size());
    for (std::size_t i = 0; i < by_time_.size(); ++i) by_time_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(by_time_.begin(), by_time_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return records[a].time < records[b].time;
    });
  }

  // Hands positions to `visit` newest first (equal times in the order appended) from `until`
  // (itself included or not) back to `since`, until `visit` answers false.
  template <class Records, class Visit>
  void walk(const Records& records, const std::optional<time::Timestamp>& since,
            const std::optional<time::Timestamp>& until, bool until_included, Visit&& visit) const {
    auto time_at = [&](std::uint32_t i) { return records[i].time; };
    auto hi = by_time_.end();
    if (until && until_included)
      hi = std::upper_bound(by_time_.begin(), by_time_.end(), *until,
                            [&](time::Timestamp t, std::uint32_t i) { return t < time_at(i); });
    else if (until)
      hi = std::lower_bound(by_time_.begin(), by_time_.end(), *until,
                            [&](std::uint32_t i, time::Timestamp t) { return time_at(i) < t; });
    while (hi != by_time_.begin()) {
      const time::Timestamp t = time_at(*(hi - 1));
      if (since && t < *since) return;
      const auto lo =
          std::lower_bound(by_time_.begin(), hi, t,
                           [&](std::uint32_t i, time::Timestamp v) { return time_at(i) < v; });
      for (auto it = lo; it != hi; ++it)
        if (!visit(static_cast<std::size_t>(*it))) return;
      hi = lo;
    }
  }

 private:
  std::vector<std::uint32_t> by_time_;  // by time, oldest first; equal times as appended
};

}  // namespace kesp::core::audit

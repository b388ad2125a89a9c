#pragma once

// The limit on putting back what other programs change: kesp restores an object while at most
// one earlier change of it lies within ten minutes; the third change within ten minutes puts the
// object into conflict instead, so that kesp and another program do not fight over it forever.

#include <chrono>
#include <cstddef>
#include <vector>

#include "core/time/timestamp.hpp"

namespace kesp::core::engine {

inline constexpr std::chrono::seconds kRestoreWindow{600};
// Earlier changes within the window at which a new change means conflict.
inline constexpr std::size_t kConflictAfter = 2;

// Counts one change at `now`: drops the recorded times that are 600 s old or older (later times
// stay), records `now` and gives how many earlier times remained.
inline std::size_t count_change(std::vector<time::Timestamp>& times, time::Timestamp now) {
  std::erase_if(times, [&](time::Timestamp t) { return now.since(t) >= kRestoreWindow; });
  const std::size_t earlier = times.size();
  times.push_back(now);
  return earlier;
}

}  // namespace kesp::core::engine

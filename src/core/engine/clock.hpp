#pragma once

// The engine's only source of time. Wall time stamps records; the steady reading measures the
// intervals of the timed jobs, so a wall clock that is set back or forward neither stalls them
// nor runs them all at once.

#include <chrono>

#include "core/time/timestamp.hpp"

namespace kesp::core::engine {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current UTC date and time.
  [[nodiscard]] virtual time::Timestamp now() = 0;
  // A reading that only ever grows; its origin is arbitrary.
  [[nodiscard]] virtual std::chrono::nanoseconds steady() = 0;
};

class SystemClock final : public Clock {
 public:
  time::Timestamp now() override { return time::Timestamp::now(); }
  std::chrono::nanoseconds steady() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
};

}  // namespace kesp::core::engine

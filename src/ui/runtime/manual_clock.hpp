// A clock that moves only when told: the steps of its timers run inside advance(), in time
// order, on the calling thread. Tests and tools drive the desktop's state with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/runtime/ports.hpp"

namespace kesp::ui::runtime {

class ManualClock final : public Scheduler, public Clock {
 public:
  // Wall time starts at `start` (a fixed instant by default); steady time at an arbitrary point.
  explicit ManualClock(
      core::time::Timestamp start = core::time::Timestamp::from_unix(1'700'000'000));

  void after(std::chrono::milliseconds delay, std::function<void()> step) override;
  [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const override;
  [[nodiscard]] core::time::Timestamp now() const override;

  // Moves the time on by `by`, running every step that falls due meanwhile (also those that the
  // steps themselves ask for), each at its own time.
  void advance(std::chrono::milliseconds by);
  // Steps waiting, and the time until the next one.
  [[nodiscard]] std::size_t pending() const { return steps_.size(); }
  [[nodiscard]] std::chrono::milliseconds elapsed() const { return elapsed_; }

 private:
  struct Timer {
    std::chrono::milliseconds due;
    std::uint64_t order;
    std::function<void()> step;
  };

  std::chrono::milliseconds elapsed_{0};
  core::time::Timestamp start_;
  std::uint64_t next_order_ = 0;
  std::vector<Timer> steps_;
};

}  // namespace kesp::ui::runtime

#pragma once

// Test support: a clock the test moves by hand. `advance` moves wall and steady time together;
// `set` moves only the wall clock, as when the system time is changed.

#include <chrono>
#include <memory>

#include "core/engine/clock.hpp"

namespace kesp::core::engine::testing {

struct ManualTime {
  time::Timestamp wall = time::Timestamp::from_civil(2025, 3, 1, 12, 0, 0);
  std::chrono::nanoseconds steady{std::chrono::hours(1)};
  std::size_t reads = 0;
  std::chrono::nanoseconds step_per_read{0};  // the wall clock moves on by this after each read
};

// Copies share one time, so a test keeps a handle after giving the clock to the engine.
class ManualClock final : public Clock {
 public:
  ManualClock() : time_(std::make_shared<ManualTime>()) {}
  explicit ManualClock(time::Timestamp start) : ManualClock() { time_->wall = start; }

  time::Timestamp now() override {
    ++time_->reads;
    const time::Timestamp t = time_->wall;
    time_->wall = t.plus(time_->step_per_read);
    return t;
  }
  std::chrono::nanoseconds steady() override { return time_->steady; }

  void advance(std::chrono::nanoseconds d) {
    time_->wall = time_->wall.plus(d);
    time_->steady += d;
  }
  void set(time::Timestamp wall) { time_->wall = wall; }
  void step_per_read(std::chrono::nanoseconds d) { time_->step_per_read = d; }
  [[nodiscard]] time::Timestamp wall() const { return time_->wall; }
  [[nodiscard]] std::size_t reads() const { return time_->reads; }

  [[nodiscard]] std::unique_ptr<ManualClock> handle() const {
    return std::unique_ptr<ManualClock>(new ManualClock(time_));
  }

 private:
  explicit ManualClock(std::shared_ptr<ManualTime> t) : time_(std::move(t)) {}
  std::shared_ptr<ManualTime> time_;
};

}  // namespace kesp::core::engine::testing

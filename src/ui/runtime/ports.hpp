// What the desktop's state objects take from their surroundings: timers, the time, and a place
// for blocking work. The Qt program uses timers of its event loop and the system clocks; tests
// use a clock they move by hand, so every wait is exact and nothing sleeps.
#pragma once

#include <chrono>
#include <functional>

#include "core/time/timestamp.hpp"

namespace kesp::ui::runtime {

// Runs steps on the UI thread after a delay.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // `step` runs once, on the UI thread, `delay` from now; steps due at the same time run in the
  // order they were asked for. Nothing cancels a step: it checks its own target when it runs.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> step) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // For intervals and the click-twice gate.
  [[nodiscard]] virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // For texts and the times sent to the service.
  [[nodiscard]] virtual core::time::Timestamp now() const = 0;
};

// Runs blocking work (a service manager query, an AI client check) off the UI thread. A job
// hands its result back through the Dispatcher.
class BackgroundRunner {
 public:
  virtual ~BackgroundRunner() = default;
  virtual void run(std::function<void()> job) = 0;
};

}  // namespace kesp::ui::runtime

/*
 * Derives wall and steady time from one elapsed offset, so both move together and only advance()
 * changes them.
 */
#include "ui/runtime/manual_clock.hpp"

#include <algorithm>
#include <utility>

namespace kesp::ui::runtime {

ManualClock::ManualClock(core::time::Timestamp start) : start_(start) {}

void ManualClock::after(std::chrono::milliseconds delay, std::function<void()> step) {
  steps_.push_back(
      {elapsed_ + std::max(delay, std::chrono::milliseconds(0)), next_order_++, std::move(step)});
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  return std::chrono::steady_clock::time_point(std::chrono::hours(24) + elapsed_);
}

core::time::Timestamp ManualClock::now() const { return start_.plus(elapsed_); }

void ManualClock::advance(std::chrono::milliseconds by) {
  const auto target = elapsed_ + by;
  for (;;) {
    auto next = std::min_element(steps_.begin(), steps_.end(), [](const Timer& a, const Timer& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == steps_.end() || next->due > target) break;
    // Set before the step runs, so a timer the step asks for counts from this due time, not from
    // the target.
    elapsed_ = std::max(elapsed_, next->due);
    // Moved out and erased first: the step may call after(), which can reallocate steps_ and
    // invalidate `next`.
    auto step = std::move(next->step);
    steps_.erase(next);
    step();
  }
  elapsed_ = target;
}

}  // namespace kesp::ui::runtime

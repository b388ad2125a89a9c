#pragma once

// A stand-in for the UI thread's event loop, for tools and tests: the Bridge posts completion
// steps into it and the owning thread runs them. Not for the desktop's UI thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/bridge/bridge.hpp"

namespace kesp::ui::bridge {

class StepQueue {
 public:
  StepQueue();
  ~StepQueue();
  StepQueue(const StepQueue&) = delete;
  StepQueue& operator=(const StepQueue&) = delete;

  // Puts steps into this queue, from any thread. Steps posted after the queue is gone are dropped.
  [[nodiscard]] Poster poster() const;
  // Runs the next step on this thread, waiting up to `wait` for one; false when none came.
  bool run_one(std::chrono::milliseconds wait);
  // Runs the steps already queued; how many ran.
  std::size_t run_ready();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Tools and tests only, never on a UI thread: `launch` is given the completion to pass to one
// launcher, and the queue is drained on this thread until that call's result is there. Every
// call ends (the exchange limit bounds it), so this returns.
template <class T>
CallResult<T> await_call(StepQueue& queue, const std::function<void(Completion<T>)>& launch) {
  auto slot = std::make_shared<std::optional<CallResult<T>>>();
  launch(Completion<T>{slot, [target = slot.get()](CallResult<T> r) { *target = std::move(r); }});
  while (!slot->has_value()) queue.run_one(std::chrono::milliseconds(100));
  return std::move(**slot);
}

}  // namespace kesp::ui::bridge

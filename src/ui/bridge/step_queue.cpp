/*
 * Carries closures from the threads that produce them to the one that runs them. The queue and its
 * posters share ownership of the state, so a poster may outlive the queue: the destructor marks
 * the state closed, and later posts return without storing. Each step is moved out under the lock
 * and run after it is released, so it can post further steps without locking the mutex twice.
 */
#include "ui/bridge/step_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kesp::ui::bridge {

struct StepQueue::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> steps;
  bool closed = false;
};

StepQueue::StepQueue() : state_(std::make_shared<State>()) {}

StepQueue::~StepQueue() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->steps.clear();
}

Poster StepQueue::poster() const {
  return [state = state_](std::function<void()> step) {
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) return;
      state->steps.push_back(std::move(step));
    }
    state->ready.notify_one();
  };
}

bool StepQueue::run_one(std::chrono::milliseconds wait) {
  std::function<void()> step;
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_for(lock, wait, [&] { return !state_->steps.empty(); })) return false;
    step = std::move(state_->steps.front());
    state_->steps.pop_front();
  }
  step();
  return true;
}

std::size_t StepQueue::run_ready() {
  std::size_t ran = 0;
  // The queue is looked at again after each step, so steps posted by a running step also run in
  // this call.
  for (;;) {
    std::function<void()> step;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->steps.empty()) return ran;
      step = std::move(state_->steps.front());
      state_->steps.pop_front();
    }
    step();
    ++ran;
  }
}

}  // namespace kesp::ui::bridge

#include "ui/runtime/qt_runtime.hpp"

#include <QTimer>
#include <utility>

namespace kesp::ui::runtime {

void QtScheduler::after(std::chrono::milliseconds delay, std::function<void()> step) {
  // A coarse timer (Qt's choice for long delays) may run up to 5 % early; a step is due no
  // sooner than asked.
  QTimer::singleShot(delay, Qt::PreciseTimer, context_, [step = std::move(step)] { step(); });
}

std::chrono::steady_clock::time_point SystemClock::steady_now() const {
  return std::chrono::steady_clock::now();
}

core::time::Timestamp SystemClock::now() const { return core::time::Timestamp::now(); }

ThreadRunner::ThreadRunner(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadRunner::~ThreadRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadRunner::run(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ThreadRunner::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace kesp::ui::runtime

#include "ui/runtime/qt_runtime.hpp"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <utility>

namespace kesp::ui::runtime {

namespace {

// A step is due no sooner than asked. A coarse timer (Qt's choice for long delays) may run up to
// 5 % early, and a precise one counts in the system's ticks, which can end a little before the
// steady clock's time (now and then under wine): one that comes early waits again.
void run_at(QObject* context, std::chrono::steady_clock::time_point due,
            std::function<void()> step) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  QTimer::singleShot(std::max(left, std::chrono::milliseconds{0}), Qt::PreciseTimer, context,
                     [context, due, step = std::move(step)]() mutable {
                       if (std::chrono::steady_clock::now() < due)
                         run_at(context, due, std::move(step));
                       else
                         step();
                     });
}

}  // namespace

void QtScheduler::after(std::chrono::milliseconds delay, std::function<void()> step) {
  run_at(context_, std::chrono::steady_clock::now() + delay, std::move(step));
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

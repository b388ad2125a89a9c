// The ports as the Qt program fills them: timers of the event loop, the system clocks, and a few
// worker threads of our own for blocking jobs.
#pragma once

#include <QObject>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/runtime/ports.hpp"

namespace kesp::ui::runtime {

// Single-shot timers owned by `context`: a step whose context is gone never runs.
class QtScheduler final : public Scheduler {
 public:
  explicit QtScheduler(QObject* context) : context_(context) {}
  void after(std::chrono::milliseconds delay, std::function<void()> step) override;

 private:
  QObject* context_;
};

class SystemClock final : public Clock {
 public:
  [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const override;
  [[nodiscard]] core::time::Timestamp now() const override;
};

// Jobs run on `threads` workers, in the order given. The destructor lets the running jobs end
// and drops the ones not started.
class ThreadRunner final : public BackgroundRunner {
 public:
  explicit ThreadRunner(std::size_t threads = 2);
  ~ThreadRunner() override;
  ThreadRunner(const ThreadRunner&) = delete;
  ThreadRunner& operator=(const ThreadRunner&) = delete;

  void run(std::function<void()> job) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kesp::ui::runtime

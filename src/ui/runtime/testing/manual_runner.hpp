#pragma once

// Test support: background jobs kept until the test runs them, on the test's thread.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "ui/runtime/ports.hpp"

namespace kesp::ui::runtime::testing {

class ManualRunner final : public BackgroundRunner {
 public:
  void run(std::function<void()> job) override {
    if (inline_jobs) {
      job();
    } else {
      jobs_.push_back(std::move(job));
    }
  }

  // Runs the jobs waiting now (not those they start); how many ran.
  std::size_t run_all() {
    auto jobs = std::move(jobs_);
    jobs_.clear();
    for (auto& job : jobs) job();
    return jobs.size();
  }
  [[nodiscard]] std::size_t waiting() const { return jobs_.size(); }

  // Jobs run as they are given, on the caller's thread; their results still come back through
  // the event loop.
  bool inline_jobs = false;

 private:
  std::vector<std::function<void()>> jobs_;
};

}  // namespace kesp::ui::runtime::testing

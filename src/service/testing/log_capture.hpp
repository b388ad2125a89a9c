#pragma once

// Test support: the service's own log lines while a test runs.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/logging.hpp"

namespace kesp::service::testing {

// The service's log lines of one test, without their target.
class LogCapture {
 public:
  LogCapture() {
    logging::set_test_hook([this](logging::Level level, std::string_view line) {
      constexpr std::string_view prefix = "kesp_service::app: ";
      if (!line.starts_with(prefix)) return;
      std::lock_guard lock(mutex_);
      (level == logging::Level::Warn ? warnings_ : infos_).emplace_back(line.substr(prefix.size()));
    });
  }
  ~LogCapture() { logging::set_test_hook({}); }
  std::vector<std::string> warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
  }
  std::vector<std::string> infos() {
    std::lock_guard lock(mutex_);
    return infos_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> warnings_;
  std::vector<std::string> infos_;
};

}  // namespace kesp::service::testing

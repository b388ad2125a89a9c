#pragma once

// Test support: the service's own log lines while a test runs.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/logging.hpp"

namespace kesp::service::testing {

// The service's log lines of one test under one target, without the target. Lines of levels
// other than warning are infos; errors are listed on their own as well.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target = "kesp_service::app")
      : prefix_(std::string(target) + ": ") {
    logging::set_test_hook([this](logging::Level level, std::string_view line) {
      if (!line.starts_with(prefix_)) return;
      std::lock_guard lock(mutex_);
      const std::string_view text = line.substr(prefix_.size());
      if (level == logging::Level::Error) errors_.emplace_back(text);
      (level == logging::Level::Warn ? warnings_ : infos_).emplace_back(text);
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
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    warnings_.clear();
    infos_.clear();
    errors_.clear();
  }

 private:
  std::string prefix_;
  std::mutex mutex_;
  std::vector<std::string> warnings_;
  std::vector<std::string> infos_;
  std::vector<std::string> errors_;
};

}  // namespace kesp::service::testing

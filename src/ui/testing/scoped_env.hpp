// Test support: sets (or removes) an environment variable for the life of the object and puts
// back what was there.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kesp::ui::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    put(value);
  }
  ~ScopedEnv() { put(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void put(const std::optional<std::string>& value) {
#if defined(_WIN32)
    (void)_putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      (void)::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      (void)::unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace kesp::ui::testing

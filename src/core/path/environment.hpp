#pragma once

// Where %NAME% references find their values. The process environment is one implementation;
// tests hand in their own.

#include <optional>
#include <string>
#include <string_view>

namespace kesp::core::path {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value as raw bytes, or none when it is not set. Looked up the way the platform
  // does: without regard to letter case on Windows.
  [[nodiscard]] virtual std::optional<std::string> lookup(std::string_view name) const = 0;
};

// The environment of this process. A value that is not valid Unicode is handed back as it is
// (on Windows as unpaired surrogates turned into ill-formed UTF-8), so the caller can refuse it.
[[nodiscard]] const Environment& process_environment();

// The platform's separator for joining a folder and a file name.
[[nodiscard]] char preferred_separator();

}  // namespace kesp::core::path

/*
 * Reads variables from the process environment through getenv.
 */
#include <stdlib.h>

#include "core/path/environment.hpp"

namespace kesp::core::path {

namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> lookup(std::string_view name) const override {
    // getenv needs a terminated string, which a string_view does not promise.
    const std::string key(name);
    const char* v = ::getenv(key.c_str());
    if (v == nullptr) return std::nullopt;
    // Copied, since a later setenv may invalidate the pointer.
    return std::string(v);
  }
};

}  // namespace

const Environment& process_environment() {
  static const PosixEnvironment env;
  return env;
}

char preferred_separator() { return '/'; }

}  // namespace kesp::core::path

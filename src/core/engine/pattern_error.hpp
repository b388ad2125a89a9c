#pragma once

// The error of a pattern that the glob matcher refused. Header-only, so the pattern compiler in
// the records library can use it without linking the engine.

#include <string>
#include <string_view>

#include "core/api/error.hpp"

namespace kesp::core::engine {

[[nodiscard]] inline api::KespError pattern_error(std::string_view reason) {
  std::string msg = "invalid pattern: ";
  msg.append(reason);
  return api::KespError(api::ErrorCode::InvalidPattern, std::move(msg));
}

}  // namespace kesp::core::engine

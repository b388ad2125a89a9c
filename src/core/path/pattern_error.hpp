#pragma once

// The error of a pattern that the glob matcher refused: the matcher's reason after a fixed lead-in.

#include <string>
#include <string_view>

#include "core/api/error.hpp"

namespace kesp::core::path {

[[nodiscard]] inline api::KespError pattern_error(std::string_view reason) {
  std::string msg = "invalid pattern: ";
  msg.append(reason);
  return api::KespError(api::ErrorCode::InvalidPattern, std::move(msg));
}

}  // namespace kesp::core::path

#pragma once

// The check of the notification exceptions a caller gives: trimmed, blanks and repeats left out,
// each one a wildcard pattern, at most 100.

#include <cstddef>
#include <string>
#include <vector>

#include "core/api/error.hpp"
#include "core/path/environment.hpp"
#include "core/path/pattern.hpp"

namespace kesp::core::dispatch::exceptions {

inline constexpr std::size_t kMaxEntries = 100;

struct Entry {
  std::string text;  // trimmed
  path::CompiledPattern pattern;
};

// The kept entries in their order. A bad pattern is reported before the count, even in a list
// that is too long; an error means nothing is kept.
[[nodiscard]] Result<std::vector<Entry>> check_entries(
    const std::vector<std::string>& entries,
    const path::Environment& env = path::process_environment());

}  // namespace kesp::core::dispatch::exceptions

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

// The kept entries in their order; an error means nothing is kept. The check ends at the first
// bad pattern or at the first entry past the limit, whichever comes first (the params layer's
// rule for lists with a limit), so a bad pattern after the hundredth kept entry is not reached.
// `examined`, when given, receives the number of entries looked at past trimming.
[[nodiscard]] Result<std::vector<Entry>> check_entries(
    const std::vector<std::string>& entries,
    const path::Environment& env = path::process_environment(), std::size_t* examined = nullptr);

}  // namespace kesp::core::dispatch::exceptions

#pragma once

// Wildcard patterns over program paths: checking and compiling a pattern text, its fixed base
// folder, whether that base is too general, and moving a pattern onto the canonical base.

#include <string>
#include <string_view>

#include "core/api/error.hpp"
#include "core/path/environment.hpp"
#include "core/path/glob.hpp"

namespace kesp::core::path {

inline constexpr std::size_t kMaxPatternBytes = 1024;

struct CompiledPattern {
  std::string text;  // as the caller passed it, before expansion and trimming
  std::string glob;  // what is matched: lower case, "/" separators
  std::string base;  // fixed folder at the head, Windows form; empty when it starts with "**"
  Glob matcher;
  bool broad = true;

  // Whether the program at this path (any form) matches.
  [[nodiscard]] bool matches(std::string_view program_path) const;
  // Whether an already computed program key matches.
  [[nodiscard]] bool matches_key(std::string_view key) const { return matcher.matches(key); }
};

// Expands %NAME% references, then compiles the result, keeping `text` unexpanded.
[[nodiscard]] Result<CompiledPattern> parse_pattern(std::string_view text,
                                                    const Environment& env = process_environment());

// Compiles `to_compile`; `text` is kept as the pattern's text.
[[nodiscard]] Result<CompiledPattern> compile_pattern(std::string_view text,
                                                      std::string_view to_compile);

// Too general a folder for a wildcard: empty, a drive or top-level folder, a user's profile,
// a UNC share or one folder below it.
[[nodiscard]] bool is_broad(std::string_view base);

// The same pattern with its base replaced by `directory` (the base's canonical form).
[[nodiscard]] Result<CompiledPattern> rebase_pattern(const CompiledPattern& pattern,
                                                     std::string_view directory);

}  // namespace kesp::core::path

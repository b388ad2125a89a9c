// Strict decimal readers for numbers typed on a command line: digits only, an optional leading
// sign, no blanks, nothing past the bounds.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kesp::core::text {

// An optional '+', then digits; at most `max`.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(
    std::string_view s, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
// An optional '+' or '-', then digits; within [min, max].
[[nodiscard]] std::optional<std::int64_t> parse_signed(std::string_view s, std::int64_t min,
                                                       std::int64_t max);

}  // namespace kesp::core::text

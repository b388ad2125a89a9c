/*
 * Builds a magnitude digit by digit. parse_signed takes off the sign, picks the limit for that
 * side of zero and leaves the digits to parse_unsigned.
 */
#include "core/text/decimal.hpp"

namespace kesp::core::text {

std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::int64_t> parse_signed(std::string_view s, std::int64_t min, std::int64_t max) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A second sign has to stop here: parse_unsigned accepts a leading '+', so "-+5" would otherwise
  // read as -5.
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  // Negating the lowest int64 would overflow, so 1 is added before the negation and again after
  // it: a min of -128 gives 127, then 128.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  auto mag = parse_unsigned(s, limit);
  if (!mag) return std::nullopt;
  // A magnitude of 2^63 does not fit an int64, but one less does; negating that and taking 1 more
  // reaches the minimum. Zero is split off because 0 - 1 would wrap.
  if (negative) return *mag == 0 ? 0 : -static_cast<std::int64_t>(*mag - 1) - 1;
  return static_cast<std::int64_t>(*mag);
}

}  // namespace kesp::core::text

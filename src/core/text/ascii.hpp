// ASCII-only character classes and case helpers, for keys, names and hexadecimal digits that are
// compared without regard to ASCII case; other bytes pass through unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesp::core::text {

[[nodiscard]] constexpr bool is_ascii_letter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

[[nodiscard]] constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Letters of the two cases lie 32 apart, so 'A' (65) gives 'a' (97). The sum is an int, hence the
// cast.
[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

[[nodiscard]] constexpr char ascii_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Folds byte by byte through the char overload, so the length stays the same and multi-byte UTF-8
// sequences come out unharmed.
[[nodiscard]] inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

[[nodiscard]] inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Equal lengths are settled first, which keeps b[i] in range below. Nothing is allocated, since
// both sides are folded one character at a time.
[[nodiscard]] constexpr bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// An empty prefix matches any text, the empty one included.
[[nodiscard]] constexpr bool starts_with_ascii_ci(std::string_view s,
                                                  std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

}  // namespace kesp::core::text

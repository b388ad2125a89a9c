// Unicode character properties, trimming, case mapping and terminal-safe escaping.
//
// "Characters" are Unicode scalar values. Ill-formed UTF-8 is read lossily (see utf8.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "ascii.hpp"

namespace kesp::core::text {

// The Unicode version of the generated tables, e.g. "15.0.0".
[[nodiscard]] std::string_view unicode_version() noexcept;

// White_Space property (U+0085, U+00A0 and U+3000 are, U+200B is not).
[[nodiscard]] bool is_whitespace(char32_t c) noexcept;

// General category Cc: U+0000-U+001F and U+007F-U+009F.
[[nodiscard]] constexpr bool is_control(char32_t c) noexcept {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

[[nodiscard]] bool has_control(std::string_view s) noexcept;

// The bidirectional embedding, override and isolate controls U+202A-U+202E and U+2066-U+2069:
// they reorder the text shown after them, so a name could pass for another.
[[nodiscard]] constexpr bool is_bidi_control(char32_t c) noexcept {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// False for the scalars that debug forms write as escapes: separators other than the space,
// control, format, surrogate, private-use and unassigned code points.
[[nodiscard]] bool is_printable(char32_t c) noexcept;

// Whether the text holds a character that escape_controls escapes for the terminal's sake: a
// control character or a bidirectional control.
[[nodiscard]] bool needs_escaping(std::string_view s) noexcept;

[[nodiscard]] bool is_cased(char32_t c) noexcept;
[[nodiscard]] bool is_case_ignorable(char32_t c) noexcept;

[[nodiscard]] std::string_view trim(std::string_view s) noexcept;
[[nodiscard]] std::string_view trim_start(std::string_view s) noexcept;
[[nodiscard]] std::string_view trim_end(std::string_view s) noexcept;

// Full case mapping of one scalar, without context: one to three scalars.
struct CaseMapping {
  std::array<char32_t, 3> chars{};
  std::size_t size = 0;
};
[[nodiscard]] CaseMapping lower_mapping(char32_t c) noexcept;
[[nodiscard]] CaseMapping upper_mapping(char32_t c) noexcept;

// Full lower-casing; a capital sigma that ends a word becomes the final form U+03C2.
[[nodiscard]] std::string to_lower(std::string_view s);
// Full upper-casing ("ß" becomes "SS").
[[nodiscard]] std::string to_upper(std::string_view s);

// Control characters as escapes (\t \r \n \0, others \u{1b}), bidirectional controls as
// \u{202e}, a backslash as "\\", ill-formed UTF-8 as U+FFFD, everything else unchanged: such
// text cannot drive a terminal nor reorder what it shows.
[[nodiscard]] std::string escape_controls(std::string_view s);
// The text in double quotes as debug forms show it: \t \r \n \0, a backslash and a quote after a
// backslash, every other scalar that is not printable as \u{hex}, ill-formed UTF-8 as U+FFFD.
[[nodiscard]] std::string debug_quoted(std::string_view s);

}  // namespace kesp::core::text

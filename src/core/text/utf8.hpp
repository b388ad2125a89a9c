// UTF-8 and UTF-16 conversions over Unicode scalar values.
//
// Ill-formed input never fails: each maximal ill-formed subpart becomes one U+FFFD, the rule
// browsers and most standard libraries follow, so lossy output matches what other tools show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesp::core::text {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

[[nodiscard]] bool is_valid_utf8(std::string_view s) noexcept;

// Decodes the scalar at `pos` and moves `pos` past it. An ill-formed or truncated sequence
// yields U+FFFD and moves past its maximal subpart. At or past the end: U+FFFD, pos = size.
[[nodiscard]] char32_t decode_next(std::string_view s, std::size_t& pos) noexcept;

// A surrogate or a value above U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

[[nodiscard]] std::string to_valid_utf8(std::string_view s);

// Number of scalars, counting each U+FFFD that lossy decoding would produce.
[[nodiscard]] std::size_t char_count(std::string_view s) noexcept;

// Byte offset of scalar number `n` (0-based); s.size() when there are n or fewer scalars.
[[nodiscard]] std::size_t byte_index_of_char(std::string_view s, std::size_t n) noexcept;

// The longest prefix holding at most `max_chars` scalars; never ends inside a sequence.
[[nodiscard]] std::string_view truncate_chars(std::string_view s, std::size_t max_chars) noexcept;

[[nodiscard]] std::u16string to_utf16(std::string_view s);
// An unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string from_utf16(std::u16string_view s);
// Whether no surrogate stands unpaired, so that the UTF-8 form names the same thing.
[[nodiscard]] bool is_valid_utf16(std::u16string_view s) noexcept;

// wchar_t text: UTF-16 where wchar_t has 16 bits (Windows), UTF-32 elsewhere.
[[nodiscard]] std::wstring widen(std::string_view s);
[[nodiscard]] std::string narrow(std::wstring_view s);
// is_valid_utf16 for wchar_t text (every scalar value where wchar_t is UTF-32).
[[nodiscard]] bool is_valid_wide(std::wstring_view s) noexcept;

}  // namespace kesp::core::text

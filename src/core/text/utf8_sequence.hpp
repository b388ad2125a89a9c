// One UTF-8 sequence at a time, inline because the JSON reader and writer check every non-ASCII
// byte of their strings with it.
#pragma once

#include <cstddef>
#include <string_view>

namespace kesp::core::text {

// Decodes the sequence starting at s[pos] (pos < size) into `out`. Sets `len` to the bytes
// consumed: the whole sequence, or its maximal ill-formed subpart (at least one byte) when it
// is not well-formed, which returns false.
inline bool decode_utf8_at(std::string_view s, std::size_t pos, std::size_t& len,
                           char32_t& out) noexcept {
  const unsigned b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    len = 1;
    out = b0;
    return true;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    len = 1;
    return false;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      len = i - pos;
      return false;
    }
    const unsigned b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) {
      len = i - pos;
      return false;
    }
    cp = (cp << 6) | (b & 0x3Fu);
    lo = 0x80;
    hi = 0xBF;
  }
  len = i - pos;
  out = cp;
  return true;
}

// Length of the well-formed sequence at s[pos] (pos < size; 1 for ASCII), or 0 when it is not
// well-formed.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) noexcept {
  std::size_t len = 0;
  char32_t c = 0;
  return decode_utf8_at(s, pos, len, c) ? len : 0;
}

}  // namespace kesp::core::text

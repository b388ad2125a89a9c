/*
 * Converts between UTF-8, UTF-16 and wchar_t text and validates, counts and cuts such text by
 * scalar. Reading UTF-8 goes through decode_utf8_at, which reports a length as well as success;
 * decode_next wraps it for callers that want U+FFFD in place of an error. Writing UTF-8 goes
 * through append_utf8, which replaces what is not a scalar value. The loops advance by the
 * reported length on failure too, so they rely on it being at least 1 for ill-formed input.
 */
#include "utf8.hpp"

#include <cstdint>
#include <cstring>

#include "core/text/utf8_sequence.hpp"

namespace kesp::core::text {
namespace {

// The cast matters where char is signed: byte C3 would otherwise turn into a huge unsigned value.
inline unsigned byte_at(std::string_view s, std::size_t i) noexcept {
  return static_cast<unsigned char>(s[i]);
}

// Length of the all-ASCII run at the start of s, eight bytes at a time.
inline std::size_t ascii_prefix(std::string_view s) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word = 0;
    // memcpy lets the word be read from any address, aligned or not. The mask tests the top bit of
    // all eight bytes, so byte order makes no difference; the loop below finds the exact place.
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (i < s.size() && byte_at(s, i) < 0x80) ++i;
  return i;
}

inline bool is_scalar(char32_t c) noexcept { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

inline void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
    // DE00.
    const char32_t v = c - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
}

// Decodes UTF-16 units (any 16-bit code unit type) to UTF-8.
template <typename Unit>
std::string utf16_to_utf8(const Unit* data, std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The mask undoes sign extension should Unit be a signed type.
    const char32_t u = static_cast<char32_t>(data[i]) & 0xFFFF;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < size) {
      const char32_t next = static_cast<char32_t>(data[i + 1]) & 0xFFFF;
      // If the next unit is not a low surrogate, it is not consumed: D83D 0041 gives U+FFFD and
      // then "A".
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u);  // a lone surrogate comes out as U+FFFD
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    pos += ascii_prefix(s.substr(pos));
    // The ASCII run may reach the end, where there is no sequence left to decode.
    if (pos >= s.size()) break;
    std::size_t len = 0;
    char32_t c = 0;
    if (!decode_utf8_at(s, pos, len, c)) return false;
    pos += len;
  }
  return true;
}

char32_t decode_next(std::string_view s, std::size_t& pos) noexcept {
  if (pos >= s.size()) {
    // Also brings a pos beyond the end back to the size.
    pos = s.size();
    return kReplacementChar;
  }
  std::size_t len = 0;
  char32_t c = 0;
  const bool ok = decode_utf8_at(s, pos, len, c);
  pos += len;
  return ok ? c : kReplacementChar;
}

void append_utf8(std::string& out, char32_t c) {
  // Must come before the length is chosen, since a surrogate would otherwise be written as three
  // ill-formed bytes.
  if (!is_scalar(c)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    // U+20AC splits into 2, 02 and 2C, giving E2 82 AC.
    const char bytes[] = {static_cast<char>(0xE0 | (c >> 12)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // A single bad byte grows to the three bytes of U+FFFD, so the spare eight cover four of them
  // before the string has to grow.
  out.reserve(s.size() + 8);
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    std::size_t len = 0;
    char32_t c = 0;
    if (decode_utf8_at(s, pos, len, c)) {
      out.append(s.substr(start, len));
    } else {
      append_utf8(out, kReplacementChar);
    }
    pos += len;
  }
  return out;
}

std::size_t char_count(std::string_view s) noexcept {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t ascii = ascii_prefix(s.substr(pos));
    count += ascii;
    pos += ascii;
    if (pos >= s.size()) break;
    std::size_t len = 0;
    char32_t c = 0;
    // The result is ignored because an ill-formed subpart counts as one scalar, just like a valid
    // sequence.
    static_cast<void>(decode_utf8_at(s, pos, len, c));
    pos += len;
    ++count;
  }
  return count;
}

std::size_t byte_index_of_char(std::string_view s, std::size_t n) noexcept {
  std::size_t pos = 0;
  // For "aéb" and n = 2 this passes one byte and then two, and returns 3.
  for (std::size_t k = 0; k < n && pos < s.size(); ++k) {
    if (byte_at(s, pos) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t len = 0;
    char32_t c = 0;
    static_cast<void>(decode_utf8_at(s, pos, len, c));
    pos += len;
  }
  return pos;
}

std::string_view truncate_chars(std::string_view s, std::size_t max_chars) noexcept {
  // Starting at 0, substr cannot throw, even on empty text.
  return s.substr(0, byte_index_of_char(s, max_chars));
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: a sequence of four bytes makes two units, and shorter ones make one.
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) append_utf16(out, decode_next(s, pos));
  return out;
}

std::string from_utf16(std::u16string_view s) { return utf16_to_utf8(s.data(), s.size()); }

namespace {

template <class Char>
bool surrogates_paired(std::basic_string_view<Char> s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<char32_t>(s[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate at the end gets 0 as its partner, which fails the range test below.
      const auto next = i + 1 < s.size() ? static_cast<char32_t>(s[i + 1]) : char32_t{0};
      if (next < 0xDC00 || next > 0xDFFF) return false;
      // Skips the low half, which would otherwise be taken for an unpaired one.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_valid_utf16(std::u16string_view s) noexcept { return surrogates_paired(s); }

bool is_valid_wide(std::wstring_view s) noexcept {
  if constexpr (sizeof(wchar_t) == 2) {
    return surrogates_paired(s);
  } else {
    // UTF-32 has no pairs, so a surrogate is invalid even when its other half follows. A negative
    // wchar_t becomes a large value in the cast and is refused as well.
    for (const wchar_t w : s) {
      const auto c = static_cast<char32_t>(w);
      if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    }
    return true;
  }
}

std::wstring widen(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = decode_next(s, pos);
    if constexpr (sizeof(wchar_t) == 2) {
      if (c < 0x10000) {
        out.push_back(static_cast<wchar_t>(c));
      } else {
        // The same split as in append_utf16, with wchar_t units.
        const char32_t v = c - 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
      }
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

std::string narrow(std::wstring_view s) {
  if constexpr (sizeof(wchar_t) == 2) {
    return utf16_to_utf8(s.data(), s.size());
  } else {
    std::string out;
    out.reserve(s.size());
    for (const wchar_t w : s) append_utf8(out, static_cast<char32_t>(w));  // invalid: U+FFFD
    return out;
  }
}

}  // namespace kesp::core::text

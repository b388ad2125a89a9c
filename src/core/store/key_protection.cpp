/*
 * Holds the parts of key protection that are the same on each platform: a strict base64 codec and
 * the test for the mark that tells a protected value from a plain one. The platform code encodes
 * its binary result here and puts the mark and a scheme name in front; to read a value it strips
 * both and decodes the rest. The decoder refuses whatever the encoder would not have written.
 */
#include "core/store/key_protection.hpp"

#include <array>

namespace kesp::core::store {
namespace detail {
namespace {

// The position of a character is its 6-bit value; digit_value must keep to the same order.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse of kAlphabet: 'a' gives 26, '0' gives 52. '=' gives -1 like other foreign
// characters, so the decoder has to deal with padding first.
int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounded up to whole groups: 4 bytes make 2 groups, 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    // Takes 6 bits at a time from the top: "foo" is 0x666F6F, which splits into 25, 38, 61, 47 and
    // gives "Zm9v".
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero: "f" alone gives 25 and 32, then padding, "Zg==".
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Empty text passes and decodes to no bytes, which differs from nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::array<int, 4> d{};
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding may stand only in the last two places of the last group; elsewhere '=' goes on to
      // digit_value and is refused.
      if (c == '=' && last && j >= 2) {
        ++pad;
        d[j] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      d[j] = digit_value(c);
      if (d[j] < 0) return std::nullopt;
    }
    const std::uint32_t v =
        (static_cast<std::uint32_t>(d[0]) << 18) | (static_cast<std::uint32_t>(d[1]) << 12) |
        (static_cast<std::uint32_t>(d[2]) << 6) | static_cast<std::uint32_t>(d[3]);
    // Unused bits must be zero, so every value has exactly one text.
    if ((pad == 2 && (d[1] & 0xF) != 0) || (pad == 1 && (d[2] & 0x3) != 0)) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}

}  // namespace detail

bool KeyProtector::is_protected(std::string_view stored) {
  return stored.starts_with(kProtectedKeyMark);
}

// May be repeated: a protected value comes back unchanged, without a check that it can still be
// unprotected.
Result<std::string> KeyProtector::ensure_protected(std::string_view stored) const {
  if (is_protected(stored)) return std::string(stored);
  return protect(stored);
}

}  // namespace kesp::core::store

/*
 * Parses, generates, prints and hashes 16-byte UUIDs. Parsing takes a fast path first: the length
 * of the text picks a form and decode() reads its digits. Only when that yields nothing is the
 * text walked again to word a precise reason, so accepted input pays nothing for the messages.
 * Printing and hashing both work straight from the stored bytes. The last helper words the refusal
 * shown when a text is not an id.
 */
#include "core/uuid/uuid.hpp"

#include <cstdlib>
#include <optional>
#include <span>

#include "core/crypto/random.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::uuid {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Where each group of the hyphenated form starts.
constexpr std::size_t kGroupStarts[5] = {0, 9, 14, 19, 24};
// Start plus length is the position of the hyphen that ends a group: group 1 starts at 9 and has 4
// digits, so its hyphen is at 13. The two tables and the positions in decode() must change
// together.
constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};

// Gives 0 to 15, or -1 for anything that is not a hex digit; callers test for the negative value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, with hyphens wherever `hyphenated` says.
std::optional<Uuid::Bytes> decode(std::string_view text, bool hyphenated) {
  // There is no bounds check on the write below, so callers must pass exactly 32 characters, or 36
  // when hyphenated. Either leaves 32 digits and fills indexes 0 to 15.
  Uuid::Bytes bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    // The even digit is the high half and the odd one is merged into it: "67" stores 0x60, then
    // 0x60 | 7 = 0x67. This relies on the bytes starting at zero.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  return bytes;
}

// Length of the UTF-8 sequence starting at text[i], 0 when it is malformed.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (b < 0x80) return 1;
  // Lead bytes 0xc0 and 0xc1 could only start overlong two-byte forms, so they fall through to 0
  // and the overlong check below needs no case for n == 2.
  if (b >= 0xc2 && b <= 0xdf) {
    n = 2;
    cp = b & 0x1fu;
  } else if (b >= 0xe0 && b <= 0xef) {
    n = 3;
    cp = b & 0x0fu;
  } else if (b >= 0xf0 && b <= 0xf4) {
    n = 4;
    cp = b & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; checking here keeps the loop from
  // reading past it.
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: c3 a9 gives 3, then (3 << 6) | 0x29 = 0xe9.
    cp = (cp << 6) | (c & 0x3fu);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  // Rejects surrogates and values beyond Unicode, such as f4 90 80 80, which decodes to 0x110000.
  if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Why `text` is not a UUID; only called once the fast parse has failed.
std::string diagnose(std::string_view text) {
  // Must come first: the loop below steps by utf8_length(), and a 0 from malformed input would
  // break both the step and the quoted character. Cutting off an ASCII wrapper keeps the rest
  // valid.
  if (!valid_utf8(text)) return "non-UTF8 input";
  std::string_view body = text;
  std::size_t offset = 0;
  bool simple = false;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    // Positions are reported against the whole text, so what was stripped is added back: index 35
    // after the 9-character prefix is reported as 44.
    offset = 1;
  } else if (text.starts_with(kUrnPrefix)) {
    body = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
  } else {
    simple = true;
  }

  std::size_t hyphens = 0;
  std::size_t hyphen_at[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < body.size();) {
    const std::size_t n = utf8_length(body, i);
    if (n != 1 || (body[i] != '-' && hex_value(body[i]) < 0)) {
      std::string message = "invalid character: found `";
      message.append(body.substr(i, n));
      message += "` at ";
      message += std::to_string(offset + i);
      return message;
    }
    if (body[i] == '-') {
      // Counting goes on past the four stored positions so that the message can give the true
      // number of groups.
      if (hyphens < 4) hyphen_at[hyphens] = i;
      ++hyphens;
    }
    i += n;
  }

  // Only a bare text without hyphens is judged by its total length; a wrapped one is reported as
  // having a single group.
  if (hyphens == 0 && simple) {
    return "invalid length: found " + std::to_string(text.size());
  }
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  std::size_t group = 4;
  // Provisional, for the case where all four hyphens are in place. A body shorter than 24 wraps
  // around here, but then some hyphen is misplaced and the loop replaces the value.
  std::size_t length = body.size() - kGroupStarts[4];
  for (std::size_t g = 0; g < 4; ++g) {
    if (hyphen_at[g] != kGroupStarts[g + 1] - 1) {
      group = g;
      // Earlier hyphens matched, so this group starts where expected and the subtraction cannot go
      // below zero. With hyphens at 8, 13 and 17, group 2 has 17 - 14 = 3 digits.
      length = hyphen_at[g] - kGroupStarts[g];
      break;
    }
  }
  return "invalid group length in group " + std::to_string(group) + ": expected " +
         std::to_string(kGroupLengths[group]) + ", found " + std::to_string(length);
}

}  // namespace

Uuid Uuid::new_v4() {
  Bytes bytes{};
  // Without the system's random source there is no sound identifier to give: a repeated or
  // guessable id would be worse than stopping.
  bool filled = false;
  for (int attempt = 0; attempt < 3 && !filled; ++attempt) {
    filled = crypto::fill_random(std::span<std::uint8_t>(bytes)).has_value();
  }
  if (!filled) std::abort();
  // The high half of byte 6 is the version, 4, and the top two bits of byte 8 are the variant,
  // binary 10. A random 0xff becomes 0x4f in the first and 0xbf in the second; the other 122 bits
  // stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return Uuid(bytes);
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::optional<Bytes> bytes;
  // The length settles the form, which is what gives decode() its required 32 or 36 characters.
  // Any other length leaves `bytes` empty and goes to diagnose(), as does a failed decode.
  if (text.size() == 32) {
    bytes = decode(text, false);
  } else if (text.size() == 36) {
    bytes = decode(text, true);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    bytes = decode(text.substr(1, 36), true);
  } else if (text.size() == 45 && text.starts_with(kUrnPrefix)) {
    bytes = decode(text.substr(kUrnPrefix.size()), true);
  }
  if (!bytes) return std::unexpected(diagnose(text));
  return Uuid(*bytes);
}

bool Uuid::is_nil() const {
  for (const std::uint8_t b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

void Uuid::append_to(std::string& out) const {
  char buffer[36];
  std::size_t p = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, so 32 digits and 4 hyphens fill the buffer exactly.
    // There is no terminator, hence the append with an explicit size.
    if (i == 4 || i == 6 || i == 8 || i == 10) buffer[p++] = '-';
    buffer[p++] = kHexDigits[bytes_[i] >> 4];
    buffer[p++] = kHexDigits[bytes_[i] & 0x0f];
  }
  out.append(buffer, sizeof buffer);
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  append_to(out);
  return out;
}

std::string not_an_id_text(std::string_view given, std::string_view what,
                           std::string_view listed_by, std::string_view forms) {
  const std::string shown = text::needs_escaping(given) || !text::is_valid_utf8(given)
                                ? text::escape_controls(given)
                                : std::string(given);
  // The arguments follow the sentence, so `forms` comes before `listed_by`, the reverse of the
  // parameter order.
  return text::format("'{}' is not {} (the ids are {}, as '{}' lists them)", shown, what, forms,
                      listed_by);
}

}  // namespace kesp::core::uuid

// Equal ids must hash alike for unordered containers; this holds because both equality and the
// hash depend on nothing but the 16 bytes.
std::size_t std::hash<kesp::core::uuid::Uuid>::operator()(
    const kesp::core::uuid::Uuid& id) const noexcept {
  // FNV-1a over the bytes: stable, and every byte matters.
  std::uint64_t h = 14695981039346656037ull;
  for (const std::uint8_t b : id.bytes()) {
    h = (h ^ b) * 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

/*
 * Converts IP addresses between text and numbers, with the first part of the text in the highest
 * bits or the first group. The IPv6 reader splits the text at "::", reads the groups on each side
 * and fills the gap with zeros; its last piece may go through the IPv4 reader. The formatters work
 * the other way, and IPv4-mapped addresses share the dotted form of format_ipv4.
 */
#include "core/text/ip_text.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace kesp::core::text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups of one to four hex digits separated by ":"; the last may be a dotted IPv4 address when
// `allow_v4_tail`.
bool read_groups(std::string_view text, bool allow_v4_tail, std::vector<std::uint16_t>& out) {
  // Nothing on one side of "::" is valid, as in "::1"; without a gap, the caller's demand for
  // eight groups refuses it.
  if (text.empty()) return true;
  std::size_t pos = 0;
  while (true) {
    const std::size_t colon = text.find(':', pos);
    const std::string_view piece =
        text.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    if (colon == std::string_view::npos && allow_v4_tail && piece.find('.') != piece.npos) {
      const auto v4 = read_ipv4(piece);
      if (!v4) return false;
      out.push_back(static_cast<std::uint16_t>(*v4 >> 16));
      out.push_back(static_cast<std::uint16_t>(*v4 & 0xFFFFU));
      return true;
    }
    // A stray single colon at either end leaves an empty piece. Four digits at most keep the value
    // within 16 bits.
    if (piece.empty() || piece.size() > 4) return false;
    unsigned g = 0;
    for (char c : piece) {
      const int h = hex_value(c);
      if (h < 0) return false;
      g = (g << 4) | static_cast<unsigned>(h);
    }
    out.push_back(static_cast<std::uint16_t>(g));
    if (colon == std::string_view::npos) return true;
    pos = colon + 1;
  }
}

}  // namespace

std::optional<std::uint32_t> read_ipv4(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned n = 0;
    // Stops after three digits, so n cannot pass 999. A fourth digit is left over and fails the
    // test for a dot or for the end of the text.
    while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) {
      n = n * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t len = pos - start;
    // A lone "0" is fine, but "01" is refused.
    if (len == 0 || n > 255 || (len > 1 && text[start] == '0')) return std::nullopt;
    value = (value << 8) | n;
  }
  if (pos != text.size()) return std::nullopt;
  return value;
}

std::optional<std::array<std::uint16_t, 8>> read_ipv6(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!read_groups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    const std::string_view before = text.substr(0, gap);
    const std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    // A dotted address must end the whole text, so it is allowed only after the gap.
    if (!read_groups(before, false, head) || !read_groups(after, true, tail)) return std::nullopt;
    // "::" stands for at least one group.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  // The head is copied to the front and the tail to the back, and the zeros between are the gap:
  // "2001:db8::1" sets groups 0, 1 and 7.
  std::array<std::uint16_t, 8> groups{};
  std::copy(head.begin(), head.end(), groups.begin());
  std::copy(tail.begin(), tail.end(), groups.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return groups;
}

std::string format_ipv4(std::uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out.push_back('.');
    out.append(std::to_string((v >> shift) & 0xFFU));
  }
  return out;
}

std::string format_ipv6(const std::array<std::uint16_t, 8>& g) {
  // IPv4-mapped: 80 zero bits, 16 one bits, then the IPv4 address.
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFFU)
    return "::ffff:" + format_ipv4((std::uint32_t{g[6]} << 16) | g[7]);
  int best_start = -1;
  int best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[static_cast<std::size_t>(j)] == 0) ++j;
    // Strictly longer, so the first of equal runs is kept.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero group is written as "0", not shortened.
  if (best_len < 2) best_start = -1;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out.append("::");
      // The loop's own ++i makes the last step: a run of 5 from group 2 moves i to 6, then 7.
      i += best_len - 1;
      continue;
    }
    // After "::" the separator is already there.
    if (!out.empty() && out.back() != ':') out.push_back(':');
    const unsigned x = g[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (x >> shift) & 0xFU;
      // Skips leading zeros, so 0x0db8 gives "db8"; the last digit is written regardless, or a
      // zero group would vanish.
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
  }
  return out;
}

}  // namespace kesp::core::text

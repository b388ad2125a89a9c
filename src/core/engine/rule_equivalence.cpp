/*
 * Compares two firewall rules by reducing their list fields to one canonical spelling and
 * comparing the resulting strings. A list is split at commas and each piece has its prefix
 * rewritten before sorting, so different spellings of one entry meet as duplicates. Addresses go
 * to the ipset range merger first and take the list path only when it gives no result. No state is
 * kept between calls.
 */
#include "core/engine/rule_equivalence.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/ipset/ipset.hpp"
#include "core/path/path.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine::fwrule {

namespace {

std::optional<std::uint32_t> read_prefix(std::string_view p) {
  if (p.size() <= 15) {
    if (const auto mask = ipset::parse_ipv4(p))
      return static_cast<std::uint32_t>(
          std::countl_one(static_cast<std::uint32_t>(mask->value.lo & 0xFFFFFFFFU)));
  }
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n stays far below 64-bit overflow: 99999999999 is refused at
    // its tenth digit.
    if (n > 0xFFFFFFFFU) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

bool same_optional(const std::optional<std::string>& a, const std::optional<std::string>& b,
                   bool (*same)(std::string_view, std::string_view)) {
  if (a.has_value() != b.has_value()) return false;
  // Two absent values match; same runs only when both are present, so neither dereference meets an
  // empty optional.
  return !a.has_value() || same(*a, *b);
}

}  // namespace

std::string normalize_prefix(std::string_view piece) {
  const std::size_t slash = piece.find('/');
  if (slash == std::string_view::npos) return std::string(piece);
  const std::string_view address = piece.substr(0, slash);
  const auto prefix = read_prefix(piece.substr(slash + 1));
  // An unreadable prefix leaves the piece as written, so it still matches an identical spelling.
  if (!prefix) return std::string(piece);
  const std::uint32_t full = address.find(':') != std::string_view::npos ? 128U : 32U;
  std::string out(address);
  if (*prefix != full) {
    out.push_back('/');
    out.append(std::to_string(*prefix));
  }
  return out;
}

std::string canonical_list(std::string_view input) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  // The bound includes size() so that the last piece is read; without a further comma, pos becomes
  // size() + 1 and the loop ends.
  while (pos <= input.size()) {
    const std::size_t comma = input.find(',', pos);
    const std::size_t end = comma == std::string_view::npos ? input.size() : comma;
    const std::string piece = text::ascii_lower(text::trim(input.substr(pos, end - pos)));
    pos = end + 1;
    if (piece.empty() || piece == "*") continue;
    pieces.push_back(normalize_prefix(piece));
  }
  // std::unique removes only adjacent duplicates, so the sort must come first. The order is by
  // text, not number: 443 precedes 80.
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  std::string out;
  for (const std::string& p : pieces) {
    if (!out.empty()) out.push_back(',');
    out.append(p);
  }
  return out;
}

std::string canonical_addresses(std::string_view text) {
  if (auto ranges = ipset::canonical_ranges(text)) return std::move(*ranges);
  return canonical_list(text);
}

bool equivalent(const model::FwRule& a, const model::FwRule& b) {
  if (!same_optional(a.application, b.application, [](std::string_view x, std::string_view y) {
        return path::program_key(x) == path::program_key(y);
      }))
    return false;
  if (!same_optional(a.service, b.service, [](std::string_view x, std::string_view y) {
        return text::iequals_ascii(x, y);
      }))
    return false;
  // Plain fields are compared before any list is built, so a mismatch here skips the string work.
  if (a.direction != b.direction || a.action != b.action || a.protocol != b.protocol) return false;
  if (canonical_list(a.local_ports) != canonical_list(b.local_ports)) return false;
  if (canonical_list(a.remote_ports) != canonical_list(b.remote_ports)) return false;
  if (canonical_addresses(a.remote_addresses) != canonical_addresses(b.remote_addresses))
    return false;
  return a.enabled == b.enabled;
}

}  // namespace kesp::core::engine::fwrule

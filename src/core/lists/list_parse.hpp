#pragma once

// Reading the content of filter lists (downloads, supplied content and caches) and judging
// whether an update is plausible. Parsing never fails as a whole: bad lines are counted, and only
// the check functions give a verdict. Everything here is pure.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipset/ipset.hpp"

namespace kesp::core::lists {

using Sha256 = std::array<std::uint8_t, 32>;
// Days since 1970-01-01 (UTC); earlier dates count as day 0.
using DayNumber = std::uint32_t;

// Broader entries are refused in strict mode: more than a /8 (IPv4) or a /12 (IPv6).
inline constexpr std::uint64_t kMaxStrictV4Span = std::uint64_t{1} << 24;
inline constexpr int kMaxStrictV6SpanBits = 116;
// Plausibility limits, all inclusive.
inline constexpr std::size_t kMaxMergedRanges = 20000;
inline constexpr std::uint64_t kMaxBlockedV4 = std::uint64_t{1} << 28;
// 1024 blocks of /13 would cover all global unicast IPv6 (2000::/3).
inline constexpr int kMaxBlockedV6Bits = 120;
inline constexpr std::size_t kMaxHashes = 2000000;
// Below this previous count a list may shrink freely.
inline constexpr std::uint64_t kShrinkFloor = 100;

struct ParsedIpList {
  ipset::RangeSet ranges;
  // The first line that gave no entry, cut to 80 characters.
  std::optional<std::string> first_invalid;
  std::uint64_t valid = 0;  // accepted entries, counted before joining
  std::uint64_t lines = 0;  // significant lines
  std::uint64_t invalid = 0;
  std::uint64_t too_broad = 0;  // strict mode only
};

struct HashEntry {
  Sha256 sha256{};
  std::optional<DayNumber> last_seen;

  friend bool operator==(const HashEntry&, const HashEntry&) = default;
};

struct ParsedHashList {
  std::vector<HashEntry> entries;  // in line order, duplicates kept
  std::optional<std::string> first_invalid;
  std::uint64_t lines = 0;
  std::uint64_t invalid = 0;
};

// One entry per significant line: a JSON object with "cidr", "ip" or "address", or the first
// address-like piece of a text line. `strict` (downloads and supplied content) skips entries that
// are too broad; caches are read without it, as merged ranges can be broader than a /8.
[[nodiscard]] ParsedIpList parse_ip_list(std::string_view text, bool strict);

// The first SHA-256 field of each significant line, with the first whole "%Y-%m-%d" field as its
// last-seen day; field positions do not matter, so CSV exports and plain hash lists both read.
[[nodiscard]] ParsedHashList parse_hash_list(std::string_view text);

// Exactly 64 hexadecimal digits of either case once trimmed.
[[nodiscard]] std::optional<Sha256> parse_sha256(std::string_view text);
// The day number of a calendar date.
[[nodiscard]] DayNumber day_number(std::int64_t year, int month, int day);

// None when the counts are acceptable, else the message.
[[nodiscard]] std::optional<std::string> check_entry_counts(
    std::uint64_t lines, std::uint64_t bad, std::uint64_t valid,
    const std::optional<std::string>& first_invalid);
// `effective` are the parsed ranges less the protected and the exception ranges; `previous` is
// the entry count of the last accepted update (0 when there was none).
[[nodiscard]] std::optional<std::string> check_plausible_ranges(const ParsedIpList& parsed,
                                                                const ipset::RangeSet& effective,
                                                                std::uint64_t previous);
// A list with keep_days gathers hashes over many days, so it is never refused for shrinking.
[[nodiscard]] std::optional<std::string> check_plausible_hashes(const ParsedHashList& parsed,
                                                                bool has_keep_days,
                                                                std::uint64_t previous);

}  // namespace kesp::core::lists

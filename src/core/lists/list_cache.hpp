#pragma once

// The cache texts of the filter lists, kept so that a restart needs no new download: the merged
// ranges of an ip list, or the hashes of a hash list with the day each was last seen. Both are
// read back with the list parsers; their header lines are comments.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ipset/ipset.hpp"
#include "core/lists/last_seen_map.hpp"
#include "core/lists/list_parse.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::lists {

inline constexpr std::string_view kRangeCacheHeader = "# kesp filter list cache (merged ranges)";
inline constexpr std::string_view kHashCacheHeader = "# kesp hash list cache (sha256 last-seen)";

// The day number of a time (UTC); times before 1970 are day 0.
[[nodiscard]] DayNumber today(time::Timestamp now);

// The header, then every IPv4 range and every IPv6 range in ascending order, one per line.
[[nodiscard]] std::string write_range_cache(const ipset::RangeSet& ranges);
// 64 lower-case hexadecimal digits, a space and the day as "%Y-%m-%d".
[[nodiscard]] std::string hash_cache_line(const Sha256& hash, DayNumber day);
// The header, then one line per hash in ascending order.
[[nodiscard]] std::string write_hash_cache(const LastSeenMap& hashes);

// The hash set after an accepted update: with keep_days, the old hashes seen within the last
// keep_days days stay; every downloaded hash is seen today (the dates on its lines play no part).
[[nodiscard]] LastSeenMap merge_hashes(const LastSeenMap& old, std::span<const HashEntry> entries,
                                       DayNumber today, std::optional<std::uint32_t> keep_days);

// A hash-list cache read back: a line without a date counts as seen today, and a later line of
// a hash replaces an earlier one. Lines that do not read are ignored.
[[nodiscard]] LastSeenMap read_hash_cache(std::string_view text, DayNumber today);

}  // namespace kesp::core::lists

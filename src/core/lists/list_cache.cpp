/*
 * Turns range sets and hash maps into cache texts, and builds the hash map that follows a download
 * or a restart. The two writers put a header line starting with "#" first, which the list parsers
 * skip as a comment. Days are counted from 1970 in UTC and written as dates; read_hash_cache()
 * gets them back through parse_hash_list(). The functions share no state, and the current day is
 * passed in by the caller.
 */
#include "core/lists/list_cache.hpp"

#include <algorithm>
#include <vector>

namespace kesp::core::lists {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// 64 digits, a space, 10 date characters and the line feed.
constexpr std::size_t kHashLineBytes = 76;

// The width is a minimum: 5 with width 2 gives "05", while a five-digit year keeps all its digits.
// Digits come out lowest first and are written back to front; 20 characters hold the largest
// 64-bit number. A negative value is written as 0.
void append_digits(std::string& out, std::int64_t value, int width) {
  char buf[20];
  int n = 0;
  auto v = static_cast<std::uint64_t>(value < 0 ? 0 : value);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 20);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

void append_hash_line(std::string& out, const Sha256& hash, DayNumber day) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const std::uint8_t b : hash) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xFU]);
  }
  out.push_back(' ');
  // The day is widened before the multiplication, since the seconds of a present-day date times
  // larger days soon exceed 32 bits.
  const time::CivilDateTime date =
      time::Timestamp::from_unix(static_cast<std::int64_t>(day) * kSecondsPerDay).to_civil();
  append_digits(out, date.year, 4);
  out.push_back('-');
  append_digits(out, date.month, 2);
  out.push_back('-');
  append_digits(out, date.day, 2);
}

}  // namespace

DayNumber today(time::Timestamp now) {
  const std::int64_t seconds = now.unix_seconds();
  if (seconds <= 0) return 0;
  // Division drops the time of day: 86399 seconds is day 0, 86400 is day 1. The cap keeps the cast
  // from wrapping.
  return static_cast<DayNumber>(std::min<std::int64_t>(seconds / kSecondsPerDay, 0xFFFFFFFF));
}

std::string write_range_cache(const ipset::RangeSet& ranges) {
  std::string out(kRangeCacheHeader);
  out.push_back('\n');
  for (const auto* family : {&ranges.ipv4, &ranges.ipv6}) {
    for (const auto& r : *family) {
      out.append(ipset::format_range(r));
      out.push_back('\n');
    }
  }
  return out;
}

std::string hash_cache_line(const Sha256& hash, DayNumber day) {
  std::string out;
  out.reserve(kHashLineBytes);
  append_hash_line(out, hash, day);
  return out;
}

std::string write_hash_cache(const LastSeenMap& hashes) {
  std::string out;
  out.reserve(kHashCacheHeader.size() + 1 + hashes.size() * kHashLineBytes);
  out.append(kHashCacheHeader);
  out.push_back('\n');
  // Sorted by hash, so that equal sets give equal files.
  std::vector<const LastSeenMap::value_type*> sorted;
  // The pointers refer to slots inside the map, which must not change until the lines are written.
  sorted.reserve(hashes.size());
  for (const auto& entry : hashes) sorted.push_back(&entry);
  // No two entries share a hash, so comparing the hashes alone fixes the order completely.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : sorted) {
    append_hash_line(out, entry->first, entry->second);
    out.push_back('\n');
  }
  return out;
}

LastSeenMap merge_hashes(const LastSeenMap& old, std::span<const HashEntry> entries,
                         DayNumber today, std::optional<std::uint32_t> keep_days) {
  LastSeenMap out;
  out.reserve(entries.size() + (keep_days ? old.size() : 0));
  if (keep_days) {
    // The test guards an unsigned subtraction: day 20148 with 1 day kept gives 20147, while day 3
    // with 365 gives 0 instead of wrapping.
    const DayNumber cutoff = today > *keep_days ? today - *keep_days : 0;
    for (const auto& [hash, day] : old)
      if (day >= cutoff) out.emplace(hash, day);
  }
  // This comes after the old entries, so that a hash found in both ends up with today.
  for (const HashEntry& e : entries) out.insert_or_assign(e.sha256, today);
  return out;
}

LastSeenMap read_hash_cache(std::string_view text, DayNumber today) {
  const ParsedHashList parsed = parse_hash_list(text);
  LastSeenMap out;
  out.reserve(parsed.entries.size());
  for (const HashEntry& e : parsed.entries)
    out.insert_or_assign(e.sha256, e.last_seen.value_or(today));
  return out;
}

}  // namespace kesp::core::lists

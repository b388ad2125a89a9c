/*
 * Checks the cache texts byte for byte, then reads them back through the parsers and expects the
 * same ranges or hashes. It also pins the day arithmetic at midnight and before 1970, and which
 * old hashes a merge keeps. Day 20148, which is 2025-03-01, is the fixed "today" in most of these
 * cases.
 */
#include "core/lists/list_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/engine/testing/manual_clock.hpp"
#include "core/lists/testing/sample_hashes.hpp"

namespace kesp::core::lists {
namespace {

using ipset::RangeSet;
using testing::kHashA;
using testing::kHashB;
using testing::sha;

// A text that does not parse fails the test but is left out, so the remaining ranges are still
// compared.
RangeSet set_of(const std::vector<std::string>& texts) {
  std::vector<ipset::AddressRange> ranges;
  for (const auto& t : texts) {
    auto r = ipset::parse_range(t);
    EXPECT_TRUE(r) << t;
    if (r) ranges.push_back(*r);
  }
  return RangeSet::from_ranges(ranges);
}

constexpr std::string_view kHashC =
    "fcde2b2edba56bf408601fb721fe9b5c338d10ee429ea04fae5511b68fbf8fb9";

TEST(RangeCache, TextByteForByte) {
  // The IPv6 range is given first and the IPv4 ones out of order; the text must still list IPv4
  // first, each family ascending.
  EXPECT_EQ(write_range_cache(set_of({"2001:db8::/32", "198.51.100.7", "192.0.2.0/24"})),
            "# kesp filter list cache (merged ranges)\n192.0.2.0/24\n198.51.100.7\n"
            "2001:db8::/32\n");
  EXPECT_EQ(write_range_cache({}), "# kesp filter list cache (merged ranges)\n");
  // The header counts as a comment, so an empty cache reads back as an empty set.
  EXPECT_EQ(parse_ip_list(write_range_cache({}), false).ranges, RangeSet{});
}

TEST(RangeCache, ReadsBackTheSameRanges) {
  const RangeSet set = set_of({"0.0.0.0/1", "192.0.2.0-192.0.2.2", "203.0.113.9", "::/1",
                               "2001:db8::5-2001:db8::9", "::ffff:0:0/96"});
  const std::string text = write_range_cache(set);
  const ParsedIpList back = parse_ip_list(text, false);
  EXPECT_EQ(back.ranges, set);
  EXPECT_EQ(back.invalid, 0U);
  EXPECT_EQ(back.too_broad, 0U);
}

TEST(HashCache, LinesAndTextByteForByte) {
  EXPECT_EQ(hash_cache_line(sha(kHashA), day_number(2024, 5, 1)),
            std::string(kHashA) + " 2024-05-01");
  EXPECT_EQ(hash_cache_line(sha(kHashA), 0), std::string(kHashA) + " 1970-01-01");
  // Given as A, C, B but expected as B, A, C, the ascending order of the hashes.
  const LastSeenMap map{{sha(kHashA), day_number(2024, 5, 1)},
                        {sha(kHashC), day_number(2025, 12, 31)},
                        {sha(kHashB), day_number(2000, 2, 29)}};
  EXPECT_EQ(write_hash_cache(map), "# kesp hash list cache (sha256 last-seen)\n" +
                                       std::string(kHashB) + " 2000-02-29\n" + std::string(kHashA) +
                                       " 2024-05-01\n" + std::string(kHashC) + " 2025-12-31\n");
  EXPECT_EQ(write_hash_cache({}), "# kesp hash list cache (sha256 last-seen)\n");
  // The day passed here must not appear in the result, because each written line carries its own
  // date.
  EXPECT_EQ(read_hash_cache(write_hash_cache(map), 1), map);
}

TEST(HashCache, ReadBackTakesTodayForLinesWithoutDateAndTheLastLineOfAHash) {
  const std::string text = "# kesp hash list cache (sha256 last-seen)\n" + std::string(kHashA) +
                           "\n" + std::string(kHashB) + " 2024-05-01\n" + std::string(kHashB) +
                           " 2024-05-03\nnot a hash 2024-05-01\n";
  // Hash A has no date and takes 20148, B takes the later of its two lines, and the last line is
  // dropped for want of a hash.
  const LastSeenMap map = read_hash_cache(text, 20148);
  EXPECT_EQ(map, (LastSeenMap{{sha(kHashA), 20148}, {sha(kHashB), day_number(2024, 5, 3)}}));
}

TEST(Today, DayOfTheClockInUtc) {
  engine::testing::ManualClock clock;  // 2025-03-01 12:00 UTC
  EXPECT_EQ(today(clock.now()), 20148U);
  EXPECT_EQ(today(clock.now()), day_number(2025, 3, 1));
  clock.set(time::Timestamp::from_civil(2025, 3, 1, 23, 59, 59));
  EXPECT_EQ(today(clock.now()), 20148U);
  // One second past 23:59:59 is midnight UTC, where the day number must step.
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(today(clock.now()), 20149U);
  // A negative time must give day 0 and not wrap to a huge unsigned number.
  clock.set(time::Timestamp::from_unix(-1));
  EXPECT_EQ(today(clock.now()), 0U);
}

TEST(MergeHashes, KeepDaysAgesOldHashesDownloadsAreSeenToday) {
  const DayNumber d = 20148;
  const LastSeenMap old{{sha(kHashA), d - 1}, {sha(kHashB), d - 2}, {sha(kHashC), d - 5}};
  // The date on a downloaded line plays no part.
  const std::vector<HashEntry> got{{sha(kHashC), day_number(2001, 1, 1)}};

  // Keeping 1 day puts the cutoff at d - 1: A just stays, B goes, and C, too old by itself,
  // returns with today because it was downloaded.
  EXPECT_EQ(merge_hashes(old, got, d, 1), (LastSeenMap{{sha(kHashA), d - 1}, {sha(kHashC), d}}));
  // Without keep_days the download replaces the old set entirely.
  EXPECT_EQ(merge_hashes(old, got, d, std::nullopt), (LastSeenMap{{sha(kHashC), d}}));
  EXPECT_EQ(merge_hashes(old, {}, d, 365), old);
  // A cutoff before day 0 keeps everything.
  EXPECT_EQ(merge_hashes(old, {}, 3, 365), old);
}

}  // namespace
}  // namespace kesp::core::lists

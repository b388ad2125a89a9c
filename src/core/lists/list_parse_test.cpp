/*
 * Feeds literal list texts to the IP and hash parsers and compares entries, counts and
 * first-invalid text with expected values, then checks the verdict functions. Hand-built results
 * exercise the size and shrink limits without long texts, and the provider samples at the end
 * chain parsing, subtraction of protected ranges and verdict. Ranges are compared as formatted
 * strings, so expected lists follow the form and order the range set gives. The tests share no
 * mutable state, so their order does not matter.
 */
#include "core/lists/list_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/lists/list_cache.hpp"
#include "core/lists/testing/sample_hashes.hpp"

namespace kesp::core::lists {
namespace {

using ipset::AddressRange;
using ipset::RangeSet;
using ipset::Uint128;
using testing::kHashA;
using testing::kHashB;
using testing::sha;

// IPv4 ranges come before IPv6 ones whatever the input order, so expected lists must be written
// that way.
std::vector<std::string> texts(const RangeSet& set) {
  std::vector<std::string> out;
  for (const auto* family : {&set.ipv4, &set.ipv6})
    for (const auto& r : *family) out.push_back(ipset::format_range(r));
  return out;
}

// A failed parse is recorded with EXPECT, since ASSERT needs a function returning void; an empty
// set is then returned so the calling test can go on.
RangeSet protected_set() {
  auto ranges = ipset::parse_protected_ranges(engine::kProtectedRanges);
  EXPECT_TRUE(ranges) << ranges.error();
  return RangeSet::from_ranges(ranges.value_or(std::vector<AddressRange>{}));
}

// The parsed ranges less the protected ones, as the update pipeline blocks them.
RangeSet effective(const RangeSet& parsed) {
  const RangeSet prot = protected_set();
  return {ipset::subtract_ranges(parsed.ipv4, prot.ipv4),
          ipset::subtract_ranges(parsed.ipv6, prot.ipv6)};
}

TEST(ParseIpList, OneEntryPerLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ranges;
    std::uint64_t invalid;
    std::optional<std::string> first_invalid;
  };
  const std::vector<Case> cases = {
      {"comments only", "# a\n\n; b\n// c\n  \r\n", {}, 0, std::nullopt},
      {"json cidr with more keys",
       R"({"cidr":"192.0.2.0/24","sblid":"SBL1","rir":"ripencc"})",
       {"192.0.2.0/24"},
       0,
       std::nullopt},
      {"json number cidr falls to ip",
       R"({"cidr":24,"ip":"192.0.2.7"})",
       {"192.0.2.7"},
       0,
       std::nullopt},
      {"json address", R"(  {"address": "2001:db8::1"}  )", {"2001:db8::1"}, 0, std::nullopt},
      {"json key again holds its last value",
       R"({"ip":"192.0.2.1","ip":null})",
       {},
       1,
       R"({"ip":"192.0.2.1","ip":null})"},
      {"json without an address key",
       R"({"type":"metadata","records":2})",
       {},
       1,
       R"({"type":"metadata","records":2})"},
      {"json with text after it", R"({"ip":"192.0.2.1"} x)", {}, 1, R"({"ip":"192.0.2.1"} x)"},
      {"json broken", R"({"ip":"192.0.2.1")", {}, 1, R"({"ip":"192.0.2.1")"},
      {"json bad address", R"({"ip":"host"})", {}, 1, R"({"ip":"host"})"},
      {"quoted address, comma, word", "\"192.0.2.1\",host", {"192.0.2.1"}, 0, std::nullopt},
      {"block, semicolon, label", "192.0.2.0/24 ; SBL123", {"192.0.2.0/24"}, 0, std::nullopt},
      {"comment right after", "192.0.2.1#x", {"192.0.2.1"}, 0, std::nullopt},
      {"address and label", "192.0.2.1 label 2", {"192.0.2.1"}, 0, std::nullopt},
      {"range with spaces is one range",
       "192.0.2.10 - 192.0.2.20",
       {"192.0.2.10-192.0.2.20"},
       0,
       std::nullopt},
      {"range with spaces and a label",
       "192.0.2.0 - 192.0.2.255 ; net",
       {"192.0.2.0/24"},
       0,
       std::nullopt},
      {"block with a spaced slash", "192.0.2.0 / 24", {"192.0.2.0/24"}, 0, std::nullopt},
      {"no-break space separates", "192.0.2.1\xC2\xA0label", {"192.0.2.1"}, 0, std::nullopt},
      {"first piece bad", "host 192.0.2.1", {}, 1, "host 192.0.2.1"},
      {"only quotes", "\"\",\"\"", {}, 1, "\"\",\"\""},
      {"carriage returns and blanks",
       "192.0.2.1\r\n\r\n  192.0.2.3  \r\n",
       {"192.0.2.1", "192.0.2.3"},
       0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedIpList p = parse_ip_list(c.text, true);
    EXPECT_EQ(texts(p.ranges), c.ranges);
    EXPECT_EQ(p.invalid, c.invalid);
    EXPECT_EQ(p.first_invalid, c.first_invalid);
    EXPECT_EQ(p.too_broad, 0U);
  }
}

TEST(ParseIpList, CountsLinesBeforeJoiningAndKeepsTheFirstInvalid) {
  const ParsedIpList p =
      parse_ip_list("192.0.2.0/25\nbad one\n192.0.2.128/25\nbad two\n2001:db8::/32\n", true);
  EXPECT_EQ(texts(p.ranges), (std::vector<std::string>{"192.0.2.0/24", "2001:db8::/32"}));
  EXPECT_EQ(p.lines, 5U);
  EXPECT_EQ(p.valid, 3U);
  EXPECT_EQ(p.invalid, 2U);
  EXPECT_EQ(p.first_invalid, "bad one");
  EXPECT_EQ(p.ranges.merged_count(), 2U);
}

TEST(ParseIpList, FirstInvalidIsCutToEightyCharacters) {
  // Two-byte letters: the cut counts characters, not bytes.
  std::string line;
  // 100 letters take 200 bytes and the first 80 take 160. A cut at 80 bytes would keep only 40
  // letters.
  for (int i = 0; i < 100; ++i) line += "\xC3\xA9";
  const ParsedIpList p = parse_ip_list(line, true);
  ASSERT_TRUE(p.first_invalid);
  EXPECT_EQ(*p.first_invalid, line.substr(0, 160));
}

TEST(ParseIpList, HostileLinesAreCountedNeverFatal) {
  std::string deep = "{\"ip\":";
  // A reader that recurses once per bracket without a depth limit could exhaust its stack here;
  // the line must simply count as invalid.
  for (int i = 0; i < 10000; ++i) deep += "[";
  // Seven lines: an address after two bytes that are not UTF-8, an address followed by NUL and x,
  // the deep JSON, 100000 nines, a lone brace, a lone quote and one good address. The length 11
  // keeps the NUL and the x, where a plain C string would end after nine characters. The first
  // literal is split because a hex escape takes all hex digits that follow, so \xFE would swallow
  // the 192.
  const std::string text =
      "\xFF\xFE"
      "192.0.2.1\n" +
      std::string("192.0.2.1\0x", 11) + "\n" + deep + "\n" + std::string(100000, '9') +
      "\n{\n\"\n192.0.2.9\n";
  const ParsedIpList p = parse_ip_list(text, true);
  EXPECT_EQ(p.lines, 7U);
  EXPECT_EQ(p.invalid, 6U);
  EXPECT_EQ(texts(p.ranges), (std::vector<std::string>{"192.0.2.9"}));
  // Each invalid byte becomes U+FFFD, EF BF BD in UTF-8, so the stored text is valid UTF-8.
  EXPECT_EQ(p.first_invalid,
            "\xEF\xBF\xBD\xEF\xBF\xBD"
            "192.0.2.1");

  const ParsedHashList h = parse_hash_list(text);
  // No line holds a SHA-256 field: even the good address is no hash, and the nines are hexadecimal
  // digits but far more than 64.
  EXPECT_EQ(h.lines, 7U);
  EXPECT_EQ(h.invalid, 7U);
  EXPECT_EQ(h.first_invalid, p.first_invalid);
}

TEST(ParseIpList, StrictSkipsWhatIsBroaderThanSlashEightOrTwelve) {
  // Each pair has one entry over the limit and one exactly on it: an IPv4 /7 holds 2^25 addresses
  // and a /8 2^24, an IPv6 /11 holds 2^117 and a /12 2^116.
  const std::string text = "10.0.0.0/7\n10.0.0.0/8\n2000::/11\n2000::/12\n";
  const ParsedIpList strict = parse_ip_list(text, true);
  EXPECT_EQ(texts(strict.ranges), (std::vector<std::string>{"10.0.0.0/8", "2000::/12"}));
  EXPECT_EQ(strict.valid, 2U);
  EXPECT_EQ(strict.too_broad, 2U);
  // A skipped broad entry is well formed, so it is neither invalid nor recorded as first_invalid.
  EXPECT_EQ(strict.invalid, 0U);
  EXPECT_EQ(strict.first_invalid, std::nullopt);

  const ParsedIpList cache = parse_ip_list(text, false);
  // All four are accepted now, but the narrower blocks vanish into the wider ones.
  EXPECT_EQ(texts(cache.ranges), (std::vector<std::string>{"10.0.0.0/7", "2000::/11"}));
  EXPECT_EQ(cache.valid, 4U);
  EXPECT_EQ(cache.too_broad, 0U);
}

TEST(CheckEntryCounts, Verdicts) {
  struct Case {
    std::uint64_t lines, bad, valid;
    std::optional<std::string> first;
    std::optional<std::string> message;
  };
  // No entries and no valid entry have their own messages, which win over the malformed one: 2 bad
  // of 2 gives the second. Exactly half bad is accepted, so 3 of 6 passes while 4 of 7 fails.
  const std::vector<Case> cases = {
      {0, 0, 0, std::nullopt, "the download contains no entries"},
      {2, 2, 0, "<html>", "the download contains no valid entry (2 lines, first: '<html>')"},
      {1, 0, 0, std::nullopt, "the download contains no valid entry (1 lines, first: '')"},
      {7, 4, 3, "x y", "malformed: 4 of 7 lines are not valid entries (first: 'x y')"},
      {6, 3, 3, "x", std::nullopt},
      {1, 0, 1, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_entry_counts(c.lines, c.bad, c.valid, c.first), c.message) << c.lines;
}

TEST(CheckEntryCounts, ThreeValidAndFourInvalidLinesAreMalformed) {
  const ParsedIpList p = parse_ip_list("192.0.2.1\na\n192.0.2.2\nb\nc\n192.0.2.3\nd\n", true);
  // The range check includes the line count check. With previous 0 and so few addresses, nothing
  // but the line counts can refuse these lists.
  EXPECT_EQ(check_plausible_ranges(p, p.ranges, 0),
            "malformed: 4 of 7 lines are not valid entries (first: 'a')");
  const ParsedIpList ok = parse_ip_list("192.0.2.1\na\n192.0.2.2\nb\nc\n192.0.2.3\n", true);
  EXPECT_EQ(check_plausible_ranges(ok, ok.ranges, 0), std::nullopt);
}

TEST(CheckPlausibleRanges, TooBroadEntriesCountAsBadLines) {
  // Bad lines are invalid plus too_broad: 0 + 2 = 2 of 3, more than half. No line was invalid, so
  // the message quotes no text.
  const ParsedIpList p = parse_ip_list("0.0.0.0/1\n128.0.0.0/1\n192.0.2.1\n", true);
  EXPECT_EQ(check_plausible_ranges(p, p.ranges, 0),
            "malformed: 2 of 3 lines are not valid entries (first: '')");
}

// With lines equal to valid there are no bad lines, so for a valid count above 0 the other limits
// decide. The count is independent of the ranges, so one entry can stand for a huge block.
ParsedIpList parsed_with(RangeSet ranges, std::uint64_t valid) {
  ParsedIpList p;
  p.ranges = std::move(ranges);
  p.valid = valid;
  p.lines = valid;
  return p;
}

// n disjoint single IPv4 addresses, two apart.
RangeSet spaced_v4(std::size_t n) {
  RangeSet set;
  for (std::size_t i = 0; i < n; ++i) {
    const Uint128 a = Uint128::from_u64(0x0B000000U + 2 * i);
    set.ipv4.push_back({a, a, ipset::Family::V4});
  }
  return set;
}

// Both ends of a range are inclusive, so the last address is first + (size - 1) and size must be
// at least 1.
AddressRange v6_block(Uint128 first, Uint128 size) {
  return {first, first + size.minus_one(), ipset::Family::V6};
}

TEST(CheckPlausibleRanges, LimitsAreInclusive) {
  // The first member is the high 64 bits, so 1 << 56 there means 2^(64 + 56) = 2^120.
  const Uint128 two_120{std::uint64_t{1} << 56, 0};
  const Uint128 v6_base{0x2000000000000000ULL, 0};
  struct Case {
    const char* name;
    RangeSet parsed;
    RangeSet effective;
    std::uint64_t valid;
    std::uint64_t previous;
    std::optional<std::string> message;
  };
  const RangeSet v4_budget{{{Uint128::from_u64(0x01000000U), Uint128::from_u64(0x10FFFFFFU)}}, {}};
  const RangeSet v4_over{{{Uint128::from_u64(0x01000000U), Uint128::from_u64(0x11000000U)}}, {}};
  const RangeSet v6_budget{{}, {v6_block(v6_base, two_120)}};
  const RangeSet v6_over{{}, {v6_block(v6_base, two_120.plus_one())}};
  // This is 2^128 addresses, one more than 128 bits can hold. A count taken as last - first + 1
  // would wrap to 0 and pass the limit.
  const RangeSet v6_all{{}, {{Uint128{}, Uint128::max(), ipset::Family::V6}}};
  // The range limit looks at the parsed set and the address limits at the effective one, so an
  // empty effective set isolates the first. A list is refused when valid is less than half of
  // previous, without rounding: 50 of 100 passes, 50 of 101 fails since 100 < 101. The rule starts
  // at a previous count of 100, so 99 may drop to 1.
  const std::vector<Case> cases = {
      {"20000 merged ranges", spaced_v4(20000), {}, 20000, 0, std::nullopt},
      {"20001 merged ranges",
       spaced_v4(20001),
       {},
       20001,
       0,
       "implausible: 20001 ranges after merging (limit 20000)"},
      {"2^28 IPv4 addresses", v4_budget, v4_budget, 1, 0, std::nullopt},
      {"2^28 + 1 IPv4 addresses", v4_over, v4_over, 1, 0,
       "implausible: would block 268435457 IPv4 addresses (limit 268435456)"},
      {"only effective addresses count", v4_over, {}, 1, 0, std::nullopt},
      {"2^120 IPv6 addresses", v6_budget, v6_budget, 1, 0, std::nullopt},
      {"2^120 + 1 IPv6 addresses", v6_over, v6_over, 1, 0,
       "implausible: would block 1329227995784915872903807060280344577 IPv6 addresses (limit "
       "1329227995784915872903807060280344576)"},
      {"all of IPv6", v6_all, v6_all, 1, 0,
       "implausible: would block 340282366920938463463374607431768211456 IPv6 addresses (limit "
       "1329227995784915872903807060280344576)"},
      {"99 may shrink to 1", spaced_v4(1), spaced_v4(1), 1, 99, std::nullopt},
      {"100 to 49", spaced_v4(49), spaced_v4(49), 49, 100,
       "implausible: shrank from 100 to 49 entries (more than 50 %)"},
      {"100 to 50", spaced_v4(50), spaced_v4(50), 50, 100, std::nullopt},
      {"101 to 50", spaced_v4(50), spaced_v4(50), 50, 101,
       "implausible: shrank from 101 to 50 entries (more than 50 %)"},
      {"growing", spaced_v4(500), spaced_v4(500), 500, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_plausible_ranges(parsed_with(c.parsed, c.valid), c.effective, c.previous),
              c.message)
        << c.name;
  }
}

TEST(ParseSha256, ExactlySixtyFourHexDigits) {
  const std::string hex = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
  const auto h = parse_sha256(" " + hex + "\t");
  ASSERT_TRUE(h);
  // The first digit pair becomes byte 0 and the last pair byte 31.
  EXPECT_EQ((*h)[0], 0xE3);
  EXPECT_EQ((*h)[31], 0x55);
  EXPECT_EQ(parse_sha256(hex.substr(1)), std::nullopt);
  EXPECT_EQ(parse_sha256(hex + "0"), std::nullopt);
  EXPECT_EQ(parse_sha256("g" + hex.substr(1)), std::nullopt);
  // Still 64 characters, 32 + 1 + 31, but only outer blanks are trimmed, so the inner one makes it
  // invalid.
  EXPECT_EQ(parse_sha256(hex.substr(0, 32) + " " + hex.substr(33)), std::nullopt);
  EXPECT_EQ(parse_sha256(""), std::nullopt);
}

TEST(ParseHashList, FieldsInAnyPosition) {
  const std::string a(kHashA);
  struct Case {
    const char* name;
    std::string line;
    std::optional<HashEntry> entry;
  };
  // A date-time splits at its blank, so the date is a whole field, while x2024-05-01 is no date.
  // 2024-05-01 is day 19844: 19723 days up to 2024-01-01 plus 121. A date before 1970 gives day 0,
  // which differs from having no date. Runs of 40 or 65 digits are refused, not padded or cut.
  const std::vector<Case> cases = {
      {"quoted date-time, hash, md5",
       "\"2024-05-01 10:11:12\", \"" + a + "\", \"d41d8cd98f00b204e9800998ecf8427e\"",
       HashEntry{sha(a), day_number(2024, 5, 1)}},
      {"plain hash", a, HashEntry{sha(a), std::nullopt}},
      {"cache line", a + " 2024-05-01", HashEntry{sha(a), 19844}},
      {"date before the epoch", a + ";1969-12-31", HashEntry{sha(a), 0}},
      {"upper case, apostrophes", "'" + std::string(kHashB) + "'",
       HashEntry{sha(kHashB), std::nullopt}},
      {"date only inside a field", a + " x2024-05-01", HashEntry{sha(a), std::nullopt}},
      {"first date wins", a + " 2024-05-01 2024-06-01", HashEntry{sha(a), 19844}},
      {"40 digits", "da39a3ee5e6b4b0d3255bfef95601890afd80709", std::nullopt},
      {"65 digits", a + "0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedHashList p = parse_hash_list(c.line);
    EXPECT_EQ(p.lines, 1U);
    if (c.entry) {
      ASSERT_EQ(p.entries.size(), 1U);
      EXPECT_EQ(p.entries[0], *c.entry);
      EXPECT_EQ(p.invalid, 0U);
    } else {
      EXPECT_TRUE(p.entries.empty());
      EXPECT_EQ(p.invalid, 1U);
      // The whole line matches only because these lines, 40 and 65 characters, are shorter than
      // the 80-character cut.
      EXPECT_EQ(p.first_invalid, c.line);
    }
  }
}

TEST(CheckPlausibleHashes, CountsLimitAndShrink) {
  ParsedHashList p;
  // The 49 entries are equal default values, as duplicates count too. 49 * 2 = 98 is below 100, so
  // the list is refused unless keep_days is set or the previous count is under 100.
  p.entries.resize(49);
  p.lines = 49;
  EXPECT_EQ(check_plausible_hashes(p, false, 100),
            "implausible: shrank from 100 to 49 entries (more than 50 %)");
  EXPECT_EQ(check_plausible_hashes(p, true, 100), std::nullopt) << "keep_days never shrinks";
  EXPECT_EQ(check_plausible_hashes(p, false, 99), std::nullopt);
  p.entries.resize(50);
  p.lines = 50;
  EXPECT_EQ(check_plausible_hashes(p, false, 100), std::nullopt);

  ParsedHashList empty;
  EXPECT_EQ(check_plausible_hashes(empty, false, 0), "the download contains no entries");
  empty.lines = 1;
  empty.invalid = 1;
  empty.first_invalid = "<html>";
  // keep_days waives the shrink rule only; a download without a valid entry is still refused.
  EXPECT_EQ(check_plausible_hashes(empty, true, 0),
            "the download contains no valid entry (1 lines, first: '<html>')");

  ParsedHashList big;
  // Reserving one entry over the limit keeps the later emplace_back from moving two million
  // entries to new storage.
  big.entries.reserve(kMaxHashes + 1);
  big.entries.resize(kMaxHashes);
  big.lines = kMaxHashes;
  EXPECT_EQ(check_plausible_hashes(big, false, 0), std::nullopt);
  big.entries.emplace_back();
  big.lines += 1;
  EXPECT_EQ(check_plausible_hashes(big, false, 0), "implausible: 2000001 hashes (limit 2000000)");
}

// ---- contents shaped as the providers publish them (made here, never downloaded)

TEST(ProviderContent, SpamhausDropJsonLinesWithTrailingMetadata) {
  const std::string body =
      R"({"cidr":"1.10.16.0/20","sblid":"SBL256894","rir":"apnic"})"
      "\n"
      R"({"cidr":"2.56.192.0/22","sblid":"SBL459831","rir":"ripencc"})"
      "\n"
      R"({"cidr":"5.42.92.0/24","sblid":"SBL592312","rir":"ripencc"})"
      "\n"
      R"({"type":"metadata","timestamp":1714550400,"size":190,"records":3,"copyright":"(c) 2024 The Spamhaus Project SLU","terms":"https://www.spamhaus.org/drop/terms/"})"
      "\n";
  // The trailing metadata object has no address key and counts as invalid; 1 of 4 lines is under
  // half, so the list still passes.
  const ParsedIpList p = parse_ip_list(body, true);
  EXPECT_EQ(texts(p.ranges),
            (std::vector<std::string>{"1.10.16.0/20", "2.56.192.0/22", "5.42.92.0/24"}));
  EXPECT_EQ(p.lines, 4U);
  EXPECT_EQ(p.valid, 3U);
  EXPECT_EQ(p.invalid, 1U);
  ASSERT_TRUE(p.first_invalid);
  EXPECT_EQ(p.first_invalid->size(), 80U);
  EXPECT_TRUE(p.first_invalid->starts_with(R"({"type":"metadata")"));
  EXPECT_EQ(check_plausible_ranges(p, effective(p.ranges), 0), std::nullopt);

  // With a single block the metadata line makes 1 invalid of 2, exactly half, which is still
  // accepted.
  const ParsedIpList v6 =
      parse_ip_list(R"({"cidr":"2a06:e480::/29","sblid":"SBL301771","rir":"ripencc"})"
                    "\n"
                    R"({"type":"metadata","timestamp":1714550400,"size":70,"records":1})"
                    "\n",
                    true);
  EXPECT_EQ(texts(v6.ranges), (std::vector<std::string>{"2a06:e480::/29"}));
  EXPECT_EQ(check_plausible_ranges(v6, effective(v6.ranges), 0), std::nullopt);
}

TEST(ProviderContent, FireholLevelOneNetset) {
  const std::string body =
      "#\n"
      "# firehol_level1\n"
      "#\n"
      "# ipv4 hash:net ipset\n"
      "#\n"
      "# A firewall blacklist composed from IP lists, providing\n"
      "# maximum protection with minimum false positives.\n"
      "#\n"
      "# Maintainer      : FireHOL\n"
      "# List source URL : \n"
      "#\n"
      "0.0.0.0/8\n"
      "1.10.16.0/20\n"
      "1.19.0.0/16\n"
      "2.56.192.0/22\n"
      "10.0.0.0/8\n"
      "5.188.10.179\n"
      "224.0.0.0/3\n";
  const ParsedIpList p = parse_ip_list(body, true);
  EXPECT_EQ(p.lines, 7U);
  EXPECT_EQ(p.valid, 6U);
  EXPECT_EQ(p.too_broad, 1U) << "224.0.0.0/3";
  EXPECT_EQ(p.invalid, 0U);
  EXPECT_EQ(texts(p.ranges),
            (std::vector<std::string>{"0.0.0.0/8", "1.10.16.0/20", "1.19.0.0/16", "2.56.192.0/22",
                                      "5.188.10.179", "10.0.0.0/8"}));
  const RangeSet eff = effective(p.ranges);
  EXPECT_EQ(texts(eff), (std::vector<std::string>{"1.10.16.0/20", "1.19.0.0/16", "2.56.192.0/22",
                                                  "5.188.10.179"}));
  EXPECT_EQ(check_plausible_ranges(p, eff, 0), std::nullopt);
  // The cache keeps what was parsed, the protected blocks included.
  EXPECT_EQ(write_range_cache(p.ranges),
            "# kesp filter list cache (merged ranges)\n0.0.0.0/8\n1.10.16.0/20\n1.19.0.0/16\n"
            "2.56.192.0/22\n5.188.10.179\n10.0.0.0/8\n");
}

TEST(ProviderContent, FeodoTrackerText) {
  const std::string body =
      "################################################################\n"
      "# abuse.ch Feodo Tracker Botnet C2 IP Blocklist (recommended)  #\n"
      "# Last updated: 2024-05-01 10:04:11 UTC                        #\n"
      "#                                                              #\n"
      "# For questions please contact feodotracker [at] abuse.ch      #\n"
      "################################################################\n"
      "#\n"
      "# DstIP\n"
      "162.243.103.246\n"
      "# END 1 entries\n";
  // Nine of the ten lines are comments. If they counted, 9 of 10 would be bad and the list would
  // be refused as malformed.
  const ParsedIpList p = parse_ip_list(body, true);
  EXPECT_EQ(texts(p.ranges), (std::vector<std::string>{"162.243.103.246"}));
  EXPECT_EQ(p.lines, 1U);
  EXPECT_EQ(p.invalid, 0U);
  EXPECT_EQ(check_plausible_ranges(p, effective(p.ranges), 0), std::nullopt);
}

TEST(ProviderContent, HashCsvWithQuotedDateTimeColumn) {
  const std::string a(kHashA);
  const std::string b(kHashB);
  const std::string body =
      "################################################################\n"
      "# MalwareBazaar recent malware samples (CSV)                   #\n"
      "# Last updated: 2024-05-01 12:00:02 UTC                        #\n"
      "################################################################\n"
      "#\n"
      "# \"first_seen_utc\",\"sha256_hash\",\"md5_hash\",\"sha1_hash\",\"reporter\","
      "\"file_name\",\"file_type_guess\",\"mime_type\",\"signature\",\"clamav\",\"vtpercent\","
      "\"imphash\",\"ssdeep\",\"tlsh\"\n"
      "\"2024-05-01 11:58:02\", \"" +
      a +
      "\", \"d41d8cd98f00b204e9800998ecf8427e\", \"da39a3ee5e6b4b0d3255bfef95601890afd80709\", "
      "\"abuse_ch\", \"invoice.exe\", \"exe\", \"application/x-dosexec\", \"AgentTesla\", "
      "\"n/a\", \"n/a\", \"f34d5f2d4577ed6d9ceec516c1f5a744\", \"3072:Zk9bX:Zk9b\", "
      "\"T1A2B3C4D5\"\n"
      "\"2024-04-30 23:59:59\", \"" +
      b +
      "\", \"5d41402abc4b2a76b9719d911017c592\", \"aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d\", "
      "\"someone\", \"a, b.dll\", \"dll\", \"application/x-dosexec\", \"n/a\", \"n/a\", "
      "\"n/a\", \"n/a\", \"n/a\", \"n/a\"\n"
      "# Number of entries: 2\n";
  // Fields are told apart by shape, not by column: the 32- and 40-digit hashes are too short to
  // match, and the comma inside "a, b.dll" does no harm.
  const ParsedHashList p = parse_hash_list(body);
  EXPECT_EQ(p.lines, 2U);
  EXPECT_EQ(p.invalid, 0U);
  ASSERT_EQ(p.entries.size(), 2U);
  EXPECT_EQ(p.entries[0], (HashEntry{sha(a), day_number(2024, 5, 1)}));
  // The time of day is dropped, so 23:59:59 still belongs to 30 April.
  EXPECT_EQ(p.entries[1], (HashEntry{sha(b), day_number(2024, 4, 30)}));
  EXPECT_EQ(check_plausible_hashes(p, true, 0), std::nullopt);
}

}  // namespace
}  // namespace kesp::core::lists

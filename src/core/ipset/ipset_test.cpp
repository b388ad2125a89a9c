#include "core/ipset/ipset.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::core::ipset {
namespace {

AddressRange r(std::string_view text) {
  auto parsed = parse_range(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(AddressRange{});
}

std::vector<std::string> texts(const std::vector<AddressRange>& ranges) {
  std::vector<std::string> out;
  out.reserve(ranges.size());
  for (const auto& x : ranges) out.push_back(format_range(x));
  return out;
}

TEST(ParseRange, ReadsAddressesBlocksAndRanges) {
  struct Case {
    const char* in;
    const char* printed;
  };
  const Case cases[] = {
      {" 192.0.2.5 ", "192.0.2.5"},
      {"192.0.2.5/32", "192.0.2.5"},
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"192.0.2.0/255.255.255.0", "192.0.2.0/24"},
      {"192.0.2.0/+24", "192.0.2.0/24"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"0.0.0.0/0.0.0.0", "0.0.0.0/0"},
      {"192.0.2.0 - 192.0.2.2", "192.0.2.0-192.0.2.2"},
      {"192.0.2.0-192.0.2.255", "192.0.2.0/24"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"::/0", "::/0"},
      {"::", "::"},
      {"::1/128", "::1"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::ffff:0:0/96", "::ffff:0.0.0.0/96"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"fe80::/10", "fe80::/10"},
      {"ff00::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ff00::/8"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_range(c.in);
    ASSERT_TRUE(parsed.has_value()) << c.in << ": " << parsed.error();
    EXPECT_EQ(format_range(*parsed), c.printed) << c.in;
    // What is printed reads back as the same range.
    EXPECT_EQ(parse_range(format_range(*parsed)), parsed) << c.in;
  }
}

TEST(ParseRange, RefusesWithTheMessage) {
  struct Case {
    const char* in;
    const char* message;
  };
  const Case cases[] = {
      {"  ", "empty address"},
      {"192.0.2.0/255.0.255.0", "'255.0.255.0' is not a contiguous network mask"},
      {"2001:db8::/255.255.0.0", "'255.255.0.0' is not a prefix length"},
      {"192.0.2.0/x", "'x' is not a prefix length"},
      {"192.0.2.0/", "'' is not a prefix length"},
      {"192.0.2.0/33", "prefix /33 is too long"},
      {"::/129", "prefix /129 is too long"},
      {"192.0.2.10 - 192.0.2.1", "'192.0.2.10 - 192.0.2.1' ends before it starts"},
      {"192.0.2.1-2001:db8::1", "'192.0.2.1-2001:db8::1' mixes IPv4 and IPv6"},
      {"host-1.2.3.4", "'host' is not an IP address"},
      {"1.2.3.4-x", "'x' is not an IP address"},
      {"1.2.3/8", "'1.2.3' is not an IP address"},
      {"01.2.3.4", "'01.2.3.4' is not an IP address"},
      {"256.1.1.1", "'256.1.1.1' is not an IP address"},
      {"1.2.3.4.5", "'1.2.3.4.5' is not an IP address"},
      {"1::2::3", "'1::2::3' is not an IP address"},
      {"1:2:3:4:5:6:7:8:9", "'1:2:3:4:5:6:7:8:9' is not an IP address"},
      {"1:2:3:4:5:6:7::8", "'1:2:3:4:5:6:7::8' is not an IP address"},
      {"12345::", "'12345::' is not an IP address"},
      {"[::1]", "'[::1]' is not an IP address"},
      {"fe80::1%eth0", "'fe80::1%eth0' is not an IP address"},
      {"LocalSubnet", "'LocalSubnet' is not an IP address"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_range(c.in);
    ASSERT_FALSE(parsed.has_value()) << c.in;
    EXPECT_EQ(parsed.error(), c.message) << c.in;
  }
}

TEST(MergeRanges, JoinsOverlappingAndTouchingOnly) {
  EXPECT_TRUE(merge_ranges({}).empty());
  EXPECT_EQ(texts(merge_ranges({r("1.2.3.5-1.2.3.9"), r("1.2.3.4")})),
            (std::vector<std::string>{"1.2.3.4-1.2.3.9"}));
  EXPECT_EQ(texts(merge_ranges({r("1.2.3.6"), r("1.2.3.4")})),
            (std::vector<std::string>{"1.2.3.4", "1.2.3.6"}));
  EXPECT_EQ(texts(merge_ranges({r("192.0.2.128/25"), r("192.0.2.0/25")})),
            (std::vector<std::string>{"192.0.2.0/24"}));
  EXPECT_EQ(texts(merge_ranges({r("10.0.0.0/8"), r("10.1.0.0/16"), r("9.0.0.0-10.0.0.5")})),
            (std::vector<std::string>{"9.0.0.0-10.255.255.255"}));
}

TEST(MergeRanges, TopOfTheFamilyAbsorbsTheRest) {
  EXPECT_EQ(texts(merge_ranges({r("255.255.255.0/24"), r("255.255.255.255"), r("1.0.0.0/8")})),
            (std::vector<std::string>{"1.0.0.0/8", "255.255.255.0/24"}));
  EXPECT_EQ(texts(merge_ranges(
                {r("ff00::/8"), r("ffff::/16"), r("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")})),
            (std::vector<std::string>{"ff00::/8"}));
}

TEST(RangesContain, FindsTheRangeAroundAnAddress) {
  const std::vector<AddressRange> ranges{r("10.0.0.0-10.0.0.10"), r("10.0.0.20"),
                                         r("10.0.0.30-10.0.0.40")};
  const std::pair<const char*, bool> cases[] = {
      {"9.255.255.255", false},  {"10.0.0.0", true},  {"10.0.0.10", true},
      {"10.0.0.11", false},      {"10.0.0.20", true}, {"10.0.0.21", false},
      {"10.0.0.35", true},       {"10.0.0.40", true}, {"10.0.0.41", false},
      {"255.255.255.255", false}};
  for (const auto& [text, held] : cases) {
    EXPECT_EQ(ranges_contain(ranges, parse_address(text)->value), held) << text;
  }
  EXPECT_FALSE(ranges_contain({}, parse_address("10.0.0.0")->value));

  // Each family is searched in its own list.
  const RangeSet set = RangeSet::from_ranges(std::vector<AddressRange>{r("0.0.0.0/0")});
  EXPECT_TRUE(contains(set, *parse_address("1.2.3.4")));
  EXPECT_FALSE(contains(set, *parse_address("::ffff:1.2.3.4")));
  EXPECT_FALSE(contains(set, *parse_address("::")));
}

TEST(SubtractRanges, CutsSplitsAndRemoves) {
  const std::vector<AddressRange> all{r("0.0.0.0-255.255.255.255")};
  const std::vector<AddressRange> ten{r("10.0.0.0/8")};
  EXPECT_EQ(texts(subtract_ranges(all, ten)),
            (std::vector<std::string>{"0.0.0.0-9.255.255.255", "11.0.0.0-255.255.255.255"}));
  EXPECT_TRUE(subtract_ranges(ten, ten).empty());
  EXPECT_EQ(texts(subtract_ranges(ten, {})), (std::vector<std::string>{"10.0.0.0/8"}));
  EXPECT_TRUE(subtract_ranges({}, ten).empty());
  // One exclusion spanning several ranges cuts each of them.
  const std::vector<AddressRange> ranges{r("10.0.0.0-10.0.0.10"), r("10.0.0.20-10.0.0.30"),
                                         r("10.0.0.40-10.0.0.50")};
  const std::vector<AddressRange> span{r("10.0.0.5-10.0.0.45")};
  EXPECT_EQ(texts(subtract_ranges(ranges, span)),
            (std::vector<std::string>{"10.0.0.0-10.0.0.4", "10.0.0.46-10.0.0.50"}));
  // Several exclusions inside one range.
  const std::vector<AddressRange> holes{r("10.0.0.2"), r("10.0.0.4-10.0.0.5"), r("10.0.0.9")};
  EXPECT_EQ(texts(subtract_ranges(std::vector<AddressRange>{r("10.0.0.0-10.0.0.9")}, holes)),
            (std::vector<std::string>{"10.0.0.0/31", "10.0.0.3", "10.0.0.6-10.0.0.8"}));
}

TEST(SubtractRanges, ExclusionAtTheTopOfTheFamilyDoesNotWrap) {
  // "One past" ff00::/8 does not exist; the range ends right below it.
  const std::vector<AddressRange> ranges{r("fe00::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")};
  const std::vector<AddressRange> protected_top{r("ff00::/8")};
  EXPECT_EQ(texts(subtract_ranges(ranges, protected_top)), (std::vector<std::string>{"fe00::/8"}));
  const std::vector<AddressRange> inner{r("ffff::1-ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe")};
  EXPECT_EQ(texts(subtract_ranges(protected_top, inner)),
            (std::vector<std::string>{"ff00::-ffff::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}));
  EXPECT_TRUE(subtract_ranges(protected_top, protected_top).empty());
  const std::vector<AddressRange> v4{r("240.0.0.0/4")};
  const std::vector<AddressRange> v4top{r("255.255.255.255")};
  EXPECT_EQ(texts(subtract_ranges(v4, v4top)),
            (std::vector<std::string>{"240.0.0.0-255.255.255.254"}));
}

TEST(CanonicalRanges, MergesFamiliesSeparatelyOrRefuses) {
  EXPECT_EQ(canonical_ranges("10.0.0.128/25, 10.0.0.0/25"), "10.0.0.0/24");
  EXPECT_EQ(canonical_ranges("1.2.3.4,1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(canonical_ranges("::1, 1.2.3.4, *,"), "1.2.3.4,::1");
  EXPECT_EQ(canonical_ranges(""), "");
  EXPECT_EQ(canonical_ranges("1.2.3.4,LocalSubnet"), std::nullopt);
}

TEST(RangeSet, FromRangesSplitsFamiliesAndJoins) {
  const RangeSet set = RangeSet::from_ranges(
      std::vector<AddressRange>{r("192.0.2.128/25"), r("2001:db8::/33"), r("192.0.2.0/25"),
                                r("2001:db8:8000::/33"), r("198.51.100.7"), r("192.0.2.1")});
  EXPECT_EQ(texts(set.ipv4), (std::vector<std::string>{"192.0.2.0/24", "198.51.100.7"}));
  EXPECT_EQ(texts(set.ipv6), (std::vector<std::string>{"2001:db8::/32"}));
  EXPECT_EQ(set.merged_count(), 3U);
  EXPECT_EQ(RangeSet::from_ranges({}), RangeSet{});
}

TEST(RangeCollectors, InputOrderOrTheFirstFailure) {
  const std::vector<std::string> ok{"192.0.2.9", "::1", "10.0.0.0/8"};
  const auto got = parse_exception_ranges(ok);
  ASSERT_TRUE(got);
  EXPECT_EQ(texts(*got), (std::vector<std::string>{"192.0.2.9", "::1", "10.0.0.0/8"}));
  const std::vector<std::string> bad{"192.0.2.9", "x", "192.0.2.0/33"};
  EXPECT_EQ(parse_exception_ranges(bad).error(), "'x' is not an IP address");
  EXPECT_EQ(parse_rule_ranges(bad).error(), "'x' is not an IP address");
  const std::vector<std::string_view> views{"fe80::/10", "1.2.3.0/255.0.255.0"};
  EXPECT_EQ(parse_protected_ranges(views).error(),
            "'255.0.255.0' is not a contiguous network mask");
  EXPECT_TRUE(parse_rule_ranges({}).value().empty());
}

}  // namespace
}  // namespace kesp::core::ipset

/*
 * Checks how two functions clean up text that comes from outside. parse_review_id gives back 16
 * hexadecimal digits in lower case, or nothing when the text has another shape.
 * normalize_trusted_groups gives back the cleaned list or an error text, and the tests read both
 * straight from the returned value. They also fix the order of its steps: trim, measure the
 * length, drop repeats, then count.
 */
#include "core/engine/guard/review_ids.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kesp::core::engine::guard {
namespace {

TEST(ParseReviewId, ReadsPrefixedOrBareFingerprints) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // Once the outer white space and a lower-case "review:" are gone, exactly 16 digits must remain,
  // so 15 or 17 fail, and so does a space after the colon. The U+3000 text is split in two
  // literals because a \x escape would otherwise swallow the digits after it.
  const std::vector<Case> cases = {
      {"review:0123456789abcdef", "0123456789abcdef"},
      {"review:0123456789ABCDEF", "0123456789abcdef"},
      {"  review:0123456789abcdef \t", "0123456789abcdef"},
      {"0123456789AbCdEf", "0123456789abcdef"},
      {"\xe3\x80\x80"
       "0123456789abcdef",
       "0123456789abcdef"},  // U+3000 is white space
      {"REVIEW:0123456789abcdef", std::nullopt},
      {"Review:0123456789abcdef", std::nullopt},
      {"review:0123456789abcde", std::nullopt},
      {"review:0123456789abcdef0", std::nullopt},
      {"0123456789abcde", std::nullopt},
      {"0123456789abcdef0", std::nullopt},
      {"review:0123456789abcdeg", std::nullopt},
      {"review: 0123456789abcdef", std::nullopt},
      {"foreign:0123456789abcdef", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_review_id(c.text), c.expected) << c.text;
  }
}

TEST(NormalizeTrustedGroups, TrimsDropsEmptyAndCaseDuplicates) {
  // The first spelling wins: " a " is kept as "a", and "A" then counts as its repeat.
  EXPECT_EQ(normalize_trusted_groups({" a ", "A", ""}), (std::vector<std::string>{"a"}));
  EXPECT_EQ(normalize_trusted_groups({"Core", "  ", "core", "Other", "OTHER"}),
            (std::vector<std::string>{"Core", "Other"}));
  EXPECT_EQ(normalize_trusted_groups({}), (std::vector<std::string>{}));
}

TEST(NormalizeTrustedGroups, EnforcesLengthAndCount) {
  std::string accents;
  // Each round adds one two-byte UTF-8 character, so a limit that counted bytes would refuse this
  // name.
  for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
  EXPECT_TRUE(normalize_trusted_groups({accents}).has_value());  // 400 bytes, 200 characters

  const std::string long_name(201, 'g');
  EXPECT_EQ(normalize_trusted_groups({long_name}).error(), "group name longer than 200 characters");
  // Length is tested before duplicates.
  EXPECT_EQ(normalize_trusted_groups({long_name, long_name}).error(),
            "group name longer than 200 characters");
  // 204 bytes before trimming, 200 after: the length is measured on the trimmed name.
  EXPECT_TRUE(normalize_trusted_groups({"  " + std::string(200, 'g') + "  "}).has_value());

  std::vector<std::string> hundred;
  hundred.reserve(101);
  for (int i = 0; i < 100; ++i) hundred.push_back("g" + std::to_string(i));
  std::vector<std::string> with_dupes = hundred;
  // These 50 differ from g0 to g49 in case alone, so 150 entries still come to 100 names.
  for (int i = 0; i < 50; ++i) with_dupes.push_back("G" + std::to_string(i));
  const auto ok = normalize_trusted_groups(with_dupes);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 100u);

  hundred.emplace_back("g100");
  EXPECT_EQ(normalize_trusted_groups(hundred).error(), "at most 100 trusted groups");
}

TEST(NormalizeTrustedGroups, AnOverLongListEndsAtTheFirstNamePastTheLimit) {
  std::vector<std::string> names;
  names.reserve(110'002);
  for (int i = 0; i < 110'000; ++i) names.push_back("group " + std::to_string(i));
  // The repeat and the blank land at indexes 3 and 4, ahead of the limit. The blank is not part of
  // the examined count.
  names.insert(names.begin() + 3, {"GROUP 0", " "});
  std::size_t examined = 0;
  const auto r = normalize_trusted_groups(names, &examined);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "at most 100 trusted groups");
  EXPECT_EQ(examined, 102U);  // 100 kept, 1 repeat, the 101st
  // An over-long name past the limit is not reached.
  names.resize(200);
  // The 101st distinct name, "group 100", sits at index 102, so the walk ends before index 150 and
  // the count error is the one reported.
  names[150] = std::string(201, 'x');
  EXPECT_EQ(normalize_trusted_groups(names).error(), "at most 100 trusted groups");
}

}  // namespace
}  // namespace kesp::core::engine::guard

// The check of notification exceptions: what is kept, in which form, and what is refused first.

#include "core/dispatch/exceptions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace kesp::core::dispatch::exceptions {
namespace {

// The number in the name keeps the patterns different even after lower-casing, so none of them
// counts as a repeat. They run from p0 to p(n-1).
std::vector<std::string> distinct(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back("C:\\Apps\\p" + std::to_string(i) + ".exe");
  return out;
}

TEST(CheckEntries, KeepsTrimmedDistinctPatternsAndRefusesTheFirstFault) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    // Unset means that a refusal is expected, and then message is the start of its text.
    std::optional<std::vector<std::string>> kept;  // else the error's message
    std::string message;
  };
  // Works on a copy, so the list passed in is unchanged. The position counts from zero: 2 puts the
  // entry third.
  auto with = [](std::vector<std::string> v, std::size_t at, std::string entry) {
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    return v;
  };
  auto extended = [](std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // In the fourth case the 101st distinct entry ends the check before the repeat behind it is
  // seen. In the fifth the blank and the repeat of p0 take no place, so exactly 100 remain. In the
  // last, 199 and the bad one make 200, but the bad third entry is met long before the limit.
  const std::vector<Case> cases = {
      {"spaces, letter case and a blank entry",
       {"  C:\\Apps\\*.exe\t", "c:\\APPS\\*.EXE", ""},
       std::vector<std::string>{"C:\\Apps\\*.exe"},
       {}},
      {"nothing", {}, std::vector<std::string>{}, {}},
      {"101 distinct entries", distinct(101), std::nullopt, "at most 100 entries"},
      {"101 entries and a repeat", extended(distinct(101), {"c:\\apps\\P3.EXE"}), std::nullopt,
       "at most 100 entries"},
      {"100 entries with repeats and blanks",
       extended(distinct(100), {" ", "C:\\APPS\\P0.exe"}),
       distinct(100),
       {}},
      {"a bad third entry of 200", with(distinct(199), 2, "C:\\[x]\\*"), std::nullopt,
       "'C:\\[x]\\*': "},
  };
  for (const auto& c : cases) {
    auto checked = check_entries(c.entries);
    if (c.kept) {
      ASSERT_TRUE(checked) << c.what << ": " << checked.error().message;
      std::vector<std::string> texts;
      for (const auto& e : *checked) texts.push_back(e.text);
      EXPECT_EQ(texts, *c.kept) << c.what;
      // The compiled pattern carries the trimmed text in the caller's letter case, not the
      // lower-case key.
      for (const auto& e : *checked) EXPECT_EQ(e.pattern.text, e.text) << c.what;
      continue;
    }
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().code, api::ErrorCode::InvalidArgument) << c.what;
    // Just the start is compared, as the parser's own words follow the quoted entry.
    EXPECT_TRUE(checked.error().message.starts_with(c.message))
        << c.what << ": " << checked.error().message;
    EXPECT_EQ(checked.error().details["field"], "exceptions") << c.what;
  }
}

TEST(CheckEntries, ABadPatternCarriesTheParsersMessage) {
  const auto parsed = path::parse_pattern("C:\\[x]\\*");
  ASSERT_FALSE(parsed);
  // The outer spaces are gone from the quoted entry in the message.
  const auto checked = check_entries({" C:\\[x]\\* "});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "'C:\\[x]\\*': " + parsed.error().message);
}

TEST(CheckEntries, AnOverLongListEndsAtTheFirstEntryPastTheLimit) {
  // 100,000 distinct patterns, with blanks and repeats among the first ones: the check looks at
  // the hundred kept ones, the repeats among them and the first one past the limit, no more.
  std::vector<std::string> entries = distinct(100'000);
  // Placed after p0 to p4, so p1 has already been seen and its upper-case form is a repeat. The
  // blank is skipped before the count, so it does not show in examined.
  entries.insert(entries.begin() + 5, {"  ", "c:\\apps\\P1.EXE"});
  std::size_t examined = 0;
  auto checked = check_entries(entries, path::process_environment(), &examined);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "at most 100 entries");
  EXPECT_EQ(checked.error().details["field"], "exceptions");
  EXPECT_EQ(examined, 102U);  // 100 kept, 1 repeat, the 101st

  // A bad pattern past the limit is not reached; one before it still wins.
  entries = distinct(150);
  // Index 120 is the 121st entry, while the check ends at the 101st.
  entries[120] = "C:\\[x]\\*";
  checked = check_entries(entries, path::process_environment(), &examined);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "at most 100 entries");
  entries[50] = "C:\\[x]\\*";
  checked = check_entries(entries, path::process_environment(), &examined);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().message.starts_with("'C:\\[x]\\*': "));
  // Fifty good entries and the bad one at index 50: an entry is counted before its pattern is
  // parsed.
  EXPECT_EQ(examined, 51U);
}

}  // namespace
}  // namespace kesp::core::dispatch::exceptions

/*
 * Tests for the UUID type: the accepted spellings, the exact wording of each refusal, generation,
 * ordering and hashing. Most cases parse a text and compare the result with a text or with single
 * bytes, so parsing and printing check each other. The error strings are compared whole, which
 * means a change of wording in the implementation has to be made here too.
 */
#include "core/uuid/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace kesp::core::uuid {
namespace {

// The one spelling that to_string() writes for this id, so it serves as both input and expected
// output.
constexpr const char* kHyphenated = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidParse, AcceptsEveryFormAndWritesHyphenatedLowerCase) {
  for (const char* text : {
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67E55044-10B1-426F-9247-BB680E5FE0C8",
           "67e5504410b1426f9247bb680e5fe0c8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
           "urn:uuid:67E55044-10b1-426F-9247-bb680e5fe0C8",
       }) {
    const auto id = Uuid::parse(text);
    ASSERT_TRUE(id.has_value()) << text << ": " << id.error();
    // Whatever the input form or letter case, printing gives the same hyphenated lower-case text.
    EXPECT_EQ(id->to_string(), kHyphenated) << text;
  }
  const auto id = Uuid::parse(kHyphenated);
  ASSERT_TRUE(id.has_value());
  // The first and last bytes pin the order: the leading digits of the text land in byte 0, the
  // final ones in byte 15.
  EXPECT_EQ(id->bytes()[0], 0x67);
  EXPECT_EQ(id->bytes()[15], 0xc8);
  // Starts non-empty to show that append_to() adds to the string and keeps what was there.
  std::string out = "id=";
  id->append_to(out);
  EXPECT_EQ(out, std::string("id=") + kHyphenated);
}

TEST(UuidParse, NilIsAccepted) {
  const auto id = Uuid::parse("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(id->is_nil());
  EXPECT_EQ(*id, Uuid::nil());
  // The counter-check: an is_nil() that returned true for everything would pass the lines above.
  EXPECT_FALSE(Uuid::parse(kHyphenated)->is_nil());
}

TEST(UuidParse, ReasonsNameTheFault) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const std::string bad_char = "invalid character: found ";
  // The inputs reach the reasons by different routes. The one ending in \xc3\xa9 is 36 bytes long,
  // so it enters the hyphenated decode, fails at byte 34 and has the whole two-byte character
  // quoted. The one with an opening brace only is not treated as wrapped, so the brace itself is
  // the invalid character at 0.
  const Case cases[] = {
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 4: expected 12, found 11"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"", "invalid length: found 0"},
      {"67e5504410b1426f9247bb680e5fe0c8aa", "invalid length: found 34"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"67e55044-10b1-426-f9247-bb680e5fe0c8",
       "invalid group length in group 2: expected 4, found 3"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c81}",
       "invalid group length in group 4: expected 12, found 13"},
      {"67ez5044-10b1-426f-9247-bb680e5fe0c8", "`z` at 3"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cg", "`g` at 44"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "`{` at 0"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "`U` at 0"},
      {"67e55044-10b1-426f-9247-bb680e5fe0\xc3\xa9", "`\xc3\xa9` at 34"},
      {"67e55044 10b1-426f-9247-bb680e5fe0c8", "` ` at 8"},
  };
  for (const auto& c : cases) {
    const auto id = Uuid::parse(c.text);
    ASSERT_FALSE(id.has_value()) << c.text;
    const std::string reason = c.reason;
    // A reason starting with a backtick is shorthand for an invalid character; the common
    // beginning is put in front here, so "`z` at 3" is compared as "invalid character: found `z`
    // at 3".
    const std::string expected = reason.starts_with("`") ? bad_char + reason : reason;
    EXPECT_EQ(id.error(), expected) << c.text;
  }
  // Malformed UTF-8 is reported for the text as a whole, without a position or the offending byte.
  EXPECT_EQ(Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0\xff").error(), "non-UTF8 input");
}

// One wording for every client; what was typed is shown as it came, controls escaped.
TEST(UuidNotAnId, NamesWhatTheIdIsAndWhereTheIdsAreListed) {
  // In the last two rows, escape and newline become visible escapes, while the stray byte 0xff
  // becomes U+FFFD, written here as ef bf bd. The `forms` argument is left out, so its default
  // "UUIDs" is covered as well.
  const struct {
    const char* given;
    const char* what;
    const char* listed_by;
    const char* text;
  } cases[] = {
      {"nope", "an alert id", "kesp alerts",
       "'nope' is not an alert id (the ids are UUIDs, as 'kesp alerts' lists them)"},
      {"*.exe", "a wildcard id", "list_wildcards",
       "'*.exe' is not a wildcard id (the ids are UUIDs, as 'list_wildcards' lists them)"},
      {"", "a notification id", "list_notifications",
       "'' is not a notification id (the ids are UUIDs, as 'list_notifications' lists them)"},
      {"a1\x1b[2J\n", "an alert id", "list_alerts",
       "'a1\\u{1b}[2J\\n' is not an alert id (the ids are UUIDs, as 'list_alerts' lists them)"},
      {"n\xff", "an alert id", "list_alerts",
       "'n\xef\xbf\xbd' is not an alert id (the ids are UUIDs, as 'list_alerts' lists them)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(not_an_id_text(c.given, c.what, c.listed_by), c.text) << c.given;
}

TEST(UuidNewV4, SetsVersionAndVariantAndDiffers) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::new_v4();
    // Shifting leaves only the fixed bits: version 4 in the high half of byte 6, and binary 10,
    // which is 2, at the top of byte 8.
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    EXPECT_EQ(id.bytes()[8] >> 6, 2);
    const std::string text = id.to_string();
    // Byte 6 is printed after 12 digits and 2 hyphens, so the version digit is at index 14.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(Uuid::parse(text), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UuidOrder, FollowsTheTextForm) {
  // Both sets sort themselves, one by byte order and one by text, so walking them side by side
  // compares the two orders. The texts must be valid, since the parse results are dereferenced
  // unchecked, and lower-case, since they are compared with to_string().
  std::set<Uuid> ids;
  std::set<std::string> texts;
  for (const char* text :
       {"ffffffff-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000001",
        "0a000000-0000-0000-0000-000000000000", kHyphenated}) {
    ids.insert(*Uuid::parse(text));
    texts.insert(text);
  }
  auto text = texts.begin();
  for (const Uuid& id : ids) EXPECT_EQ(id.to_string(), *text++);
  // Guards against a hash that ignores its input; two different ids could collide in principle,
  // but these fixed ones must not.
  EXPECT_NE(std::hash<Uuid>{}(*Uuid::parse(kHyphenated)), std::hash<Uuid>{}(Uuid::nil()));
}

}  // namespace
}  // namespace kesp::core::uuid

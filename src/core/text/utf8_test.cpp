/*
 * Runs UTF-8 and UTF-16 conversions over tables of well-formed and ill-formed input. Each lossy
 * case goes through the decoder, the validator, the repairer and the counter in turn, so the four
 * have to agree on where one ill-formed piece ends and the next begins. The UTF-16 tests do the
 * same for surrogate pairs, and choose what to expect of wide strings by the size of wchar_t.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kesp::core::text {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

// Ends only because decode_next moves `pos` on by at least one byte per call, ill-formed input
// included.
std::u32string decode_all(std::string_view s) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(decode_next(s, pos));
  return out;
}

struct LossyCase {
  const char* what;
  std::string input;
  std::u32string decoded;
};

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  // A maximal subpart is the longest start of a sequence that could still have become well-formed.
  // E2 82 is one, so it gives a single U+FFFD; in E0 80 AF the 80 is below the A0 that must follow
  // E0, so each of the three bytes gives its own.
  const std::vector<LossyCase> cases = {
      {"ascii", "ab", U"ab"},
      {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600"},
      {"lone continuation", "a\x80z", U"a\uFFFDz"},
      {"truncated 3-byte at end", "a\xE2\x82", U"a\uFFFD"},
      {"truncated 4-byte then ascii", "\xF0\x9F\x98z", U"\uFFFDz"},
      {"truncated sequence then lead", "\xE2\x82\xC3\xA9", U"\uFFFD\u00E9"},
      {"overlong 2-byte", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"overlong 3-byte", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 lead", "\xF5\x80", U"\uFFFD\uFFFD"},
      {"FF byte", "\xFF", U"\uFFFD"},
      {"largest scalar", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"last before surrogates", "\xED\x9F\xBF", U"\uD7FF"},
      {"WHATWG sample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_all(c.input), c.decoded);
    // Holds only while no row's input contains a well-formed U+FFFD, which would be taken here for
    // a fault.
    const bool valid = c.decoded.find(U'\uFFFD') == std::u32string::npos;
    EXPECT_EQ(is_valid_utf8(c.input), valid);
    // The repaired bytes are the expected scalars encoded again, so a row does not spell them out.
    std::string expected;
    for (char32_t ch : c.decoded) append_utf8(expected, ch);
    EXPECT_EQ(to_valid_utf8(c.input), expected);
    EXPECT_EQ(char_count(c.input), c.decoded.size());
  }
}

TEST(Utf8, ValidatorSeesFaultsAfterLongAsciiRuns) {
  // 37 is not a multiple of 4, 8 or 16, so the byte after the run sits off any such boundary.
  const std::string ascii(37, 'x');
  EXPECT_TRUE(is_valid_utf8(ascii));
  EXPECT_FALSE(is_valid_utf8(ascii + "\x80"));
  EXPECT_FALSE(is_valid_utf8(ascii + "\xC3" + ascii));
  EXPECT_TRUE(is_valid_utf8(ascii + "\xC3\xA9" + ascii));
  // 37 + 1 + 37: the two bytes of U+00E9 count as one character.
  EXPECT_EQ(char_count(ascii + "\xC3\xA9" + ascii), 75u);
}

TEST(Utf8, DecodeNextAtEndDoesNotRunPast) {
  // A start beyond the three bytes must come back as the size, or a caller looping on `pos` could
  // read outside the text.
  std::size_t pos = 5;
  EXPECT_EQ(decode_next("abc", pos), kReplacementChar);
  EXPECT_EQ(pos, 3u);
}

TEST(Utf8, AppendWritesEachLengthAndReplacesNonScalars) {
  std::string out;
  // The values on both sides of each change of length: 7F takes one byte, 80 and 7FF two, 800 and
  // FFFF three, 10000 four.
  for (char32_t c : {U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000'}) {
    append_utf8(out, c);
  }
  EXPECT_EQ(out, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80");
  out.clear();
  // Casts, because a character literal cannot name a surrogate or a value above U+10FFFF.
  append_utf8(out, static_cast<char32_t>(0xD800));
  append_utf8(out, static_cast<char32_t>(0x110000));
  EXPECT_EQ(out, kFffd + kFffd);
}

TEST(Utf8, TruncateNeverSplitsAScalar) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  // The counts are characters, not bytes; one past the end gives the whole text.
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {0, ""},
      {1, "a"},
      {2, "a\xC3\xA9"},
      {3, "a\xC3\xA9\xE2\x82\xAC"},
      {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {5, s},
      {99, s},
  };
  for (const auto& [n, want] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(truncate_chars(s, n), want);
    EXPECT_TRUE(is_valid_utf8(truncate_chars(s, n)));
  }
  // The first three characters take 1 + 2 + 3 bytes.
  EXPECT_EQ(byte_index_of_char(s, 3), 6u);
  EXPECT_EQ(byte_index_of_char(s, 5), s.size());
  // An ill-formed subpart counts as the one character it turns into.
  EXPECT_EQ(truncate_chars("\xE2\x82z", 1), "\xE2\x82");
}

TEST(Utf16, RoundTripsAstralAndBmpText) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  const std::u16string u = to_utf16(s);
  EXPECT_EQ(u, u"a\u00E9\u20AC\U0001F600\U0010FFFF");
  // Three characters of one unit each and two surrogate pairs.
  EXPECT_EQ(u.size(), 7u);
  EXPECT_EQ(from_utf16(u), s);
  EXPECT_EQ(narrow(widen(s)), s);
  EXPECT_EQ(widen(s), L"a\u00E9\u20AC\U0001F600\U0010FFFF");
}

TEST(Utf16, IllFormedInputBecomesReplacementChar) {
  const struct {
    const char* what;
    std::u16string units;
    std::string text;
  } cases[] = {
      {"lone high at end", std::u16string{u'a', char16_t{0xD83D}}, "a" + kFffd},
      {"lone low", std::u16string{char16_t{0xDE00}, u'b'}, kFffd + "b"},
      {"high then ascii", std::u16string{char16_t{0xD83D}, u'b'}, kFffd + "b"},
      {"two highs then low", std::u16string{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}},
       kFffd + "\xF0\x9F\x98\x80"},
      {"reversed pair", std::u16string{char16_t{0xDE00}, char16_t{0xD83D}}, kFffd + kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A high surrogate is replaced alone when no low one follows it directly, so in "two highs
    // then low" the second still forms its pair.
    EXPECT_EQ(from_utf16(c.units), c.text);
    const std::wstring w(c.units.begin(), c.units.end());
    // The units copied one by one into `w` are UTF-16 only where wchar_t has two bytes.
    if constexpr (sizeof(wchar_t) == 2) {
      EXPECT_EQ(narrow(w), c.text);
    }
  }
  // A surrogate written in UTF-8 form is three ill-formed bytes, not one bad character.
  EXPECT_EQ(to_utf16("a\xED\xA0\x80"), std::u16string(u"a\uFFFD\uFFFD\uFFFD"));
  if constexpr (sizeof(wchar_t) == 4) {
    EXPECT_EQ(
        narrow(std::wstring{L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)}),
        "a" + kFffd + kFffd);
  }
}

}  // namespace
}  // namespace kesp::core::text

namespace kesp::core::text {
namespace {

TEST(Utf16, OnlyPairedSurrogatesAreValid) {
  // A hex escape runs on over every hex digit behind it, so the letters after one here are z and
  // x; an a to f would become part of the unit.
  const struct {
    std::u16string text;
    bool valid;
  } cases[] = {
      {u"", true},
      {u"plain.exe", true},
      {u"\xD83D\xDE00", true},   // a pair
      {u"a\xD83D", false},       // high at the end
      {u"\xD83Dz", false},       // high before a non-low
      {u"\xDE00x", false},       // lone low
      {u"\xDE00\xD83D", false},  // reversed pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf16(c.text), c.valid) << from_utf16(c.text);
    // Where wchar_t holds scalars, any surrogate unit is invalid, paired or not.
    const std::wstring wide(c.text.begin(), c.text.end());
    const bool surrogate_free = std::none_of(c.text.begin(), c.text.end(),
                                             [](char16_t u) { return u >= 0xD800 && u <= 0xDFFF; });
    EXPECT_EQ(is_valid_wide(wide), sizeof(wchar_t) == 2 ? c.valid : surrogate_free)
        << from_utf16(c.text);
  }
}

}  // namespace
}  // namespace kesp::core::text

#include "unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utf8.hpp"

namespace kesp::core::text {
namespace {

TEST(Unicode, TablesCarryTheirVersion) { EXPECT_FALSE(unicode_version().empty()); }

TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
  // The first six take the ASCII branch of is_whitespace, the rest the table lookup.
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
  }
  // U+001F lies directly before the space and U+200B directly after U+200A, so a range one too
  // wide fails here.
  for (char32_t c : {U'\u001C', U'\u001F', U'a', U'\u200B', U'\u180E', U'\uFEFF', U'\u2060',
                     U'\u200B', U'\U0010FFFF'}) {
    EXPECT_FALSE(is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly) {
  // Literals are split where a hex digit follows an escape: "\x80a" would be read as one longer
  // escape.
  const struct {
    std::string in, both, start, end;
  } cases[] = {
      {"", "", "", ""},
      {" \t\n ", "", "", ""},
      {"\xE3\x80\x80"
       "a b\xC2\xA0",
       "a b", "a b\xC2\xA0",
       "\xE3\x80\x80"
       "a b"},
      {"\xC2\x85x\xC2\x85", "x", "x\xC2\x85", "\xC2\x85x"},
      // U+200B ZERO WIDTH SPACE is not White_Space.
      {"\xE2\x80\x8B"
       "x\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "x\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "x\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "x\xE2\x80\x8B"},
      // Ill-formed bytes are not white space and stop the trim; a space behind them still goes.
      {" \x80 ", "\x80", "\x80 ", " \x80"},
      {"x\xE3\x80 ", "x\xE3\x80", "x\xE3\x80 ", "x\xE3\x80"},
      {"\xE3\xE3\x80\x80", "\xE3", "\xE3\xE3\x80\x80", "\xE3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.both);
    EXPECT_EQ(trim_start(c.in), c.start);
    // For E3 E3 80 80, trim_end steps back over two continuation bytes to the second E3, decodes
    // U+3000 and drops it. The first E3 then decodes as U+FFFD, which is not white space, so it
    // stays.
    EXPECT_EQ(trim_end(c.in), c.end);
  }
}

TEST(Unicode, ControlsAreCategoryCc) {
  // Both ends of the two ranges 00-1F and 7F-9F, then the neighbours 20 and A0.
  EXPECT_TRUE(is_control(U'\0'));
  EXPECT_TRUE(is_control(U'\u001F'));
  EXPECT_TRUE(is_control(U'\u007F'));
  EXPECT_TRUE(is_control(U'\u009F'));
  EXPECT_FALSE(is_control(U' '));
  EXPECT_FALSE(is_control(U'\u00A0'));
  EXPECT_FALSE(is_control(U'\u200E'));  // a format character, not Cc
  EXPECT_TRUE(has_control("a\x1b[2J"));
  EXPECT_TRUE(has_control("a\x7F"));
  EXPECT_TRUE(
      has_control("a\xC2\x9B"
                  "b"));  // U+009B CSI
  // has_control works on bytes: A0 after C2 is above 9F, and 80 counts only after C2, not after C3
  // or E2.
  EXPECT_FALSE(has_control("a\xC2\xA0\xC3\x80\xE2\x80\x8E"));
  // A C2 at the very end has no next byte to look at and must not cause a read past the text.
  EXPECT_FALSE(has_control("\xC2"));
  // Bidirectional controls are no Cc, but they are escaped for the terminal.
  EXPECT_FALSE(has_control("\u202E"));
  EXPECT_TRUE(needs_escaping("a\u202A"));
  EXPECT_TRUE(needs_escaping("\u2069b"));
  EXPECT_TRUE(needs_escaping("a\x1b"));
  // The neighbours of both ranges, U+2029 and U+202F, U+2065 and U+206A, then a sequence cut off
  // after two bytes, too short for the three-byte comparison.
  EXPECT_FALSE(needs_escaping("\u2029\u202F\u2065\u206A\u200E\xE2\x80"));
}

// Shared by the case mapping and escaping tests. The fields are std::string so that a case can
// hold a NUL in the middle.
struct CaseCase {
  std::string in;
  std::string out;
};

TEST(Unicode, ToLowerIsTheFullMappingWithFinalSigma) {
  // A capital sigma becomes final when the nearest scalar before it that is not case-ignorable is
  // cased and the nearest such one after it is not. In "AΣ'B" the A sets cased_before, but the
  // look ahead skips the apostrophe and finds B, so the result is the ordinary small sigma.
  const std::vector<CaseCase> cases = {
      {"C:\\Program Files\\App.EXE", "c:\\program files\\app.exe"},
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας
      {"\xCE\xA3", "\xCF\x83"},                                  // lone Σ
      {"A\xCE\xA3 B", "a\xCF\x82 b"},                            // word-final
      {"A\xCE\xA3"
       "B",
       "a\xCF\x83"
       "b"},                           // inside a word
      {"A.\xCE\xA3", "a.\xCF\x82"},    // '.' is ignorable
      {"A\xCE\xA3'B", "a\xCF\x83'b"},  // cased after ignorable
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"},
      {"A\xCC\x81\xCE\xA3", "a\xCC\x81\xCF\x82"},  // combining mark between
      {"1\xCE\xA3", "1\xCF\x83"},                  // digit is not cased
      {"\xC4\xB0", "i\xCC\x87"},                   // İ -> i + U+0307
      {"\xE1\xBA\x9E", "\xC3\x9F"},                // ẞ -> ß
      {"\xC3\x80\xC3\x89\xD0\x96\xF0\x90\x90\x80", "\xC3\xA0\xC3\xA9\xD0\xB6\xF0\x90\x90\xA8"},
      {"\xE2\x84\xAA", "k"},                             // KELVIN SIGN
      {"\xC7\x85", "\xC7\x86"},                          // title-case Dž
      {"\xE4\xB8\xAD\xC3\x9F", "\xE4\xB8\xAD\xC3\x9F"},  // no mapping
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},  // lossy
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_lower(c.in), c.out);
  }
}

TEST(Unicode, ToUpperIsTheFullMapping) {
  // Upper-casing needs no context: both small sigmas give U+03A3. U+0390 fills all three slots of
  // CaseMapping, so the output can be longer than the input.
  const std::vector<CaseCase> cases = {
      {"abc-XYZ", "ABC-XYZ"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},              // ß -> SS
      {"\xEF\xAC\x83", "FFI"},  // ﬃ
      {"\xCF\x83\xCF\x82\xC3\xBF", "\xCE\xA3\xCE\xA3\xC5\xB8"},
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},  // ΐ -> three scalars
      {"i", "I"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_upper(c.in), c.out);
  }
}

TEST(Unicode, CaseRunsKeepTheUnmappedHalfOfAlternatingPairs) {
  // U+0100..U+012F alternate capital/small; the small ones have no lower-case mapping.
  EXPECT_EQ(to_lower("\xC4\x80\xC4\x81\xC4\xAE\xC4\xAF"), "\xC4\x81\xC4\x81\xC4\xAF\xC4\xAF");
  // In a run with step 2, a scalar at an odd distance from the first is not mapped: counted from
  // U+0100, U+012F is at distance 47 and keeps its value in lower_mapping.
  EXPECT_EQ(to_upper("\xC4\x80\xC4\x81\xC4\xAE\xC4\xAF"), "\xC4\x80\xC4\x80\xC4\xAE\xC4\xAE");
  const CaseMapping m = lower_mapping(U'\u0130');
  ASSERT_EQ(m.size, 2u);
  EXPECT_EQ(m.chars[0], U'i');
  EXPECT_EQ(m.chars[1], U'\u0307');
}

TEST(Unicode, AsciiShortcutsAgreeWithTheTables) {
  for (char32_t c = 0; c < 0x80; ++c) {
    // Built from a count and a character so that U+0000 gives a string of length one, not an empty
    // one.
    const std::string one(1, static_cast<char>(c));
    // The ASCII paths of to_lower must treat the context exactly as the tables do.
    const std::string word = "A" + one + "\xCE\xA3";
    // Lower-casing the character alone keeps the sigma's context out of this part of the
    // expectation.
    std::string expected = "a" + to_lower(one);
    // The sigma ends the word, so only the left side decides. An ignorable character leaves the A
    // in force and a cased one counts itself, both giving the final form; "A1Σ" has neither and
    // gives U+03C3.
    append_utf8(expected, is_case_ignorable(c) || is_cased(c) ? U'\u03C2' : U'\u03C3');
    EXPECT_EQ(to_lower(word), expected) << static_cast<unsigned>(c);
  }
}

TEST(Unicode, AsciiHelpers) {
  EXPECT_EQ(ascii_lower("AbC\xC3\x80"), "abc\xC3\x80");
  EXPECT_EQ(ascii_upper("aBc\xC3\xA0"), "ABC\xC3\xA0");
  EXPECT_TRUE(iequals_ascii("KeSp", "kEsP"));
  EXPECT_FALSE(iequals_ascii("kesp", "kesp "));
  // These differ in the second byte by 0x20, as ASCII cases do, but bytes outside ASCII must not
  // be folded.
  EXPECT_FALSE(iequals_ascii("\xC3\x80", "\xC3\xA0"));
  // 0x40 and 0x60 also differ by 0x20 without being letters, so comparing with that bit masked off
  // would fail here.
  EXPECT_FALSE(iequals_ascii("@", "`"));
  EXPECT_TRUE(starts_with_ascii_ci("HTTPS://x", "https://"));
  EXPECT_FALSE(starts_with_ascii_ci("http", "https://"));
}

TEST(Unicode, EscapeControlsLeavesNothingForATerminalToRun) {
  // The explicit length 5 keeps the NUL and the x after it; from the bare literal the string would
  // end at the NUL.
  const std::vector<CaseCase> cases = {
      {"plain \xC3\xA9 \"q\"", "plain \xC3\xA9 \"q\""},
      {"a\tb\r\nc", "a\\tb\\r\\nc"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0x", 5), "nul\\0x"},
      {"\x1b[31mred", "\\u{1b}[31mred"},
      {"\x01\x7F", "\\u{1}\\u{7f}"},
      {"\xC2\x85\xC2\x9B", "\\u{85}\\u{9b}"},
      {"\u202E\u2066", "\\u{202e}\\u{2066}"},
      {"\u202F\u2065", "\u202F\u2065"},
      {"\x9B"
       "2J",
       "\xEF\xBF\xBD"
       "2J"},  // a raw C1 byte never reaches the terminal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape_controls(c.in), c.out);
  }
}

TEST(Unicode, DebugQuotedEscapesWhatIsNotPrintable) {
  // Unlike escape_controls, this form also escapes the double quote and everything is_printable
  // rejects, such as U+00A0.
  const std::vector<CaseCase> cases = {
      {"plain \xC3\xA9 'q' /", "\"plain \xC3\xA9 'q' /\""},
      {"\"a\\b\"", "\"\\\"a\\\\b\\\"\""},
      {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"\x1b\x7F\xC2\x85", "\"\\u{1b}\\u{7f}\\u{85}\""},
      // Separators but the space, format characters, private use, unassigned: escaped.
      {"\u00A0\u2028\u2029\u3000", "\"\\u{a0}\\u{2028}\\u{2029}\\u{3000}\""},
      {"\u00AD\u200B\u202E\uFEFF", "\"\\u{ad}\\u{200b}\\u{202e}\\u{feff}\""},
      {"\uE000\U0010FFFD\u0378", "\"\\u{e000}\\u{10fffd}\\u{378}\""},
      // Letters, marks and symbols of every plane stay as they are.
      {"\u03A3\u0301\u4E2D\U0001F600", "\"\u03A3\u0301\u4E2D\U0001F600\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(debug_quoted(c.in), c.out);
  }
  EXPECT_TRUE(is_printable(U' '));
  EXPECT_FALSE(is_printable(U'\u00A0'));
  // U+007F is the first scalar that is_printable looks up in the table; those below it are decided
  // by comparison with 0x20.
  EXPECT_FALSE(is_printable(U'\u007F'));
  EXPECT_TRUE(is_printable(U'\u00E9'));
  EXPECT_FALSE(is_printable(U'\U000E0001'));  // a format character (language tag)
}

}  // namespace
}  // namespace kesp::core::text

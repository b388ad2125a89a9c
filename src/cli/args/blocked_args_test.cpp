/*
 * Runs typed words through the parser for the blocked and program subcommands and compares either
 * the record that comes out or the exit code and the text for standard error. Accepted and refused
 * command lines are kept as tables, and one loop per table takes each row through the same checks
 * and prints its words when it fails. The readers are also called directly on an empty set of
 * matches, to pin the error they give by themselves.
 */
#include "cli/args/blocked_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

using testing::joined;
using testing::Parsed;

using testing::kNone;

// Fixes the subcommand, so the tables hold only the words that follow it.
Parsed<Blocked> parse_blocked(const std::vector<std::string>& words) {
  return testing::parse_words<Blocked>(TopCommand::Blocked, words);
}

// The initialisers of Blocked run limit, program, since, stats, hours, top. An option that wasn't
// typed stays empty instead of taking the default its help names: no words at all give Blocked{},
// not a limit of 100.
TEST(BlockedArgs, ValuesReachTheRecordWithinTheirRangesAndWithoutDefaults) {
  struct Case {
    std::vector<std::string> words;
    Blocked want;
  };
  // A leading plus is accepted, so "+7" reads as 7. An empty --program is a present, empty text
  // and differs from kNone. The time is kept as typed, "yesterday" included, and --json and
  // --reason are accepted but leave no trace in the record.
  const std::vector<Case> cases = {
      {{}, Blocked{}},
      {{"--stats"}, Blocked{kNone, kNone, kNone, true, kNone, kNone}},
      // The bounds the help texts name.
      {{"--stats", "--hours", "168", "--top", "1"}, Blocked{kNone, kNone, kNone, true, 168, 1}},
      {{"--hours", "1", "--stats", "--top", "50"}, Blocked{kNone, kNone, kNone, true, 1, 50}},
      {{"--limit", "+7"}, Blocked{7, kNone, kNone, false, kNone, kNone}},
      {{"--limit", "1000", "--program", "C:\\A b\\x.exe", "--since", "yesterday"},
       Blocked{1000, "C:\\A b\\x.exe", "yesterday", false, kNone, kNone}},
      {{"--since", "2026-11-01", "--program", ""},
       Blocked{kNone, "", "2026-11-01", false, kNone, kNone}},
      {{"--json", "--since", "2026-11-01T10:00:00+02:00", "--reason", "r"},
       Blocked{kNone, kNone, "2026-11-01T10:00:00+02:00", false, kNone, kNone}},
  };
  for (const auto& c : cases) {
    auto p = parse_blocked(c.words);
    // Has to be an assertion that ends the test, because the next line dereferences the record.
    ASSERT_TRUE(p.record) << joined(c.words) << p.exit.err;
    EXPECT_EQ(*p.record, c.want) << joined(c.words);
  }
}

TEST(BlockedArgs, RefusedCommandLinesExitTwo) {
  struct Case {
    std::vector<std::string> words;
    std::string message;  // part of standard error
  };
  // The numeric rows sit one step outside each bound, such as 0 and 169 for 1 to 168. 4294967296
  // is 2^32 and 18446744073709551616 is 2^64, so they also catch a reader that would wrap the
  // number before comparing it. Where the expected text is just an option's name, only the naming
  // is pinned, not the wording around it.
  const std::vector<Case> cases = {
      // The list's options and the statistics' options exclude each other, whichever comes first.
      // The option typed is the one named: it is --hours that needs --stats.
      {{"--hours", "24"}, "the argument '--hours <HOURS>' can only be used with '--stats'"},
      {{"--top", "5"}, "the argument '--top <TOP>' can only be used with '--stats'"},
      {{"--stats", "--limit", "10"}, "cannot be used with '--limit <LIMIT>'"},
      {{"--limit", "10", "--stats"}, "cannot be used with '--limit <LIMIT>'"},
      {{"--since", "2026-11-01", "--stats"}, "cannot be used with '--since <SINCE>'"},
      {{"--stats", "--program", "x"}, "cannot be used with '--program <PROGRAM>'"},
      // Outside the ranges of the help texts, a sign included: the service would take the
      // nearest bound without a word.
      {{"--stats", "--hours", "0"},
       "invalid value '0' for '--hours <HOURS>': expected a whole number from 1 to 168"},
      {{"--stats", "--hours", "169"},
       "invalid value '169' for '--hours <HOURS>': expected a whole number from 1 to 168"},
      {{"--stats", "--hours", "-1"},
       "invalid value '-1' for '--hours <HOURS>': expected a whole number from 1 to 168"},
      {{"--stats", "--hours", "4294967296"}, "expected a whole number from 1 to 168"},
      {{"--stats", "--top", "0"},
       "invalid value '0' for '--top <TOP>': expected a whole number from 1 to 50"},
      {{"--stats", "--top", "51"},
       "invalid value '51' for '--top <TOP>': expected a whole number from 1 to 50"},
      {{"--stats", "--top", "x"}, "invalid value 'x' for '--top <TOP>'"},
      {{"--limit", "0"},
       "invalid value '0' for '--limit <LIMIT>': expected a whole number from 1 to 1000"},
      {{"--limit", "1001"}, "expected a whole number from 1 to 1000"},
      {{"--limit", "-1"}, "invalid value '-1' for '--limit <LIMIT>'"},
      {{"--limit", "1.5"}, "invalid value '1.5' for '--limit <LIMIT>'"},
      {{"--limit", ""}, "--limit"},
      {{"--limit", "18446744073709551616"}, "invalid value '18446744073709551616'"},
      {{"--limit", "5", "--limit", "6"}, "cannot be used multiple times"},
      {{"--stats", "--stats"}, "cannot be used multiple times"},
      {{"--limit"}, "--limit"},
      {{"extra"}, "extra"},
      {{"--internet"}, "--internet"},
  };
  for (const auto& c : cases) {
    auto p = parse_blocked(c.words);
    ASSERT_FALSE(p.record) << joined(c.words);
    EXPECT_EQ(p.exit.code, 2) << joined(c.words);
    EXPECT_NE(p.exit.err.find(c.message), std::string::npos) << joined(c.words) << p.exit.err;
  }
}

// Each part is searched from where the one before it was found, so a part that moved ahead of its
// predecessor is not found and fails the test.
TEST(BlockedArgs, HelpListsTheOptionsInOrder) {
  auto help = parse_blocked({"--help"});
  ASSERT_FALSE(help.record);
  EXPECT_EQ(help.exit.code, 0);
  const std::string& out = help.exit.out;
  std::size_t at = 0;
  // The adjacent literals join into one text, so it matches only while the help prints the whole
  // description without a line break inside it.
  constexpr const char* kSince =
      "Only attempts since this time (an RFC 3339 time such as 2026-11-01T00:00:00Z, a date "
      "YYYY-MM-DD (a UTC day) or a period back from now such as 90s, 5m, 2h or 7d; at most 7d "
      "back)";
  for (const char* part :
       {"--limit", "Most attempts to show, newest first (1\u20131000, default 100)", "--program",
        "--since", kSince, "--stats",
        "Statistics instead of the list: attempts per hour, top programs and addresses", "--hours",
        "Statistics window in hours (1\u2013168, default 168)", "--top",
        "Length of the top lists (1\u201350, default 10)"}) {
    const std::size_t found = out.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << out;
    // Moves to the start of the match, not past its end; that is enough to keep the search from
    // going backwards.
    at = found;
  }
}

// Every other option is missing from these matches too, yet the error names stats: absent options
// are no error to the reader, an absent switch is.
TEST(BlockedArgs, ReaderNamesAMissingSwitch) {
  // The parser records every switch; a level without it is not one it produced.
  args::Matches m;
  auto r = Blocked::from_matches(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the following required argument was not provided: stats");
}

TEST(ProgramArgs, ThePathAsTypedAndNothingElse) {
  // The paths come back character for character: no normalising of "./x/../y", no check that a
  // file exists, and an empty text counts as given.
  for (const std::string path : {"C:\\Program Files\\a b.exe", "notepad.exe", "", "./x/../y"}) {
    auto p = testing::parse_words<Program>(TopCommand::Program, {path});
    ASSERT_TRUE(p.record) << path << p.exit.err;
    EXPECT_EQ(p.record->path, path);
  }
  struct Refused {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Refused> refused = {
      {{}, "the following required arguments were not provided:\n  <PATH>"},
      {{"a.exe", "b.exe"}, "The following argument was not expected: b.exe"},
      {{"--stats", "a.exe"}, "The following argument was not expected: --stats"},
  };
  for (const auto& c : refused) {
    auto p = testing::parse_words<Program>(TopCommand::Program, c.words);
    // Nothing below dereferences the record, so a failure here can let the remaining checks of the
    // row run.
    EXPECT_FALSE(p.record) << joined(c.words);
    EXPECT_EQ(p.exit.code, 2) << joined(c.words);
    EXPECT_NE(p.exit.err.find(c.message), std::string::npos) << joined(c.words) << p.exit.err;
  }
  // The reader words a missing path differently from the parser: it names the id "path", where the
  // first refused row shows "<PATH>".
  args::Matches m;
  auto r = Program::from_matches(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the following required argument was not provided: path");
}

}  // namespace
}  // namespace kesp::cli

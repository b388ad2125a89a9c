#include "cli/args/blocked_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

using testing::joined;
using testing::Parsed;

using testing::kNone;

Parsed<Blocked> parse_blocked(const std::vector<std::string>& words) {
  return testing::parse_words<Blocked>(TopCommand::Blocked, words);
}

TEST(BlockedArgs, ValuesReachTheRecordUncheckedAndWithoutDefaults) {
  struct Case {
    std::vector<std::string> words;
    Blocked want;
  };
  const std::vector<Case> cases = {
      {{}, Blocked{}},
      {{"--stats"}, Blocked{kNone, kNone, kNone, true, kNone, kNone}},
      // The ranges of the help texts are the service's to judge.
      {{"--stats", "--hours", "500", "--top", "0"}, Blocked{kNone, kNone, kNone, true, 500, 0}},
      {{"--hours", "0", "--stats", "--top", "500"}, Blocked{kNone, kNone, kNone, true, 0, 500}},
      {{"--stats", "--hours", "4294967295"},
       Blocked{kNone, kNone, kNone, true, 4294967295u, kNone}},
      {{"--stats", "--top", "18446744073709551615"},
       Blocked{kNone, kNone, kNone, true, kNone, 18446744073709551615u}},
      {{"--limit", "+7"}, Blocked{7, kNone, kNone, false, kNone, kNone}},
      {{"--limit", "0", "--program", "C:\\A b\\x.exe", "--since", "yesterday"},
       Blocked{0, "C:\\A b\\x.exe", "yesterday", false, kNone, kNone}},
      {{"--since", "2026-11-01", "--program", ""},
       Blocked{kNone, "", "2026-11-01", false, kNone, kNone}},
      {{"--json", "--since", "2026-11-01T10:00:00+02:00", "--reason", "r"},
       Blocked{kNone, kNone, "2026-11-01T10:00:00+02:00", false, kNone, kNone}},
  };
  for (const auto& c : cases) {
    auto p = parse_blocked(c.words);
    ASSERT_TRUE(p.record) << joined(c.words) << p.exit.err;
    EXPECT_EQ(*p.record, c.want) << joined(c.words);
  }
}

TEST(BlockedArgs, RefusedCommandLinesExitTwo) {
  struct Case {
    std::vector<std::string> words;
    std::string message;  // part of standard error
  };
  const std::vector<Case> cases = {
      // The list's options and the statistics' options exclude each other, whichever comes first.
      {{"--hours", "24"}, "the following required arguments were not provided:\n  --stats"},
      {{"--top", "5"}, "the following required arguments were not provided:\n  --stats"},
      {{"--stats", "--limit", "10"}, "cannot be used with '--limit <LIMIT>'"},
      {{"--limit", "10", "--stats"}, "cannot be used with '--limit <LIMIT>'"},
      {{"--since", "2026-11-01", "--stats"}, "cannot be used with '--since <SINCE>'"},
      {{"--stats", "--program", "x"}, "cannot be used with '--program <PROGRAM>'"},
      {{"--limit", "-1"}, "invalid value '-1' for '--limit <LIMIT>'"},
      {{"--limit", "1.5"}, "invalid value '1.5' for '--limit <LIMIT>'"},
      {{"--limit", ""}, "--limit"},
      {{"--limit", "18446744073709551616"}, "invalid value '18446744073709551616'"},
      {{"--stats", "--hours", "4294967296"}, "invalid value '4294967296' for '--hours <HOURS>'"},
      {{"--stats", "--hours", "-1"}, "--hours"},
      {{"--stats", "--top", "x"}, "invalid value 'x' for '--top <TOP>'"},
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

TEST(BlockedArgs, HelpListsTheOptionsInOrder) {
  auto help = parse_blocked({"--help"});
  ASSERT_FALSE(help.record);
  EXPECT_EQ(help.exit.code, 0);
  const std::string& out = help.exit.out;
  std::size_t at = 0;
  for (const char* part :
       {"--limit", "--program", "--since",
        "Only attempts since this date (`2026-11-01` or RFC 3339)", "--stats",
        "Statistics instead of the list: attempts per hour, top programs and addresses", "--hours",
        "Statistics window in hours (1\u2013168, default 168)", "--top",
        "Length of the top lists (1\u201350, default 10)"}) {
    const std::size_t found = out.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << out;
    at = found;
  }
}

TEST(BlockedArgs, ReaderNamesAMissingSwitch) {
  // The parser records every switch; a level without it is not one it produced.
  args::Matches m;
  auto r = Blocked::from_matches(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the following required argument was not provided: stats");
}

TEST(ProgramArgs, ThePathAsTypedAndNothingElse) {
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
    EXPECT_FALSE(p.record) << joined(c.words);
    EXPECT_EQ(p.exit.code, 2) << joined(c.words);
    EXPECT_NE(p.exit.err.find(c.message), std::string::npos) << joined(c.words) << p.exit.err;
  }
  args::Matches m;
  auto r = Program::from_matches(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the following required argument was not provided: path");
}

}  // namespace
}  // namespace kesp::cli

/*
 * Runs words through the parser as arguments of the `hashes` command and checks what comes back: a
 * HashesArgs record, or an exit with a code and text. The cases cover values kept as typed,
 * refusals and the help. A refused line or a help request gives no record, so the tests assert on
 * the record before they go on.
 */
#include "cli/args/hashes_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

using testing::joined;
using testing::Parsed;

Parsed<HashesArgs> parse_hashes(const std::vector<std::string>& words) {
  return testing::parse_words<HashesArgs>(TopCommand::Hashes, words);
}

TEST(HashesArgs, ValuesReachTheRecordAsTyped) {
  const std::string sha(64, 'A');
  struct Case {
    std::vector<std::string> words;
    HashesArgs want;
  };
  // Case and blanks survive: the 64 capital A's stay capital and the path keeps its outer blanks.
  // `--json` and `--reason r` are accepted around the subcommand but leave no trace, so the last
  // case wants the same record as the one before it.
  const std::vector<Case> cases = {
      {{}, HashesArgs{}},
      {{"allow", sha}, HashesArgs{HashesCommand{HashesCommand::Allow{sha}}}},
      {{"allow", " ./a b.exe "}, HashesArgs{HashesCommand{HashesCommand::Allow{" ./a b.exe "}}}},
      {{"disallow", "x"}, HashesArgs{HashesCommand{HashesCommand::Disallow{"x"}}}},
      {{"--json", "disallow", "--reason", "r", "x"},
       HashesArgs{HashesCommand{HashesCommand::Disallow{"x"}}}},
  };
  for (const auto& c : cases) {
    auto p = parse_hashes(c.words);
    ASSERT_TRUE(p.record) << joined(c.words) << p.exit.err;
    EXPECT_EQ(*p.record, c.want) << joined(c.words);
  }
}

TEST(HashesArgs, RefusedCommandLinesExitTwo) {
  struct Case {
    std::vector<std::string> words;
    std::string message;  // part of standard error
  };
  // A missing value is reported by its placeholder, a surplus or unknown word by the word itself.
  const std::vector<Case> cases = {
      {{"allow"}, "<VALUE>"},        {{"disallow"}, "<VALUE>"}, {{"allow", "a", "b"}, "b"},
      {{"disallow", "a", "b"}, "b"}, {{"nope"}, "nope"},        {{"allow", "--all", "a"}, "--all"},
  };
  for (const auto& c : cases) {
    auto p = parse_hashes(c.words);
    ASSERT_FALSE(p.record) << joined(c.words);
    EXPECT_EQ(p.exit.code, 2) << joined(c.words);
    EXPECT_NE(p.exit.err.find(c.message), std::string::npos) << joined(c.words) << p.exit.err;
  }
}

TEST(HashesArgs, HelpNamesBothSubcommands) {
  auto help = parse_hashes({"--help"});
  ASSERT_FALSE(help.record);
  EXPECT_EQ(help.exit.code, 0);
  const std::string& out = help.exit.out;
  const std::size_t allow = out.find(
      "Exception for exactly this hash (SHA-256 or file): the program is no longer blocked");
  const std::size_t disallow = out.find("Remove a hash exception");
  ASSERT_NE(allow, std::string::npos) << out;
  ASSERT_NE(disallow, std::string::npos) << out;
  // Help follows the order in which the subcommands were added, so allow has to come first.
  EXPECT_LT(allow, disallow);
}

}  // namespace
}  // namespace kesp::cli

/*
 * Runs words for the reset command through the shared parse helpers and compares the resulting
 * ResetArgs or the refusal. A further test checks the help text, and the last one gives matches
 * built by hand straight to ResetArgs::from_matches(), to reach errors that a parsed line does not
 * produce.
 */
#include "cli/args/reset_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

using testing::expect_parsed;
using testing::expect_refused;

TEST(ResetArgs, OptionsInAnyOrder) {
  // A flag that is not typed reads as false, and the order of the words makes no difference.
  expect_parsed<ResetArgs>(TopCommand::Reset,
                           {
                               {{}, ResetArgs{false, false, std::nullopt}},
                               {{"--test", "--yes"}, ResetArgs{true, true, std::nullopt}},
                               {{"--yes", "--test"}, ResetArgs{true, true, std::nullopt}},
                               {{"--data-dir", "d/x"}, ResetArgs{false, false, "d/x"}},
                               {{"--data-dir=d/x", "--yes"}, ResetArgs{false, true, "d/x"}},
                               {{"--json", "--yes"}, ResetArgs{false, true, std::nullopt}},
                           });
}

TEST(ResetArgs, RefusedBeforeAnythingRuns) {
  // The flags are declared with long names only, so -y and -t are refused, and reset takes no
  // positional, which rules out now.
  expect_refused<ResetArgs>(TopCommand::Reset,
                            {
                                {{"--test", "--test"}, "--test"},
                                {{"--data-dir", "a", "--data-dir", "b"}, "--data-dir"},
                                // Hidden, but named like every option without its value.
                                {{"--data-dir"}, "error: --data-dir: 1 required DATA_DIR missing"},
                                {{"--data-dir="}, "DATA_DIR"},
                                {{"-y"}, "-y"},
                                {{"-t"}, "-t"},
                                {{"now"}, "now"},
                            });
}

TEST(ResetArgs, HelpHidesTheDataDirectory) {
  auto p = testing::parse_words<ResetArgs>(TopCommand::Reset, {"--help"});
  ASSERT_EQ(p.exit.code, 0);
  const std::string& help = p.exit.out;
  const auto test = help.find("Only remove the test group `kesp-test`");
  const auto yes = help.find("Do not ask for confirmation");
  // Both texts must be found before their order is compared: a missing second one would give npos,
  // and the comparison would hold.
  ASSERT_NE(test, std::string::npos) << help;
  ASSERT_NE(yes, std::string::npos) << help;
  EXPECT_LT(test, yes);
  EXPECT_EQ(help.find("--data-dir"), std::string::npos) << help;
}

TEST(ResetArgs, ReaderRefusesWhatTheParserNeverGives) {
  args::Matches none;
  EXPECT_EQ(ResetArgs::from_matches(none).error().message,
            "the following required argument was not provided: test");
  args::Matches no_yes;
  // With test set, the reader gets past its first check, so the error has to name yes.
  no_yes.set_flag("test", true);
  EXPECT_EQ(ResetArgs::from_matches(no_yes).error().message,
            "the following required argument was not provided: yes");
}

}  // namespace
}  // namespace kesp::cli

/*
 * Checks the `notifications` command from the typed words to the resulting record, refusal or help
 * page. Each word list goes through parse_notifications, whose result carries a record when the
 * line is accepted and otherwise an exit with its code and output. The first test compares whole
 * records, the second expects exit code 2 and a piece of the message, and the third reads help
 * pages.
 */
#include "cli/args/notifications_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

using testing::joined;
using testing::Parsed;

// The words are those after `notifications` itself, so an empty list stands for the bare command.
Parsed<NotificationsArgs> parse_notifications(const std::vector<std::string>& words) {
  return testing::parse_words<NotificationsArgs>(TopCommand::Notifications, words);
}

NotificationsArgs of(NotificationsCommand c) { return NotificationsArgs{std::move(c)}; }

TEST(NotificationsArgs, CommandLinesAndTheirRecords) {
  struct Case {
    std::vector<std::string> words;
    NotificationsArgs want;
  };
  // Texts must arrive unchanged: " x " keeps its spaces, and "a,b;c" stays one entry because
  // nothing splits it. The hours 1 and 720 are the two ends of the accepted range, and "+24" reads
  // as 24. A bare `learn` gives a present command with empty arguments, which does not equal the
  // empty record of the first case. In the last case --json and --reason leave no trace in the
  // record.
  const std::vector<Case> cases = {
      {{}, NotificationsArgs{}},
      {{"on"}, of(NotificationsCommand{NotificationsCommand::On{}})},
      {{"off"}, of(NotificationsCommand{NotificationsCommand::Off{}})},
      {{"allow", "n1"},
       of(NotificationsCommand{
           NotificationsCommand::Allow{{"n1", std::nullopt, false, std::nullopt}}})},
      {{"allow", "n1", "--for", "5m"},
       of(NotificationsCommand{NotificationsCommand::Allow{{"n1", "5m", false, std::nullopt}}})},
      {{"block", "n1", "--for", "5m"},
       of(NotificationsCommand{NotificationsCommand::Block{{"n1", "5m", false, std::nullopt}}})},
      {{"allow", "--until-restart", "n1"},
       of(NotificationsCommand{
           NotificationsCommand::Allow{{"n1", std::nullopt, true, std::nullopt}}})},
      {{"block", "n2", "--for", "1h", "--service", "dnscache"},
       of(NotificationsCommand{NotificationsCommand::Block{{"n2", "1h", false, "dnscache"}}})},
      {{"ignore", " x "}, of(NotificationsCommand{NotificationsCommand::Ignore{" x "}})},
      {{"learn"}, of(NotificationsCommand{NotificationsCommand::Learn{}})},
      {{"learn", "on"},
       of(NotificationsCommand{NotificationsCommand::Learn{{LearnCommand{LearnCommand::On{}}}}})},
      {{"learn", "on", "--hours", "1"},
       of(NotificationsCommand{NotificationsCommand::Learn{{LearnCommand{LearnCommand::On{1}}}}})},
      {{"learn", "on", "--hours", "720"},
       of(NotificationsCommand{
           NotificationsCommand::Learn{{LearnCommand{LearnCommand::On{720}}}}})},
      {{"learn", "on", "--hours", "+24"},
       of(NotificationsCommand{NotificationsCommand::Learn{{LearnCommand{LearnCommand::On{24}}}}})},
      {{"learn", "off"},
       of(NotificationsCommand{NotificationsCommand::Learn{{LearnCommand{LearnCommand::Off{}}}}})},
      {{"learn", "include", "C:\\a.exe", "c:/b.exe", "C:\\c d.exe"},
       of(NotificationsCommand{NotificationsCommand::Learn{
           {LearnCommand{LearnCommand::Include{{"C:\\a.exe", "c:/b.exe", "C:\\c d.exe"}}}}}})},
      {{"exceptions"}, of(NotificationsCommand{NotificationsCommand::Exceptions{}})},
      {{"exceptions", "add", "C:\\Games\\**", "a,b;c"},
       of(NotificationsCommand{NotificationsCommand::Exceptions{
           {NotifyExceptionsCommand{NotifyExceptionsCommand::Add{{"C:\\Games\\**", "a,b;c"}}}}}})},
      {{"exceptions", "remove", " c:\\games\\** "},
       of(NotificationsCommand{NotificationsCommand::Exceptions{
           {NotifyExceptionsCommand{NotifyExceptionsCommand::Remove{{" c:\\games\\** "}}}}}})},
      {{"--json", "ignore", "--reason", "r", "x"},
       of(NotificationsCommand{NotificationsCommand::Ignore{"x"}})},
  };
  for (const auto& c : cases) {
    auto p = parse_notifications(c.words);
    // The test must stop here on a refused line, since the comparison below dereferences the
    // record. A mere mismatch lets the loop go on to the next case.
    ASSERT_TRUE(p.record) << joined(c.words) << p.exit.err;
    EXPECT_EQ(*p.record, c.want) << joined(c.words);
  }
}

TEST(NotificationsArgs, RefusedCommandLinesExitTwo) {
  struct Case {
    std::vector<std::string> words;
    std::string message;  // part of standard error
  };
  // Choices are compared exactly, so "5M" is refused although "5m" is allowed. The conflict
  // between --for and --until-restart must hold in both typing orders. For the hours, 0 and 721
  // lie one step outside the range, and 4294967296 is one more than a uint32_t holds, yet it must
  // get the same range message and not wrap to 0.
  const std::vector<Case> cases = {
      {{"allow"}, "<ID>"},
      {{"block"}, "<ID>"},
      {{"ignore"}, "<ID>"},
      {{"allow", "N", "--for", "2h"},
       "invalid value '2h' for '--for <DURATION>': possible values: 5m, 1h"},
      {{"allow", "N", "--for", "5M"}, "possible values: 5m, 1h"},
      {{"block", "N", "--for", ""}, "--for"},
      {{"allow", "N", "--for", "5m", "--until-restart"}, "cannot be used with"},
      {{"block", "N", "--until-restart", "--for", "1h"}, "cannot be used with"},
      {{"allow", "N", "--for", "5m", "--for", "1h"}, "--for"},
      {{"allow", "N", "--service"}, "--service"},
      {{"allow", "N", "M"}, "M"},
      {{"ignore", "N", "--for", "5m"}, "--for"},
      {{"ignore", "N", "--service", "s"}, "--service"},
      // The range the help names.
      {{"learn", "on", "--hours", "0"}, "expected a whole number from 1 to 720"},
      {{"learn", "on", "--hours", "721"}, "expected a whole number from 1 to 720"},
      {{"learn", "on", "--hours", "4294967296"}, "expected a whole number from 1 to 720"},
      {{"learn", "on", "--hours=-1"}, "-1"},
      {{"learn", "on", "--hours", "1.5"}, "1.5"},
      {{"learn", "on", "--hours", "24h"}, "24h"},
      {{"learn", "include"}, "<PROGRAMS>"},
      {{"learn", "maybe"}, "maybe"},
      {{"learn", "off", "x"}, "x"},
      {{"exceptions", "add"}, "<ENTRIES>"},
      {{"exceptions", "remove"}, "<ENTRIES>"},
      {{"exceptions", "clear"}, "clear"},
      {{"on", "x"}, "x"},
      {{"off", "--all"}, "--all"},
      {{"nope"}, "nope"},
  };
  for (const auto& c : cases) {
    auto p = parse_notifications(c.words);
    ASSERT_FALSE(p.record) << joined(c.words);
    EXPECT_EQ(p.exit.code, 2) << joined(c.words);
    // Only a part is searched for, so the "error: " prefix and the closing hint about --help do
    // not matter here.
    EXPECT_NE(p.exit.err.find(c.message), std::string::npos) << joined(c.words) << p.exit.err;
  }
}

TEST(NotificationsArgs, HelpListsSubcommandsInOrderAndTheDurations) {
  auto help = parse_notifications({"--help"});
  ASSERT_FALSE(help.record);
  EXPECT_EQ(help.exit.code, 0);
  // Each search starts where the previous text was found, so a text that stands earlier on the
  // page counts as missing. If `off` were listed before `on`, the search for the off text would
  // start behind it and return npos.
  std::size_t at = 0;
  for (const char* about :
       {"Turn notifications on", "Turn notifications off", "Allow the program of a notification",
        "Block the program of a notification",
        "Ignore the program: no rule, and no notification about it for 10 minutes",
        "Learning mode: allow signed programs automatically (profile Medium)",
        "Programs and folders that never notify (wildcard syntax, e.g. 'C:\\Games\\**')"}) {
    const std::size_t found = help.exit.out.find(about, at);
    ASSERT_NE(found, std::string::npos) << about << "\n" << help.exit.out;
    at = found;
  }
  auto allow = parse_notifications({"allow", "--help"});
  EXPECT_EQ(allow.exit.code, 0);
  EXPECT_NE(allow.exit.out.find("[possible values: 5m, 1h]"), std::string::npos) << allow.exit.out;
  auto ignore = parse_notifications({"ignore", "--help"});
  // Here npos is the wanted result: the check fails if `ignore` ever gets its arguments from
  // DecideArgs::add_args.
  EXPECT_EQ(ignore.exit.out.find("--for"), std::string::npos) << ignore.exit.out;
  auto learn_on = parse_notifications({"learn", "on", "--help"});
  // The 720 is written out here while the help takes it from kMaxLearningHours, so a change of the
  // constant must be repeated here and in the range cases above.
  EXPECT_NE(learn_on.exit.out.find("Turn learning off again after this many hours (1\u2013720)"),
            std::string::npos)
      << learn_on.exit.out;
}

}  // namespace
}  // namespace kesp::cli

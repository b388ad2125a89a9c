/*
 * Checks the parsing of the traffic, connections and monitor commands: good lines against whole
 * records, bad lines through expect_refused, and the help texts. The last test goes round the
 * parser and hands Matches built by hand to the readers, because the parser supplies defaults and
 * refuses unknown words, which leaves the readers' own errors out of reach of a command line.
 */
#include "cli/args/monitor_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

using testing::joined;

using testing::kNone;

using testing::expect_refused;

TEST(TrafficArgs, DefaultsAndValuesAsParsed) {
  // The default of one option holds when only the other is given, the options may come in either
  // order, and a leading plus sign is accepted. 720 and 200 are the upper bounds, still allowed.
  const std::vector<std::pair<std::vector<std::string>, Traffic>> cases = {
      {{}, Traffic{24, 20}},
      {{"--hours", "1"}, Traffic{1, 20}},
      {{"--hours", "720", "--top", "+5"}, Traffic{720, 5}},
      {{"--top", "200", "--hours", "+1"}, Traffic{1, 200}},
  };
  for (const auto& [words, want] : cases) {
    auto p = testing::parse_words<Traffic>(TopCommand::Traffic, words);
    ASSERT_TRUE(p.record) << joined(words) << p.exit.err;
    EXPECT_EQ(*p.record, want) << joined(words);
  }
  // Each entry pairs the words with a part of the expected message. Two different checks are at
  // work on hours: 4294967296 does not fit 32 bits and fails as a number, while 4294967295 fits
  // and is then refused by the range. `--limit` belongs to connections and is unknown here.
  expect_refused<Traffic>(TopCommand::Traffic,
                          {
                              {{"--hours", "4294967296"}, "invalid value '4294967296'"},
                              // Outside the ranges the help names, which the service would
                              // take as the nearest bound without a word.
                              {{"--hours", "0"},
                               "invalid value '0' for '--hours <HOURS>': expected a whole number "
                               "from 1 to 720"},
                              {{"--hours", "721"}, "from 1 to 720"},
                              {{"--hours", "4294967295"}, "from 1 to 720"},
                              {{"--top", "0"},
                               "invalid value '0' for '--top <TOP>': expected a whole number from "
                               "1 to 200"},
                              {{"--top", "201"}, "from 1 to 200"},
                              {{"--hours", "-1"}, "--hours"},
                              {{"--top", "-5"}, "--top"},
                              {{"--top", "5x"}, "invalid value '5x' for '--top <TOP>'"},
                              {{"--hours", "1", "--hours", "2"}, "cannot be used multiple times"},
                              {{"--top"}, "--top"},
                              {{"--stats"}, "--stats"},
                              {{"--limit", "5"}, "--limit"},
                          });
}

TEST(ConnectionsArgs, DefaultsAndTextsAsTyped) {
  // The fields of the wanted records are program, since, text, internet and limit, in that order.
  // An empty `--program` gives a present but empty text, not an absent one, and 443 stays text
  // because the filter is not a number. 5000 is the highest limit allowed.
  const std::vector<std::pair<std::vector<std::string>, Connections>> cases = {
      {{}, Connections{}},
      {{"--since", "15m"}, Connections{kNone, "15m", kNone, false, 50}},
      // Periods are the handler's to read.
      {{"--since", "yesterday", "--limit", "5000"},
       Connections{kNone, "yesterday", kNone, false, 5000}},
      {{"--since", "10d", "--internet", "--program", "", "--text", "443"},
       Connections{"", "10d", "443", true, 50}},
      {{"--program", "C:\\Program Files\\a.exe", "--limit", "+3"},
       Connections{"C:\\Program Files\\a.exe", kNone, kNone, false, 3}},
  };
  for (const auto& [words, want] : cases) {
    auto p = testing::parse_words<Connections>(TopCommand::Connections, words);
    ASSERT_TRUE(p.record) << joined(words) << p.exit.err;
    EXPECT_EQ(*p.record, want) << joined(words);
  }
  // 18446744073709551616 is 2^64, one more than 64 bits hold. `--internet` takes no value, so
  // `=yes` is refused, and a bare word is refused because the command declares no positional
  // arguments.
  expect_refused<Connections>(
      TopCommand::Connections,
      {
          {{"--limit", "-1"}, "--limit"},
          {{"--limit", "18446744073709551616"}, "invalid value"},
          {{"--internet", "--internet"}, "cannot be used multiple times"},
          {{"--internet=yes"}, "internet was given a disallowed flag override"},
          {{"--text", "a", "--text", "b"}, "cannot be used multiple times"},
          {{"--stats"}, "--stats"},
          {{"word"}, "word"},
      });
}

TEST(MonitorArgs, OptionalSubcommand) {
  // `--json` and `--reason` are accepted before or after the subcommand but do not show up in this
  // record.
  const std::vector<std::pair<std::vector<std::string>, MonitorArgs>> cases = {
      {{}, MonitorArgs{}},
      {{"on"}, MonitorArgs{MonitorCommand::On}},
      {{"off", "--reason", "quiet"}, MonitorArgs{MonitorCommand::Off}},
      {{"--json", "clear"}, MonitorArgs{MonitorCommand::Clear}},
  };
  for (const auto& [words, want] : cases) {
    auto p = testing::parse_words<MonitorArgs>(TopCommand::Monitor, words);
    ASSERT_TRUE(p.record) << joined(words) << p.exit.err;
    EXPECT_EQ(*p.record, want) << joined(words);
  }
  // The subcommands take no words or options of their own, so a second one such as `on off` is a
  // surplus word. `pause` is stopped by the parser here and does not get as far as the reader.
  expect_refused<MonitorArgs>(TopCommand::Monitor, {
                                                       {{"clear", "all"}, "all"},
                                                       {{"on", "off"}, "off"},
                                                       {{"pause"}, "pause"},
                                                       {{"on", "--hours", "1"}, "--hours"},
                                                   });
}

TEST(MonitorArgs, HelpTexts) {
  auto traffic = testing::parse_words<Traffic>(TopCommand::Traffic, {"--help"});
  EXPECT_EQ(traffic.exit.code, 0);
  for (const char* part : {"Period in hours (1\u2013720)", "Number of programs (1\u2013200)"}) {
    EXPECT_NE(traffic.exit.out.find(part), std::string::npos) << part << traffic.exit.out;
  }
  auto connections = testing::parse_words<Connections>(TopCommand::Connections, {"--help"});
  // One string made of three pieces: the option's own help, the accepted forms of a time, and the
  // tail with default and maximum passed in when the option is declared. The 7d at the end is
  // computed from a constant in seconds, so changing that constant changes this text.
  constexpr const char* kSince =
      "Only connections active since this time (an RFC 3339 time such as 2026-11-01T00:00:00Z, a "
      "date YYYY-MM-DD (a UTC day) or a period back from now such as 90s, 5m, 2h or 7d; default "
      "24h back, at most 7d)";
  // Only presence is checked for these texts, not their order.
  for (const char* part :
       {"Program name or part of its path", kSince,
        "Most connections to show (1\u20135000, default 50)",
        "Filter over program, address, host name and port",
        "Hide the local network (private ranges, link-local, multicast, broadcast)"}) {
    EXPECT_NE(connections.exit.out.find(part), std::string::npos) << part;
  }
  auto monitor = testing::parse_words<MonitorArgs>(TopCommand::Monitor, {"--help"});
  // The search moves forward from the last hit, so the subcommands must appear as on, off, clear.
  std::size_t at = 0;
  for (const char* part : {"Record traffic per program and the connection log (default)",
                           "Stop recording; the history stays until it expires",
                           "Delete everything the monitor recorded"}) {
    const std::size_t found = monitor.exit.out.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << monitor.exit.out;
    at = found;
  }
}

TEST(MonitorArgs, ReadersNameWhatIsMissing) {
  // Matches without any entries: no parser ran, so no default was filled in. The name in the
  // message shows which value each reader asks for first.
  args::Matches empty;
  EXPECT_EQ(Traffic::from_matches(empty).error().message,
            "the following required argument was not provided: hours");
  EXPECT_EQ(Connections::from_matches(empty).error().message,
            "the following required argument was not provided: internet");
  args::Matches no_limit;
  // The flag is present but false, which satisfies the reader and lets it go on to the missing
  // limit.
  no_limit.set_flag("internet", false);
  EXPECT_EQ(Connections::from_matches(no_limit).error().message,
            "the following required argument was not provided: limit");
  args::Matches no_top;
  // Values are stored as text, and the reader converts "24" itself before it fails on top.
  no_top.set_values("hours", {"24"});
  EXPECT_EQ(Traffic::from_matches(no_top).error().message,
            "the following required argument was not provided: top");
  args::Matches unknown;
  // An undeclared word must end in an error; were it ignored, the record would be the same as for
  // plain `kesp monitor`.
  unknown.set_subcommand("pause", args::Matches{});
  EXPECT_EQ(MonitorArgs::from_matches(unknown).error().message,
            "the subcommand 'pause' wasn't recognized");
}

}  // namespace
}  // namespace kesp::cli

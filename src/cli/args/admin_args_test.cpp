/*
 * Checks the alerts, audit and mcp arguments from typed words to finished records, together with
 * their refusals and help texts. Most cases go through the real command tree with the shared
 * parse_words helpers, pairing a word list with the record or with the text the refusal has to
 * mention. The last test skips the parser and hands built Matches to the readers, which reaches
 * errors the declarations would otherwise catch first. Help and refusal texts are compared
 * literally, so rewording a declaration means changing them here too.
 */
#include "cli/args/admin_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

using testing::joined;

using testing::kNone;

using testing::expect_refused;

using testing::expect_parsed;

using Ack = AlertsCommand::Ack;

// `--all` exists on both `alerts` and `ack`. The first member of AlertsArgs is the outer switch
// and the last member of Ack the inner one, so the cases where only one is true show that neither
// leaks into the other. A `--reason` is accepted but leaves no trace in the record.
TEST(AlertsArgs, EachSwitchBelongsToItsOwnLevel) {
  expect_parsed<AlertsArgs>(
      TopCommand::Alerts,
      {
          {{}, AlertsArgs{false, kNone}},
          {{"--all"}, AlertsArgs{true, kNone}},
          // The handler refuses an ack with neither.
          {{"ack"}, AlertsArgs{false, Ack{kNone, false}}},
          {{"ack", "a1"}, AlertsArgs{false, Ack{"a1", false}}},
          {{"ack", "--all"}, AlertsArgs{false, Ack{kNone, true}}},
          {{"--all", "ack"}, AlertsArgs{true, Ack{kNone, false}}},
          {{"--all", "ack", "--all"}, AlertsArgs{true, Ack{kNone, true}}},
          {{"ack", "a1", "--reason", "seen"}, AlertsArgs{false, Ack{"a1", false}}},
      });
  // The id and `--all` exclude each other in either order. Repeating the switch is refused within
  // one level only, which is why `--all ack --all` parses above while `ack --all --all` fails
  // here.
  expect_refused<AlertsArgs>(TopCommand::Alerts, {
                                                     {{"ack", "a1", "--all"}, "--all"},
                                                     {{"ack", "--all", "a1"}, "--all"},
                                                     {{"ack", "a1", "a2"}, "a2"},
                                                     {{"--all", "--all"}, "--all"},
                                                     {{"ack", "--all", "--all"}, "--all"},
                                                     {{"open"}, "open"},
                                                     {{"--state", "all"}, "--state"},
                                                 });
}

// Expected records list since, until, limit, action and client in that order. Free texts must come
// through untouched, while the limit is parsed and held to its range; both ends, 1 and 10000, are
// accepted, and a single leading plus is allowed.
TEST(AuditArgs, TextsAsTypedAndStrictLimits) {
  expect_parsed<AuditArgs>(
      TopCommand::Audit,
      {
          {{}, AuditArgs{}},
          {{"--since", "2026-11-01", "--until", "2026-11-30", "--limit", "50"},
           AuditArgs{"2026-11-01", "2026-11-30", 50, kNone, kNone}},
          // Dates are the handler's to read.
          {{"--since", "yesterday"}, AuditArgs{"yesterday", kNone, kNone, kNone, kNone}},
          {{"--limit", "+20"}, AuditArgs{kNone, kNone, 20, kNone, kNone}},
          {{"--limit", "10000", "--client", "gui"}, AuditArgs{kNone, kNone, 10000, kNone, "gui"}},
          {{"--limit", "+1"}, AuditArgs{kNone, kNone, 1, kNone, kNone}},
          {{"--action", "rule.create", "--client", "service"},
           AuditArgs{kNone, kNone, kNone, "rule.create", "service"}},
          {{"--action", "anything at all"},
           AuditArgs{kNone, kNone, kNone, "anything at all", kNone}},
      });
  // One parse for each kind, so a word dropped from the declared set fails under its own name.
  for (const char* kind : {"cli", "mcp", "gui", "service", "test"}) {
    auto p = testing::parse_words<AuditArgs>(TopCommand::Audit, {"--client", kind});
    ASSERT_TRUE(p.record) << kind << p.exit.err;
    EXPECT_EQ(p.record->client, kind);
  }
  // Client kinds are case-sensitive, and the limit takes plain decimal digits only: no exponent,
  // hex prefix, inner space or second sign. 18446744073709551616 is 2^64, one more than a 64-bit
  // unsigned integer holds, so it must be refused and not wrap round to 0.
  expect_refused<AuditArgs>(TopCommand::Audit,
                            {
                                {{"--client", "GUI"}, "GUI"},
                                {{"--client", "agent"}, "agent"},
                                {{"--limit", "1e3"}, "1e3"},
                                // The range the help names; the service would take the nearest
                                // bound without a word.
                                {{"--limit", "0"}, "expected a whole number from 1 to 10000"},
                                {{"--limit", "10001"}, "expected a whole number from 1 to 10000"},
                                {{"--limit", "-1"}, "--limit"},
                                {{"--limit", ""}, "--limit"},
                                {{"--limit", "++1"}, "++1"},
                                {{"--limit", " 5"}, "--limit"},
                                {{"--limit", "0x10"}, "0x10"},
                                {{"--limit", "123456789012345678901"}, "123456789012345678901"},
                                {{"--limit", "18446744073709551616"}, "18446744073709551616"},
                                {{"--since", "a", "--since", "b"}, "--since"},
                                {{"--until"}, "--until"},
                                {{"rule.create"}, "rule.create"},
                            });
}

// The numbers in the help are formatted from constants of the audit log, so this also pins their
// values: 90 days back, at most 10000 entries and 200 by default.
TEST(AuditArgs, HelpNamesTheClientKindsInOrder) {
  auto p = testing::parse_words<AuditArgs>(TopCommand::Audit, {"--help"});
  ASSERT_EQ(p.exit.code, 0);
  // The time options show a shared description of the accepted forms, with the detail given in the
  // declaration added after the semicolon.
  for (const char* text : {"Only entries since this time (an RFC 3339 time such as "
                           "2026-11-01T00:00:00Z, a date YYYY-MM-DD (a UTC day) or a period back "
                           "from now such as 90s, 5m, 2h or 7d; at most 90d back)",
                           "Only entries up to this time (an RFC 3339 time such as "
                           "2026-11-01T00:00:00Z, a date YYYY-MM-DD (a UTC day) or a period back "
                           "from now such as 90s, 5m, 2h or 7d; a date up to the end of that day)",
                           "Most entries to show, newest first (1\u201310000, default 200)",
                           "Filter by action, e.g. `rule.create`", "Filter by client kind"}) {
    EXPECT_NE(p.exit.out.find(text), std::string::npos) << text << p.exit.out;
  }
  // Starts at the option itself, since these short words may also occur earlier in the help. If
  // the option were missing, the position would be npos and the first search would fail.
  std::size_t at = p.exit.out.find("--client");
  for (const char* kind : {"cli", "mcp", "gui", "service", "test"}) {
    const std::size_t found = p.exit.out.find(kind, at);
    ASSERT_NE(found, std::string::npos) << kind << p.exit.out;
    at = found;
  }
}

// Help that was asked for goes to standard output with exit code 0. The help of `ack` is a page of
// its own and shows the positional id in capitals.
TEST(AlertsArgs, HelpTexts) {
  auto alerts = testing::parse_words<AlertsArgs>(TopCommand::Alerts, {"--help"});
  ASSERT_EQ(alerts.exit.code, 0);
  for (const char* text :
       {"Include acknowledged alerts", "ack", "Acknowledge one alert or all open alerts"}) {
    EXPECT_NE(alerts.exit.out.find(text), std::string::npos) << text << alerts.exit.out;
  }
  auto ack = testing::parse_words<AlertsArgs>(TopCommand::Alerts, {"ack", "--help"});
  ASSERT_EQ(ack.exit.code, 0);
  EXPECT_NE(ack.exit.out.find("ID"), std::string::npos) << ack.exit.out;
  EXPECT_NE(ack.exit.out.find("--all"), std::string::npos) << ack.exit.out;
}

// An omitted word must give an empty optional and not a default, because the handler shows the
// setting in that case and changes it otherwise. `--json` and `--reason` are accepted around the
// subcommand without appearing in the record.
TEST(McpArgs, EachSubcommandWithItsWord) {
  expect_parsed<McpCommand>(
      TopCommand::Mcp,
      {
          {{"write", "on"}, McpCommand{McpCommand::Write{"on"}}},
          {{"write", "off", "--reason", "agents stop"}, McpCommand{McpCommand::Write{"off"}}},
          {{"access", "off"}, McpCommand{McpCommand::Access{"off"}}},
          {{"access", "read"}, McpCommand{McpCommand::Access{"read"}}},
          {{"--json", "access", "write"}, McpCommand{McpCommand::Access{"write"}}},
          // Without the word: the current setting is shown.
          {{"write"}, McpCommand{McpCommand::Write{}}},
          {{"access"}, McpCommand{McpCommand::Access{}}},
          {{"setup", "claude-desktop"}, McpCommand{McpCommand::Setup{"claude-desktop", false}}},
          {{"setup", "--remove", "claude-code"},
           McpCommand{McpCommand::Setup{"claude-code", true}}},
          {{"setup", "status", "--remove"}, McpCommand{McpCommand::Setup{"status", true}}},
      });
  // Words must match exactly, letter case included. A missing client is reported by its
  // placeholder in capitals, and `--remove` belongs to `setup`, so `mcp` itself refuses it.
  expect_refused<McpCommand>(TopCommand::Mcp,
                             {
                                 {{"write", "ON"}, "ON"},
                                 {{"write", "yes"}, "yes"},
                                 {{"write", "on", "off"}, "off"},
                                 {{"access", "full"}, "full"},
                                 {{"access", "READ"}, "READ"},
                                 {{"setup", "cursor"}, "cursor"},
                                 {{"setup"}, "CLIENT"},
                                 {{"setup", "status", "--remove", "--remove"}, "--remove"},
                                 {{"enable"}, "enable"},
                                 {{"--remove"}, "--remove"},
                             });
  // The refusal of a word outside the set lists the accepted ones.
  auto full = testing::parse_words<McpCommand>(TopCommand::Mcp, {"access", "full"});
  // Each search begins at the previous hit, which ties the check to the order off, read, write and
  // not just to the presence of the words.
  std::size_t at = 0;
  for (const char* word : {"off", "read", "write"}) {
    const std::size_t found = full.exit.err.find(word, at);
    ASSERT_NE(found, std::string::npos) << word << full.exit.err;
    at = found;
  }
}

// `mcp` does nothing without a subcommand. Its help then counts as an error: it goes to the error
// output with exit code 2, unlike the output of `--help`.
TEST(McpArgs, AloneShowsTheHelpOfMcpAsAUsageError) {
  auto p = testing::parse_words<McpCommand>(TopCommand::Mcp, {});
  ASSERT_FALSE(p.record);
  EXPECT_EQ(p.exit.code, 2);
  std::size_t at = 0;
  // The order here is the order in which add_subcommands registers them, so moving a block there
  // breaks this loop.
  for (const char* sub : {"write", "access", "setup"}) {
    const std::size_t found = p.exit.err.find(sub, at);
    ASSERT_NE(found, std::string::npos) << sub << p.exit.err;
    at = found;
  }
  for (const char* about :
       {"Allow or forbid write tools for MCP clients (administrator)",
        "MCP access: off (kesp refuses its MCP server kesp-mcp), read (read-only, the default) or "
        "write (administrator)",
        "Register kesp-mcp with an AI client of this user, or show where it is registered (no "
        "administrator rights)"}) {
    EXPECT_NE(p.exit.err.find(about), std::string::npos) << about << p.exit.err;
  }
  auto setup = testing::parse_words<McpCommand>(TopCommand::Mcp, {"setup", "--help"});
  EXPECT_NE(setup.exit.out.find("Remove the registration instead"), std::string::npos)
      << setup.exit.out;
}

// These two commands are parsed against the whole tree and only the matches are checked, as no
// record of theirs is read here. The shared `--reason` and `--json` must still work, while a stray
// word or switch is a usage error that names it.
TEST(AdminArgs, SettingsAndEnableTakeNothing) {
  const args::Command root = build_command();
  for (const char* word : {"settings", "enable"}) {
    auto alone = args::parse(root, {word});
    ASSERT_TRUE(alone.matches) << word << alone.exit.err;
    auto with_reason = args::parse(root, {word, "--reason", "r", "--json"});
    EXPECT_TRUE(with_reason.matches) << word << with_reason.exit.err;
    for (const char* extra : {"x", "--all"}) {
      auto refused = args::parse(root, {word, extra});
      EXPECT_FALSE(refused.matches) << word << " " << extra;
      EXPECT_EQ(refused.exit.code, 2) << word << " " << extra;
      EXPECT_NE(refused.exit.err.find(extra), std::string::npos) << refused.exit.err;
    }
  }
}

// Matches built by hand can lack entries that the parser would have filled in or insisted on. Each
// case supplies just enough to pass the earlier checks of a reader, so the messages also pin the
// order of those checks.
TEST(AdminArgs, ReadersNameWhatIsMissing) {
  args::Matches empty;
  EXPECT_EQ(AlertsArgs::from_matches(empty).error().message,
            "the following required argument was not provided: all");
  // The outer flag is present, so the reader goes on to `ack` and fails on the flag missing there;
  // the message is the same for both levels.
  args::Matches alerts;
  alerts.set_flag("all", false);
  alerts.set_subcommand("ack", args::Matches{});
  EXPECT_EQ(AlertsArgs::from_matches(alerts).error().message,
            "the following required argument was not provided: all");
  // The name is checked before the nested matches are read, so it is the unknown subcommand that
  // gets reported and not its missing flag.
  args::Matches other;
  other.set_flag("all", false);
  other.set_subcommand("clear", args::Matches{});
  EXPECT_EQ(AlertsArgs::from_matches(other).error().message,
            "the subcommand 'clear' wasn't recognized");
  EXPECT_EQ(McpCommand::from_matches(empty).error().message,
            "a subcommand is required but one was not provided");
  // Both client and remove are missing, and client is read first.
  args::Matches no_client;
  no_client.set_subcommand("setup", args::Matches{});
  EXPECT_EQ(McpCommand::from_matches(no_client).error().message,
            "the following required argument was not provided: client");
  // With client supplied, the reader gets as far as the flag, which must be present even when it
  // is false.
  args::Matches setup;
  args::Matches client;
  client.set_values("client", {"status"});
  setup.set_subcommand("setup", client);
  EXPECT_EQ(McpCommand::from_matches(setup).error().message,
            "the following required argument was not provided: remove");
  args::Matches unknown;
  unknown.set_subcommand("grant", args::Matches{});
  EXPECT_EQ(McpCommand::from_matches(unknown).error().message,
            "the subcommand 'grant' wasn't recognized");
}

}  // namespace
}  // namespace kesp::cli

/*
 * Feeds word lists for `kesp rules` to the parser and checks what comes back: a RulesCommand
 * record when the line is good, or else an exit code with the text of standard output and standard
 * error. The tests share no state, since parse_rules starts from its words alone on every call.
 * They cover the value readers called directly, the lines that yield records, the refusals, and
 * the order and wording of the help. Messages from the parser are matched in part, while those of
 * the direction and action readers are also compared whole.
 */
#include "cli/args/rules_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

namespace model = core::model;

using testing::joined;
using testing::Parsed;

// The words start after `rules`, so an empty list stands for `kesp rules` typed alone. `record` is
// set only for a line that parsed; for a refusal or a help request the result is in `exit`.
Parsed<RulesCommand> parse_rules(const std::vector<std::string>& words) {
  return testing::parse_words<RulesCommand>(TopCommand::Rules, words);
}

TEST(RuleValueReaders, DirectionActionAndTheirMessages) {
  // Case is folded over the whole word, so `In` and `IN` read alike; the streamed text names the
  // spelling that failed.
  for (std::string t : {"in", "IN", "In", "inbound", "INBOUND"}) {
    EXPECT_EQ(parse_direction_arg(t), model::Direction::In) << t;
  }
  for (std::string t : {"out", "Outbound"})
    EXPECT_EQ(parse_direction_arg(t), model::Direction::Out);
  // The message quotes the folded text, not the typed one: `BOTH` comes back as 'both'. Empty text
  // is an error of its own and doesn't fall back to a default direction.
  EXPECT_EQ(parse_direction_arg("BOTH").error(), "invalid direction 'both' (expected in|out)");
  EXPECT_EQ(parse_direction_arg("").error(), "invalid direction '' (expected in|out)");
  EXPECT_EQ(parse_action_arg("Block"), model::Action::Block);
  EXPECT_EQ(parse_action_arg("ALLOW"), model::Action::Allow);
  EXPECT_EQ(parse_action_arg("Deny").error(), "invalid action 'deny' (expected allow|block)");
}

TEST(RulesArgs, GoodCommandLinesGiveTheirRecords) {
  const std::string add = "add";
  {
    // A bare `list` must equal a default record, so a filter that isn't given stays absent.
    auto p = parse_rules({"list"});
    ASSERT_TRUE(p.record);
    EXPECT_EQ(*p.record, RulesCommand{RulesListArgs{}});
  }
  {
    // `Inbound` and `BLOCK` go through the case-blind readers, while the owner and origin words
    // are kept as typed. A leading plus is accepted in a number: `+5` is read as 5.
    auto p = parse_rules({"list", "--owner", "all", "--program", "C:\\a.exe", "--text", "web",
                          "--direction", "Inbound", "--action", "BLOCK", "--origin", "filter_list",
                          "--limit", "+5"});
    ASSERT_TRUE(p.record);
    // The values are matched to the fields by position, so this list depends on the declaration
    // order of RulesListArgs. The two closing nullopts are `enabled` and `offset`, which this line
    // doesn't give.
    RulesListArgs want{
        "all",         "C:\\a.exe", "web",        model::Direction::In, model::Action::Block,
        "filter_list", 5,           std::nullopt, std::nullopt};
    EXPECT_EQ(*p.record, RulesCommand{want});
  }
  {
    // The rest of a long list, and the enabled-state filter, as the service takes them.
    const std::vector<std::pair<std::vector<std::string>,
                                std::pair<std::optional<bool>, std::optional<std::uint64_t>>>>
        cases = {
            {{"list", "--offset", "5000"}, {std::nullopt, 5000}},
            {{"list", "--offset", "0", "--enabled", "no"}, {false, 0}},
            {{"list", "--enabled", "yes"}, {true, std::nullopt}},
        };
    // Given and absent must stay apart: `--offset 0` yields a present 0 and `--enabled no` a
    // present false, while an option left out yields nullopt.
    for (const auto& [words, want] : cases) {
      auto p = parse_rules(words);
      ASSERT_TRUE(p.record) << joined(words) << p.exit.err;
      const auto& list = std::get<RulesListArgs>(p.record->value);
      EXPECT_EQ(list.enabled, want.first) << joined(words);
      EXPECT_EQ(list.offset, want.second) << joined(words);
    }
    // The enabled state is typed as yes or no, so `true` is refused. The first list spells out its
    // type because the element type of the braced range is deduced from it; the second then
    // converts to it.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"list", "--enabled", "true"}, {"list", "--offset", "-1"}}) {
      EXPECT_FALSE(parse_rules(words).record) << joined(words);
    }
  }
  {
    // The upper bound is inclusive: 5000 passes here, and 5001 is refused below. Unlike an offset,
    // a limit of 0 is refused too.
    auto p = parse_rules({"list", "--limit", "5000"});
    ASSERT_TRUE(p.record);
    EXPECT_EQ(std::get<RulesListArgs>(p.record->value).limit, 5000u);
    // The range the help names.
    for (const char* limit : {"0", "5001", "-1"}) {
      auto refused = parse_rules({"list", "--limit", limit});
      EXPECT_FALSE(refused.record) << limit;
      EXPECT_NE(refused.exit.err.find("expected a whole number from 1 to 5000"), std::string::npos)
          << refused.exit.err;
    }
  }
  {
    // These three options are all that `add` requires. Block differs from the record's default
    // Allow, so equality shows that the typed action arrived; the fields not set on `want` must
    // keep their defaults.
    auto p = parse_rules({add, "--name", "x", "--direction", "out", "--action", "block"});
    ASSERT_TRUE(p.record);
    RuleAddArgs want;
    want.name = "x";
    want.direction = model::Direction::Out;
    want.action = model::Action::Block;
    EXPECT_EQ(*p.record, RulesCommand{want});
  }
  {
    auto p = parse_rules({add,
                          "--name",
                          "web",
                          "--direction",
                          "in",
                          "--action",
                          "allow",
                          "--program",
                          "C:\\Apps\\web.exe",
                          "--service",
                          "svc",
                          "--protocol",
                          "TCP",
                          "--local-ports",
                          "80,443",
                          "--remote-ports",
                          "1-2",
                          "--remote-addresses",
                          "10.0.0.1, 10.0.0.2",
                          "--description",
                          "",
                          "--disabled",
                          "--for",
                          "90s"});
    ASSERT_TRUE(p.record);
    // Only the protocol is converted here. Ports and addresses stay the typed text, including the
    // space after the comma in the address list.
    const auto& a = std::get<RuleAddArgs>(p.record->value);
    EXPECT_EQ(a.fields.program, "C:\\Apps\\web.exe");
    EXPECT_EQ(a.fields.service, "svc");
    EXPECT_EQ(a.fields.protocol, model::Protocol::tcp());
    EXPECT_EQ(a.fields.local_ports, "80,443");
    EXPECT_EQ(a.fields.remote_ports, "1-2");
    EXPECT_EQ(a.fields.remote_addresses, "10.0.0.1, 10.0.0.2");
    EXPECT_EQ(a.fields.description, "");  // given empty: present, not absent
    // `--disabled` and `--for` may stand together; the pair that excludes each other is `--for`
    // and `--until-restart`.
    EXPECT_TRUE(a.disabled);
    EXPECT_EQ(a.expires, "90s");
    EXPECT_FALSE(a.until_restart);
  }
  {
    // The duration is the handler's business; the command line takes any text.
    auto p =
        parse_rules({add, "--name", "x", "--direction", "out", "--action", "allow", "--for", "2w"});
    ASSERT_TRUE(p.record);
    EXPECT_EQ(std::get<RuleAddArgs>(p.record->value).expires, "2w");
  }
  {
    // An id alone is a complete `set` line: the parser doesn't ask for at least one change, and
    // the colon in the id passes through untouched.
    auto p = parse_rules({"set", "foreign:0123456789abcdef"});
    ASSERT_TRUE(p.record);
    RuleSetArgs want;
    want.id = "foreign:0123456789abcdef";
    EXPECT_EQ(*p.record, RulesCommand{want});
  }
  {
    auto p = parse_rules(
        {"set", "id1", "--revision", "18446744073709551615", "--name", "n", "--action", "allow"});
    ASSERT_TRUE(p.record);
    const auto& s = std::get<RuleSetArgs>(p.record->value);
    // This is 2^64 - 1, the largest value the field holds. The refusal table tries the next number
    // up, which must be an error and not wrap to 0.
    EXPECT_EQ(s.revision, 18446744073709551615u);
    EXPECT_EQ(s.name, "n");
    EXPECT_EQ(s.action, model::Action::Allow);
    // In `set` a direction that isn't given is absent, whereas RuleAddArgs always carries one.
    EXPECT_FALSE(s.direction);
  }
  // The whole command is compared, so the variant's alternative counts as well as the id. Show,
  // Enable, Disable and Rm hold the same single string and differ only by type.
  EXPECT_EQ(*parse_rules({"show", "a"}).record, RulesCommand{RulesCommand::Show{"a"}});
  EXPECT_EQ(*parse_rules({"enable", "a"}).record, RulesCommand{RulesCommand::Enable{"a"}});
  EXPECT_EQ(*parse_rules({"disable", "a"}).record, RulesCommand{RulesCommand::Disable{"a"}});
  EXPECT_EQ(*parse_rules({"rm", "a"}).record, RulesCommand{RulesCommand::Rm{"a"}});
  EXPECT_EQ(*parse_rules({"orphans"}).record, RulesCommand{RulesCommand::Orphans{false}});
  EXPECT_EQ(*parse_rules({"orphans", "--cleanup"}).record,
            RulesCommand{RulesCommand::Orphans{true}});
  // Global options mix in anywhere.
  EXPECT_EQ(*parse_rules({"rm", "--json", "a", "--reason", "r"}).record,
            RulesCommand{RulesCommand::Rm{"a"}});
}

TEST(RulesArgs, ProtocolValues) {
  // Names and numbers lead to equal values: `TCP` and `6` are one protocol. Digits are read as
  // decimal, so `058` is 58, which is ICMPv6, and a leading plus is allowed.
  const std::vector<std::pair<std::string, model::Protocol>> ok = {
      {"TCP", model::Protocol::tcp()},
      {"6", model::Protocol::tcp()},
      {"ICMP", model::Protocol::icmpv4()},
      {"*", model::Protocol::any()},
      {"47", model::Protocol::from_ip_number(47)},
      {"+17", model::Protocol::udp()},
      {"icmpv6", model::Protocol::icmpv6()},
      {"058", model::Protocol::icmpv6()},
  };
  for (const auto& [t, want] : ok) {
    // `set` needs only an id, so a failure here points at the protocol value and not at a missing
    // option.
    auto p = parse_rules({"set", "x", "--protocol", t});
    ASSERT_TRUE(p.record) << t << p.exit.err;
    EXPECT_EQ(std::get<RuleSetArgs>(p.record->value).fields.protocol, want) << t;
  }
}

TEST(RulesArgs, RefusedCommandLinesExitTwoWithTheReason) {
  struct Case {
    std::vector<std::string> words;
    // An empty message is found in any text, so rows such as `nope` check only the missing record,
    // the exit code and the empty standard output.
    std::string message;  // part of standard error
  };
  // This line parses as it stands, so a row built on it is refused because of the words it
  // appends.
  const std::vector<std::string> add = {"add", "--name",   "x",    "--direction",
                                        "out", "--action", "allow"};
  // Works on a copy, so the rows don't affect each other. The options of `add` are already in it,
  // which is why appending `--name y` makes a repeated option.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> w = add;
    w.insert(w.end(), extra.begin(), extra.end());
    return w;
  };
  // No words at all gives the help as an error, but a lone global option such as `--json` gives
  // the missing-subcommand message. Owner and origin words must match exactly, case included,
  // unlike direction and action. 18446744073709551616 is 2^64, one more than the numeric fields
  // hold. Both orders of `--for` and `--until-restart` are tried, as the conflict must not depend
  // on which comes first.
  const std::vector<Case> cases = {
      {{}, "Usage: kesp rules"},  // alone: its help, as an error
      {{"--json"}, "a subcommand is required"},
      {{"nope"}, ""},
      {{"show"}, "<ID>"},
      {{"show", "a", "b"}, "b"},
      {{"rm"}, "<ID>"},
      {{"enable"}, "<ID>"},
      {{"disable", "a", "b"}, "b"},
      {{"set"}, "<ID>"},
      {{"add", "--direction", "out", "--action", "allow"}, "--name"},
      {{"add", "x", "--direction", "out", "--action", "allow"}, ""},  // name is no positional
      {{"add", "--name", "x", "--action", "allow"}, "--direction"},
      {{"add", "--name", "x", "--direction", "out"}, "--action"},
      {{"list", "--owner", "KESP"}, "possible values: all, kesp, foreign"},
      {{"list", "--owner", "Kesp"}, "possible values"},
      {{"list", "--origin", "filter-list"}, "possible values: manual, wildcard"},
      {{"list", "--origin", "Manual"}, "possible values"},
      {{"list", "--direction", "both"}, "invalid direction 'both' (expected in|out)"},
      {{"list", "--action", "deny"}, "invalid action 'deny' (expected allow|block)"},
      {{"list", "--limit", "-1"}, "--limit"},
      {{"list", "--limit", "1e3"}, "--limit"},
      {{"list", "--limit", "18446744073709551616"}, "--limit"},
      {{"list", "--limit"}, "--limit"},
      {{"list", "--limit", "1", "--limit", "2"}, "cannot be used multiple times"},
      {{"list", "--cleanup"}, "--cleanup"},
      {{"set", "x", "--revision", "18446744073709551616"}, "--revision"},
      {{"set", "x", "--revision", "-1"}, "--revision"},
      {{"set", "x", "--disabled"}, "--disabled"},
      {{"set", "x", "--for", "5m"}, "--for"},
      {with({"--revision", "3"}), "--revision"},
      {with({"--protocol", "256"}), "invalid protocol '256' (any|tcp|udp|icmpv4|icmpv6|0-255)"},
      {with({"--protocol", "GRE"}), "invalid protocol 'gre' (any|tcp|udp|icmpv4|icmpv6|0-255)"},
      {with({"--protocol=-1"}), "invalid protocol '-1'"},
      {with({"--protocol", ""}), "invalid protocol ''"},
      {with({"--for", "5m", "--until-restart"}), "cannot be used with"},
      {with({"--until-restart", "--for", "5m"}), "cannot be used with"},
      {with({"--disabled", "--disabled"}), "cannot be used multiple times"},
      {with({"--until-restart", "--until-restart"}), "cannot be used multiple times"},
      {with({"--program", "a", "--program", "b"}), "cannot be used multiple times"},
      {with({"--name", "y"}), "cannot be used multiple times"},
      {with({"--expires", "5m"}), "--expires"},  // the option is --for
      {with({"--bogus"}), "--bogus"},
      {{"orphans", "--cleanup", "--cleanup"}, "cannot be used multiple times"},
      {{"orphans", "x"}, "x"},
      {{"--version"}, "--version"},
  };
  for (const auto& c : cases) {
    auto p = parse_rules(c.words);
    ASSERT_FALSE(p.record) << joined(c.words);
    EXPECT_EQ(p.exit.code, 2) << joined(c.words);
    // A refusal writes to standard error alone, whereas requested help goes to standard output
    // with code 0.
    EXPECT_EQ(p.exit.out, "") << joined(c.words);
    EXPECT_NE(p.exit.err.find(c.message), std::string::npos) << joined(c.words) << p.exit.err;
  }
}

TEST(RulesArgs, HelpListsSubcommandsAndOptionsInDeclarationOrder) {
  auto help = parse_rules({"--help"});
  ASSERT_FALSE(help.record);
  EXPECT_EQ(help.exit.code, 0);
  const std::string& h = help.exit.out;
  std::size_t at = 0;
  // Each search starts where the last match began, so a word listed too early isn't found. The
  // spaces around the word tie the match to an entry of the list: `enable` inside a description
  // doesn't count.
  for (const char* word : {"list", "show", "add", "set", "enable", "disable", "rm", "orphans"}) {
    const std::size_t next = h.find(std::string("  ") + word + " ", at);
    ASSERT_NE(next, std::string::npos) << word << h;
    at = next;
  }
  auto add = parse_rules({"add", "--help"});
  EXPECT_EQ(add.exit.code, 0);
  at = 0;
  // A value's placeholder is the option name in capitals with underscores, except that `--for`
  // shows DURATION; flags have none. The forward-only search checks the order here as well.
  for (const char* opt :
       {"--name NAME", "--direction DIRECTION", "--action ACTION", "--program PROGRAM",
        "--service SERVICE", "--protocol PROTOCOL", "--local-ports LOCAL_PORTS",
        "--remote-ports REMOTE_PORTS", "--remote-addresses REMOTE_ADDRESSES",
        "--description DESCRIPTION", "--disabled", "--for DURATION", "--until-restart"}) {
    const std::size_t next = add.exit.out.find(opt, at);
    ASSERT_NE(next, std::string::npos) << opt << add.exit.out;
    at = next;
  }
  auto set = parse_rules({"set", "--help"});
  EXPECT_NE(set.exit.out.find("Expected revision (optimistic locking)"), std::string::npos);
  // `--description` is the last of the shared rule fields, so this puts the revision after all of
  // them. A missing `--description` would give npos, the largest position, and fail.
  EXPECT_LT(set.exit.out.find("--description"), set.exit.out.find("--revision"));
}

// The help of `list` names the words `--owner` and `--origin` admit, in the order a refusal
// lists them.
TEST(RulesArgs, ListHelpShowsTheAdmittedValues) {
  auto help = parse_rules({"list", "--help"});
  ASSERT_EQ(help.exit.code, 0);
  const std::string& h = help.exit.out;
  // The same two strings are checked against the help and the refusals, so both must name the
  // values in one order.
  const std::string owners = "possible values: all, kesp, foreign";
  const std::string origins =
      "possible values: manual, wildcard, notification, learning, filter_list, hash, profile";
  // Each option's help line ends with its values.
  const auto line_of = [&h](std::string_view start) {
    // Cuts from the option to the end of its line. An option that isn't found gives an empty
    // string, so the checks below fail instead of substr throwing.
    const std::size_t at = h.find(start);
    return at == std::string::npos ? std::string() : h.substr(at, h.find('\n', at) - at);
  };
  EXPECT_TRUE(line_of("--owner OWNER").ends_with("[" + owners + "]")) << h;
  // The description is part of the expected ending, so the values must follow it directly and
  // close the line.
  EXPECT_TRUE(line_of("--origin ORIGIN").ends_with("Only rules of this origin [" + origins + "]"))
      << h;
  EXPECT_LT(h.find("--owner"), h.find("--origin"));

  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"list", "--owner", "mine"}, owners}, {{"list", "--origin", "x"}, origins}};
  for (const auto& [words, values] : refusals) {
    auto refused = parse_rules(words);
    EXPECT_EQ(refused.exit.code, 2);
    EXPECT_NE(refused.exit.err.find(values), std::string::npos) << refused.exit.err;
  }
}

}  // namespace
}  // namespace kesp::cli

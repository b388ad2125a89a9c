/*
 * Runs `kesp wildcards` lines through the whole command tree and checks three results: the record
 * of a good line, the exit code and standard error of a refused one, and the printed help. The
 * first two tests are tables of words and expected outcome, so a new case is mostly one more row.
 * The help test searches the text from one hit to the next, which pins the order of declaration as
 * well as the wording. The last test also reads the help of `rules add` and holds both commands to
 * one set of texts.
 */
#include "cli/args/wildcards_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/rules_args.hpp"
#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

namespace model = core::model;

using testing::joined;
using testing::Parsed;

Parsed<WildcardsCommand> parse_wildcards(const std::vector<std::string>& words) {
  return testing::parse_words<WildcardsCommand>(TopCommand::Wildcards, words);
}

// Leaves `disabled` false and the shared fields empty, which is the record of an `add` line with
// only its two required arguments. The cases then set just what they differ in.
WildcardAddArgs add_args(std::string name, std::string pattern) {
  WildcardAddArgs a;
  a.name = std::move(name);
  a.pattern = std::move(pattern);
  return a;
}

TEST(WildcardsArgs, GoodCommandLinesGiveTheirRecords) {
  using W = WildcardsCommand;
  WildcardAddArgs every = add_args("web", "C:\\src\\**\\*.exe");
  // Filled by position, so the values must follow the member order of WildcardFields. The ports,
  // addresses and description are of one type, so two of them swapped would still compile and only
  // show as a failed comparison.
  every.fields = {model::Direction::In,
                  model::Action::Block,
                  -100,
                  model::Protocol::tcp(),
                  "80,443",
                  "1-1024",
                  "10.0.0.0/8",
                  "d",
                  true};
  every.disabled = true;
  WildcardSetArgs set_only;
  set_only.id = "x";
  WildcardSetArgs set_more;
  set_more.id = "w1";
  set_more.pattern = "C:\\tools\\**";
  set_more.revision = 7;
  WildcardSetArgs set_max;
  set_max.id = "w1";
  set_max.name = "n";
  // The largest unsigned 64-bit value, 2^64 - 1. With the largest signed 32-bit priority below, it
  // shows that neither upper end is cut off on the way to the record.
  set_max.revision = 18446744073709551615u;
  set_max.fields.priority = 2147483647;
  set_max.fields.protocol = model::Protocol::from_ip_number(47);
  WildcardAddArgs icmp = add_args("i", "C:\\a\\*.exe");
  icmp.fields.protocol = model::Protocol::icmpv4();
  icmp.fields.direction = model::Direction::Out;
  // A pattern that begins with a hyphen would look like an option; its command line below puts
  // `--` before it to end the options.
  WildcardAddArgs hyphen_pattern = add_args("h", "-C:\\x");
  struct Case {
    std::vector<std::string> words;
    WildcardsCommand want;
  };
  // Some rows pin a conversion: `+25` reads as 25, `Inbound` and `BLOCK` are taken whatever their
  // case, and protocol `6` must equal `tcp()`. Others pin that text is left alone: the blanks
  // around ` Build Tools ` stay in the id.
  const std::vector<Case> cases = {
      {{"list"}, W{W::List{}}},
      {{"show", "build"}, W{W::Show{"build"}}},
      {{"show", " Build Tools "}, W{W::Show{" Build Tools "}}},
      {{"preview", "C:\\Users\\*\\**"}, W{W::Preview{"C:\\Users\\*\\**", std::nullopt}}},
      {{"preview", "C:\\Users\\*\\**", "--limit", "10000"},
       W{W::Preview{"C:\\Users\\*\\**", 10000}}},
      {{"preview", "--limit", "+25", "p"}, W{W::Preview{"p", 25}}},
      {{"add", "--name", "build", "C:\\src\\**\\bin\\*.exe"},
       W{add_args("build", "C:\\src\\**\\bin\\*.exe")}},
      {{"add",
        "C:\\src\\**\\*.exe",
        "--name",
        "web",
        "--direction",
        "Inbound",
        "--action",
        "BLOCK",
        "--priority=-100",
        "--protocol",
        "6",
        "--local-ports",
        "80,443",
        "--remote-ports",
        "1-1024",
        "--remote-addresses",
        "10.0.0.0/8",
        "--description",
        "d",
        "--confirm-broad",
        "--disabled"},
       W{every}},
      {{"add", "--name", "i", "--protocol", "ICMP", "--direction", "OUT", "C:\\a\\*.exe"}, W{icmp}},
      {{"add", "--name", "h", "--", "-C:\\x"}, W{hyphen_pattern}},
      {{"set", "x"}, W{set_only}},
      {{"set", "w1", "--pattern", "C:\\tools\\**", "--revision", "7"}, W{set_more}},
      {{"set", "w1", "--name", "n", "--revision", "18446744073709551615", "--priority",
        "2147483647", "--protocol", "47"},
       W{set_max}},
      {{"enable", "build"}, W{W::Enable{"build"}}},
      {{"disable", "w1"}, W{W::Disable{"w1"}}},
      {{"rm", "build"}, W{W::Rm{"build"}}},
  };
  for (const auto& c : cases) {
    auto p = parse_wildcards(c.words);
    // ASSERT rather than EXPECT, because the next line dereferences the record. The first line
    // that does not parse therefore ends the test.
    ASSERT_TRUE(p.record) << joined(c.words) << p.exit.err;
    EXPECT_EQ(*p.record, c.want) << joined(c.words);
  }
  // outbound reads as out as well.
  auto out = parse_wildcards({"set", "x", "--direction", "outbound"});
  ASSERT_TRUE(out.record);
  EXPECT_EQ(std::get<WildcardSetArgs>(out.record->value).fields.direction, model::Direction::Out);
}

TEST(WildcardsArgs, RefusedCommandLinesExitTwoWithTheReason) {
  struct Case {
    std::vector<std::string> words;
    std::string message;  // part of standard error
  };
  // Appends the extra words to a complete `add` line: name and pattern are already there, so the
  // refusal must come from the extra words.
  auto add = [](std::vector<std::string> extra) {
    std::vector<std::string> w = {"add", "--name", "x", "C:\\a\\*.exe"};
    w.insert(w.end(), extra.begin(), extra.end());
    return w;
  };
  // Several numbers sit one step outside their range: 18446744073709551616 is 2^64, 2147483648 is
  // one above the signed 32-bit maximum and -2147483649 one below the minimum. `BOTH` is reported
  // as `both`, so the message shows the word in lower case and not as typed.
  const std::vector<Case> cases = {
      {{}, "Usage: kesp wildcards"},  // alone: its help, as an error
      {{"nope"}, "nope"},
      {{"list", "x"}, "x"},
      {{"show"}, "<ID>"},
      {{"show", "a", "b"}, "b"},
      {{"enable"}, "<ID>"},
      {{"disable"}, "<ID>"},
      {{"rm"}, "<ID>"},
      {{"rm", "a", "b"}, "b"},
      // The range the help of --limit names.
      {{"preview", "C:\\a\\**", "--limit", "0"}, "expected a whole number from 1 to 10000"},
      {{"preview", "C:\\a\\**", "--limit", "10001"}, "expected a whole number from 1 to 10000"},
      {{"set"}, "<ID>"},
      {{"set", "x", "C:\\tools\\**"}, "not expected"},  // the pattern only with --pattern
      {{"set", "x", "--disabled"}, "--disabled"},
      {{"set", "x", "--revision=-1"}, "--revision"},
      {{"set", "x", "--revision", "18446744073709551616"}, "--revision"},
      {{"set", "x", "--revision", "7", "--revision", "8"}, "cannot be used multiple times"},
      {{"preview"}, "<PATTERN>"},
      {{"preview", "p", "--limit", "-1"}, "--limit"},
      {{"preview", "p", "--limit", "5x"}, "--limit"},
      {{"preview", "p", "--limit", ""}, "--limit"},
      {{"preview", "p", "--limit", "18446744073709551616"}, "--limit"},
      {{"add", "C:\\src\\**\\*.exe"}, "--name"},
      {{"add", "--name", "x"}, "<PATTERN>"},
      {{"add", "--name", "x", "p", "q"}, "q"},
      {add({"--revision", "3"}), "--revision"},
      {add({"--direction", "both"}), "invalid direction 'both' (expected in|out)"},
      {add({"--direction", "BOTH"}), "invalid direction 'both' (expected in|out)"},
      {add({"--action", "deny"}), "invalid action 'deny' (expected allow|block)"},
      {add({"--protocol", "256"}), "invalid protocol '256' (any|tcp|udp|icmpv4|icmpv6|0-255)"},
      {add({"--priority", "2147483648"}), "--priority"},
      {add({"--priority=-2147483649"}), "--priority"},
      {add({"--priority", "1.5"}), "--priority"},
      {add({"--confirm-broad", "--confirm-broad"}), "cannot be used multiple times"},
      {add({"--disabled", "--disabled"}), "cannot be used multiple times"},
      {add({"--name", "y"}), "cannot be used multiple times"},
      {add({"--program", "C:\\a.exe"}), "--program"},  // a rule option, not a wildcard one
  };
  for (const auto& c : cases) {
    auto p = parse_wildcards(c.words);
    ASSERT_FALSE(p.record) << joined(c.words);
    EXPECT_EQ(p.exit.code, 2) << joined(c.words);
    // A refusal must leave standard output empty, even for a bare `wildcards`, whose help then
    // goes to standard error.
    EXPECT_EQ(p.exit.out, "") << joined(c.words);
    EXPECT_NE(p.exit.err.find(c.message), std::string::npos) << joined(c.words) << p.exit.err;
  }
}

TEST(WildcardsArgs, HelpListsSubcommandsAndOptionsInDeclarationOrder) {
  auto help = parse_wildcards({"--help"});
  ASSERT_FALSE(help.record);
  EXPECT_EQ(help.exit.code, 0);
  // Each search resumes at the previous hit, so a subcommand listed too early is not found and the
  // test fails.
  std::size_t at = 0;
  const std::vector<std::pair<std::string, std::string>> subcommands = {
      {"list", "List wildcard rules"},
      {"show", "Show one wildcard rule (id or name)"},
      {"preview", "Show which existing programs a pattern matches"},
      {"add", "Create a wildcard rule, e.g. `C:\\Users\\me\\code\\**\\target\\*\\*.exe`"},
      {"set", "Change a wildcard rule"},
      {"enable", "Enable a wildcard rule"},
      {"disable", "Disable a wildcard rule (removes its derived rules)"},
      {"rm", "Delete a wildcard rule and its derived rules"},
  };
  for (const auto& [name, about] : subcommands) {
    const std::size_t next = help.exit.out.find("  " + name + " ", at);
    ASSERT_NE(next, std::string::npos) << name << "\n" << help.exit.out;
    const std::size_t eol = help.exit.out.find('\n', next);
    // The description must be the last text of its line. For `list`, the 19 characters before the
    // line break are compared with `List wildcard rules`.
    EXPECT_EQ(help.exit.out.substr(eol - about.size(), about.size()), about) << name;
    at = next;
  }
  const std::vector<const char*> fields = {"--direction DIRECTION",
                                           "--action ACTION",
                                           "--priority PRIORITY",
                                           "--protocol PROTOCOL",
                                           "--local-ports LOCAL_PORTS",
                                           "--remote-ports REMOTE_PORTS",
                                           "--remote-addresses REMOTE_ADDRESSES",
                                           "--description DESCRIPTION",
                                           "--confirm-broad"};
  // An ASSERT in a lambda returns from the lambda alone: a missing option is reported, and the
  // test goes on with the next help text.
  auto in_order = [&](const std::string& h, const std::vector<const char*>& opts) {
    std::size_t pos = 0;
    for (const char* opt : opts) {
      const std::size_t next = h.find(opt, pos);
      ASSERT_NE(next, std::string::npos) << opt << "\n" << h;
      pos = next;
    }
  };
  auto add = parse_wildcards({"add", "--help"});
  EXPECT_EQ(add.exit.code, 0);
  // `add` has its own options around the shared ones. The pattern is positional, so it is looked
  // for separately and without regard to order.
  std::vector<const char*> add_opts = {"--name NAME"};
  add_opts.insert(add_opts.end(), fields.begin(), fields.end());
  add_opts.push_back("--disabled");
  in_order(add.exit.out, add_opts);
  EXPECT_NE(add.exit.out.find("PATTERN"), std::string::npos);
  EXPECT_NE(add.exit.out.find("Create the wildcard disabled"), std::string::npos);
  EXPECT_NE(add.exit.out.find("Confirm a broad pattern (base close to the drive root or a user "
                              "profile)"),
            std::string::npos);
  auto set = parse_wildcards({"set", "--help"});
  EXPECT_EQ(set.exit.code, 0);
  std::vector<const char*> set_opts = {"--name NAME", "--pattern PATTERN"};
  set_opts.insert(set_opts.end(), fields.begin(), fields.end());
  set_opts.push_back("--revision REVISION");
  in_order(set.exit.out, set_opts);
  EXPECT_NE(set.exit.out.find("Expected revision (optimistic locking)"), std::string::npos);
  auto preview = parse_wildcards({"preview", "--help"});
  EXPECT_NE(preview.exit.out.find("--limit LIMIT"), std::string::npos) << preview.exit.out;
}

// The help text of the option line that starts with `option`, without a REQUIRED marker; none
// when the help has no such line.
std::optional<std::string> option_help(const std::string& help, const std::string& option) {
  // The needle starts with a line break and two blanks, three characters, so the option begins at
  // `at + 3` and the character after it is at `at + 3 + option.size()`. Unless that is a blank or
  // a line break, the hit is only the front of a longer name, as `--disabled` would be in
  // `--disabled-x`, and the search goes on.
  auto at = help.find("\n  " + option);
  while (at != std::string::npos && help[at + 3 + option.size()] != ' ' &&
         help[at + 3 + option.size()] != '\n')
    at = help.find("\n  " + option, at + 1);
  if (at == std::string::npos) return std::nullopt;
  const auto eol = help.find('\n', at + 1);
  // On the last line without a line break `eol` is npos, and `substr` cuts the huge length down to
  // what is left.
  std::string line = help.substr(at + 3, eol - at - 3);
  // Drops the option and the blanks behind it. With nothing behind it the search gives npos and
  // `erase` empties the line, which the wrapped case below relies on.
  line.erase(0, line.find_first_not_of(' ', option.size()));
  // 8 is the length of `REQUIRED`. A line that holds only the marker becomes empty too, so its
  // text is taken from the next line.
  if (line.starts_with("REQUIRED")) line.erase(0, line.find_first_not_of(' ', 8));
  // A long option name puts its text on the next line.
  if (line.empty() && eol != std::string::npos) {
    const auto next = help.find('\n', eol + 1);
    line = help.substr(eol + 1, next - eol - 1);
    line.erase(0, line.find_first_not_of(' '));
  }
  return line;
}

// wildcards add takes the options of rules add under the same names: the same help texts and
// value sets, so that a user who knows one knows the other.
TEST(WildcardsArgs, SharedOptionsHaveTheHelpOfRulesAdd) {
  const std::string wildcards = parse_wildcards({"add", "--help"}).exit.out;
  const std::string rules =
      testing::parse_words<RulesCommand>(TopCommand::Rules, {"add", "--help"}).exit.out;
  struct Case {
    std::string option;
    std::string help;
  };
  const std::vector<Case> cases = {
      {"--direction DIRECTION", "in or out (inbound, outbound)"},
      {"--action ACTION", "allow or block"},
      {"--protocol PROTOCOL", "any, tcp, udp, icmpv4, icmpv6 or a protocol number 0-255"},
      {"--local-ports LOCAL_PORTS",
       "Local ports, e.g. 443 or 80,443,8000-8080 (needs --protocol tcp or udp)"},
      {"--remote-ports REMOTE_PORTS",
       "Remote ports, e.g. 443 or 80,443,8000-8080 (needs --protocol tcp or udp)"},
      {"--remote-addresses REMOTE_ADDRESSES",
       "Remote addresses, blocks or ranges, e.g. 192.0.2.1,10.0.0.0/8"},
      {"--description DESCRIPTION", "Free text, at most 500 characters, without '|'"},
  };
  for (const auto& c : cases) {
    // Both helps are compared with the same literal and not with each other, so a change of
    // wording made in both at once fails as well.
    EXPECT_EQ(option_help(wildcards, c.option), c.help) << c.option << "\n" << wildcards;
    EXPECT_EQ(option_help(rules, c.option), c.help) << c.option << "\n" << rules;
  }
  // Every option of wildcards add says what it is for.
  for (const char* option : {"--priority PRIORITY", "--confirm-broad", "--disabled"}) {
    const auto text = option_help(wildcards, option);
    // An option without a line in the help gives nullopt, so the test must stop before `text` is
    // dereferenced.
    ASSERT_TRUE(text) << option << "\n" << wildcards;
    EXPECT_FALSE(text->empty()) << option;
  }
}

}  // namespace
}  // namespace kesp::cli

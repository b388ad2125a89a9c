/*
 * Checks how the dev command is read, from typed words to the finished DevCommand. Two tables
 * cover accepted and refused command lines, each worked through by one loop that prints the
 * failing words, and a further test searches the help texts. The last test goes around the parser
 * and gives hand-built matches to DevCommand::from_matches, which brings out the errors of the
 * reader itself.
 */
#include "cli/args/dev_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

using core::model::Protocol;
using testing::joined;

// Fixes the subcommand to dev, so a row starts with the name of the form, or with an option placed
// before it.
testing::Parsed<DevCommand> parse_dev(const std::vector<std::string>& words) {
  return testing::parse_words<DevCommand>(TopCommand::Dev, words);
}

// The forms inject, foreign-rule and traffic appear first with just their required words, which
// pins the defaults, and then with options set.
TEST(DevArgs, EachFormWithItsDefaults) {
  struct Case {
    std::vector<std::string> words;
    DevCommand want;
  };
  // 65535, 4294967295 and 18446744073709551615 are the largest values of 16, 32 and 64 bits and
  // must come through whole. Protocol "6" equals Protocol::tcp() and "UDP" equals Protocol::udp(),
  // so number, name and upper case lead to the same values. A count of 0 and a period of
  // "nonsense" are accepted, and "+2" reads as 2. The options --json and --reason may stand before
  // or after the form's words and don't show in the record.
  const std::vector<Case> cases = {
      {{"inject", "C:\\x.exe", "203.0.113.5", "443"},
       DevCommand{DevCommand::Inject{"C:\\x.exe", "203.0.113.5", 443, Protocol::tcp(), std::nullopt,
                                     std::nullopt, 1}}},
      {{"inject", "p", "a", "65535", "--protocol", "UDP", "--pid", "4294967295", "--ago", "3h",
        "--count", "0"},
       DevCommand{DevCommand::Inject{"p", "a", 65535, Protocol::udp(), 4294967295u, "3h", 0}}},
      {{"inject", "p", "a", "0", "--protocol", "6"},
       DevCommand{DevCommand::Inject{"p", "a", 0, Protocol::tcp(), std::nullopt, std::nullopt, 1}}},
      {{"inject", "p", "a", "1", "--protocol", "47", "--ago", "nonsense"},
       DevCommand{DevCommand::Inject{"p", "a", 1, Protocol::from_ip_number(47), std::nullopt,
                                     "nonsense", 1}}},
      // The file is the handler's to read.
      {{"list-content", "mine", "/no/such file.txt"},
       DevCommand{DevCommand::ListContent{"mine", std::filesystem::path("/no/such file.txt")}}},
      {{"foreign-rule", "Other Agent"},
       DevCommand{DevCommand::ForeignRule{"Other Agent", std::nullopt, "", "", false, false, false,
                                          false}}},
      {{"foreign-rule", "r", "--program", "C:\\o.exe", "--group", "G", "--ports", "8080",
        "--outbound", "--block", "--disabled"},
       DevCommand{DevCommand::ForeignRule{"r", "C:\\o.exe", "G", "8080", true, true, true, false}}},
      {{"foreign-rule", "r", "--remove"},
       DevCommand{DevCommand::ForeignRule{"r", std::nullopt, "", "", false, false, false, true}}},
      {{"traffic", "C:\\web.exe", "203.0.113.7", "443"},
       DevCommand{DevCommand::Traffic{"C:\\web.exe", "203.0.113.7", 443, 0, 0, false, false,
                                      std::nullopt}}},
      {{"traffic", "p", "a", "53", "--udp", "--inbound", "--sent", "18446744073709551615",
        "--received", "+2"},
       DevCommand{
           DevCommand::Traffic{"p", "a", 53, 18446744073709551615u, 2, true, true, std::nullopt}}},
      {{"--json", "traffic", "p", "a", "1", "--host", "example.org", "--reason", "r"},
       DevCommand{DevCommand::Traffic{"p", "a", 1, 0, 0, false, false, "example.org"}}},
  };
  for (const auto& c : cases) {
    auto p = parse_dev(c.words);
    // Ends the test when there is no record, as the comparison below dereferences it.
    ASSERT_TRUE(p.record) << joined(c.words) << p.exit.err;
    EXPECT_EQ(*p.record, c.want) << joined(c.words);
  }
}

TEST(DevArgs, RefusedCommandLinesExitTwo) {
  struct Case {
    std::vector<std::string> words;
    std::string message;  // part of standard error
  };
  // The numbers are one past each field's largest value: 65536, 4294967296 and
  // 18446744073709551616. Leaving out words names the first positional not filled, so "inject p"
  // complains about <REMOTE_ADDRESS>. The switch --udp belongs to traffic and --count to inject;
  // each is refused in the other form. The --remove rows put the conflicting option on either
  // side, since the order must not matter.
  const std::vector<Case> cases = {
      {{"inject", "p", "a"}, "<REMOTE_PORT>"},
      {{"inject", "p"}, "<REMOTE_ADDRESS>"},
      {{"inject"}, "<PROGRAM>"},
      {{"inject", "p", "a", "65536"}, "invalid value '65536' for '<REMOTE_PORT>'"},
      {{"inject", "p", "a", "-1"}, "-1"},
      {{"inject", "p", "a", "1", "--protocol", "300"},
       "invalid protocol '300' (any|tcp|udp|icmpv4|icmpv6|0-255)"},
      {{"inject", "p", "a", "1", "--pid", "4294967296"}, "invalid value '4294967296'"},
      {{"inject", "p", "a", "1", "--count", "x"}, "invalid value 'x' for '--count <COUNT>'"},
      {{"inject", "p", "a", "1", "--count", "1", "--count", "2"}, "cannot be used multiple times"},
      {{"inject", "p", "a", "1", "extra"}, "extra"},
      {{"inject", "p", "a", "1", "--udp"}, "--udp"},
      {{"list-content", "mine"}, "<FILE>"},
      {{"foreign-rule"}, "<NAME>"},
      // --remove excludes every option of an added rule, even an empty group.
      {{"foreign-rule", "r", "--remove", "--group", ""}, "cannot be used with '--group <GROUP>'"},
      {{"foreign-rule", "r", "--ports", "1", "--remove"}, "cannot be used with '--ports <PORTS>'"},
      {{"foreign-rule", "r", "--remove", "--program", "p"}, "--program <PROGRAM>"},
      {{"foreign-rule", "r", "--outbound", "--remove"}, "'--outbound'"},
      {{"foreign-rule", "r", "--remove", "--block"}, "'--block'"},
      {{"foreign-rule", "r", "--remove", "--disabled"}, "'--disabled'"},
      {{"foreign-rule", "r", "--block", "--block"}, "cannot be used multiple times"},
      {{"traffic", "p", "a", "1", "--sent", "18446744073709551616"}, "invalid value"},
      {{"traffic", "p", "a", "1", "--received", "-1"}, "--received"},
      {{"traffic", "p", "a", "1", "--host"}, "--host"},
      {{"traffic", "p", "a", "1", "--count", "1"}, "--count"},
      {{"replay"}, "replay"},
      {{"x", "inject"}, "x"},
  };
  for (const auto& c : cases) {
    auto p = parse_dev(c.words);
    // A record here means that the line was accepted, and the exit code and message would then
    // tell nothing about a refusal.
    ASSERT_FALSE(p.record) << joined(c.words);
    EXPECT_EQ(p.exit.code, 2) << joined(c.words);
    // Looks for an excerpt, so the text around it may change without breaking the row.
    EXPECT_NE(p.exit.err.find(c.message), std::string::npos) << joined(c.words) << p.exit.err;
  }
}

TEST(DevArgs, HelpOfDevListsTheFourForms) {
  // dev alone shows its help as a usage error, like the root given nothing.
  auto alone = parse_dev({});
  ASSERT_FALSE(alone.record);
  EXPECT_EQ(alone.exit.code, 2);
  // As a usage error the help goes to standard error, which is why the loop below searches err.
  // The help asked for with --help is searched in out and exits with 0.
  EXPECT_EQ(alone.exit.out, "");
  std::size_t at = 0;
  // Names and descriptions alternate in the order the forms are declared. Each search starts at
  // the previous match, so swapping two forms in add_subcommands makes a part unfindable.
  for (const char* part :
       {"inject", "Feed a blocked outbound connection to a development service", "list-content",
        "Apply local content to a list instead of downloading it", "foreign-rule",
        "Add (or with --remove delete) a rule of \"another program\" (rule guard tests)", "traffic",
        "Feed network traffic of a program to the network monitor"}) {
    const std::size_t found = alone.exit.err.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << alone.exit.err;
    at = found;
  }
  struct Help {
    std::string form;
    std::vector<std::string> parts;
  };
  // These parts are sought anywhere in the help of their form, so their order is not pinned,
  // unlike in the loop above.
  const std::vector<Help> helps = {
      {"inject",
       {"Time of the attempt in the past (e.g. 3h, 2d), for history and statistics",
        "Number of merged attempts"}},
      {"foreign-rule",
       {"Local ports (TCP); empty means any protocol and port", "Outbound instead of inbound",
        "Remove the rule(s) with this name instead"}},
      {"traffic",
       {"A connection this machine accepted (remote_port is then the local port)",
        "Also report a DNS answer naming the address"}},
  };
  for (const auto& h : helps) {
    auto p = parse_dev({h.form, "--help"});
    EXPECT_EQ(p.exit.code, 0) << h.form;
    for (const auto& part : h.parts) {
      EXPECT_NE(p.exit.out.find(part), std::string::npos) << h.form << ": " << part;
    }
  }
}

// The result's error() may be called only when the read failed, so each set of matches in this
// test has to stay incomplete or unknown to the reader.
TEST(DevArgs, ReaderErrors) {
  args::Matches none;
  EXPECT_EQ(DevCommand::from_matches(none).error().message,
            "a subcommand is required but one was not provided");
  args::Matches unknown;
  // The nested matches are empty but present, so the reader gets past its check for a subcommand
  // and fails on the name.
  unknown.set_subcommand("replay", args::Matches{});
  EXPECT_EQ(DevCommand::from_matches(unknown).error().message,
            "the subcommand 'replay' wasn't recognized");
  // The first missing field in declaration order is named.
  args::Matches inject;
  // Shared by two cases: it holds program and remote_address for inject, and gains remote_port and
  // sent for traffic further down.
  args::Matches fields;
  fields.set_values("program", {"p"});
  fields.set_values("remote_address", {"a"});
  inject.set_subcommand("inject", fields);
  EXPECT_EQ(DevCommand::from_matches(inject).error().message,
            "the following required argument was not provided: remote_port");
  // With the port and sent filled in, the next read is received. The switches udp and inbound are
  // missing as well but come later, so they are not the ones named.
  args::Matches traffic;
  fields.set_values("remote_port", {"1"});
  fields.set_values("sent", {"0"});
  traffic.set_subcommand("traffic", fields);
  EXPECT_EQ(DevCommand::from_matches(traffic).error().message,
            "the following required argument was not provided: received");
  // Empty texts count as present, so group and ports pass. The missing program is no error because
  // it is optional, which leaves outbound, the first switch read, to be named.
  args::Matches rule;
  args::Matches rule_fields;
  rule_fields.set_values("name", {"r"});
  rule_fields.set_values("group", {""});
  rule_fields.set_values("ports", {""});
  rule.set_subcommand("foreign-rule", rule_fields);
  EXPECT_EQ(DevCommand::from_matches(rule).error().message,
            "the following required argument was not provided: outbound");
}

}  // namespace
}  // namespace kesp::cli

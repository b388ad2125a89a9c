/*
 * Feeds command lines for `lists` through the parser and compares the outcome with hand-built
 * records, expected refusals and the help text. Good lines must give exactly the wanted ListsArgs,
 * while refused ones must exit with code 2, leave standard output empty and name the reason on
 * standard error. The records compare with their defaulted equality, so a field that a case does
 * not mention is still checked against its default.
 */
#include "cli/args/lists_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

using testing::joined;
using testing::Parsed;

Parsed<ListsArgs> parse_lists(const std::vector<std::string>& words) {
  return testing::parse_words<ListsArgs>(TopCommand::Lists, words);
}

// Gives the record of a plain `add --name NAME URL`: kind is "ip", the options are absent and
// disabled is false. A case then sets only the fields its own words change.
ListsCommand::Add add(std::string name, std::string url) {
  ListsCommand::Add a;
  a.name = std::move(name);
  a.url = std::move(url);
  return a;
}

// Gives the record of `configure ID` without options, with numbers and key absent and
// clear_auth_key false.
ListsCommand::Configure configure(std::string id) {
  ListsCommand::Configure c;
  c.id = std::move(id);
  return c;
}

TEST(ListsArgs, GoodCommandLinesGiveTheirRecords) {
  const std::string url = "https://example.org/drop.txt";
  ListsCommand::Add hash = add("mine", url);
  hash.kind = "hash";
  hash.keep_days = 30;
  hash.disabled = true;
  ListsCommand::Add every = add(" Mine ", url);
  every.interval = 720;
  // Zero is a value as given, not the same as an absent option; a reader that dropped it would
  // fail this case.
  every.keep_days = 0;
  every.auth_key = "k-1";
  ListsCommand::Add one = add("z", url);
  one.interval = 1;
  // Wanted for `--interval +720`: a leading plus sign is accepted and 720 is still inside the
  // range.
  ListsCommand::Add big = add("b", url);
  big.interval = 720;
  ListsCommand::Add from_stdin = add("s", url);
  // The dash is kept as typed. Parsing must not read standard input; that happens when the command
  // runs.
  from_stdin.auth_key = "-";
  ListsCommand::Configure clear = configure("mine");
  clear.clear_auth_key = true;
  ListsCommand::Configure numbers = configure("mine");
  numbers.interval = 12;
  numbers.keep_days = 7;
  // A cleared key may go together with new numbers; only `--auth-key` conflicts with it.
  numbers.clear_auth_key = true;
  ListsCommand::Configure key = configure("mine");
  key.auth_key = "-";
  key.interval = 1;
  struct Case {
    std::vector<std::string> words;
    ListsArgs want;
  };
  // Beyond one line for each subcommand, the cases pin down that options may stand before or after
  // the positional word, that blanks around ids, names and items are kept, and that `a,b` remains
  // one item. The check cases take a block and a file path alike, because the parser does not sort
  // out what kind of value it got.
  const std::vector<Case> cases = {
      {{}, ListsArgs{}},
      {{"enable", "spamhaus-drop-v4"},
       ListsArgs{ListsCommand{ListsCommand::Enable{"spamhaus-drop-v4"}}}},
      {{"disable", " x "}, ListsArgs{ListsCommand{ListsCommand::Disable{" x "}}}},
      {{"update"}, ListsArgs{ListsCommand{ListsCommand::Update{std::nullopt}}}},
      {{"update", "firehol-level1"},
       ListsArgs{ListsCommand{ListsCommand::Update{"firehol-level1"}}}},
      {{"add", "--name", "mine", url}, ListsArgs{ListsCommand{add("mine", url)}}},
      {{"add", url, "--name", "mine", "--kind", "hash", "--keep-days", "30", "--disabled"},
       ListsArgs{ListsCommand{hash}}},
      {{"add", "--name", " Mine ", "--interval", "720", "--keep-days", "0", "--auth-key", "k-1",
        url},
       ListsArgs{ListsCommand{every}}},
      {{"add", "--name", "z", "--interval", "1", url}, ListsArgs{ListsCommand{one}}},
      {{"add", "--name", "b", "--interval", "+720", url}, ListsArgs{ListsCommand{big}}},
      {{"add", "--name", "s", "--auth-key", "-", url}, ListsArgs{ListsCommand{from_stdin}}},
      {{"remove", "mine"}, ListsArgs{ListsCommand{ListsCommand::Remove{"mine"}}}},
      {{"configure", "mine"}, ListsArgs{ListsCommand{configure("mine")}}},
      {{"configure", "mine", "--clear-auth-key"}, ListsArgs{ListsCommand{clear}}},
      {{"configure", "--clear-auth-key", "mine", "--keep-days", "7", "--interval", "12"},
       ListsArgs{ListsCommand{numbers}}},
      {{"configure", "mine", "--auth-key", "-", "--interval", "1"}, ListsArgs{ListsCommand{key}}},
      {{"exceptions"}, ListsArgs{ListsCommand{ListsCommand::Exceptions{}}}},
      {{"except", "10.0.0.0/8", "192.168.1.5"},
       ListsArgs{ListsCommand{ListsCommand::Except{{"10.0.0.0/8", "192.168.1.5"}}}}},
      {{"except", "a,b"}, ListsArgs{ListsCommand{ListsCommand::Except{{"a,b"}}}}},
      {{"unexcept", " 10.0.0.1 ", "10.0.0.2"},
       ListsArgs{ListsCommand{ListsCommand::Unexcept{{" 10.0.0.1 ", "10.0.0.2"}}}}},
      {{"check", " 192.0.2.1 "}, ListsArgs{ListsCommand{ListsCommand::Check{" 192.0.2.1 "}}}},
      {{"check", "192.0.2.0/24"}, ListsArgs{ListsCommand{ListsCommand::Check{"192.0.2.0/24"}}}},
      {{"check", "./a.exe"}, ListsArgs{ListsCommand{ListsCommand::Check{"./a.exe"}}}},
  };
  for (const auto& c : cases) {
    auto p = parse_lists(c.words);
    // Stops before the dereference below when there is no record, and shows the parser's own
    // message.
    ASSERT_TRUE(p.record) << joined(c.words) << p.exit.err;
    EXPECT_EQ(*p.record, c.want) << joined(c.words);
  }
}

TEST(ListsArgs, RefusedCommandLinesExitTwoWithTheReason) {
  struct Case {
    std::vector<std::string> words;
    std::string message;  // part of standard error
  };
  const std::string url = "https://example.org/x";
  // A missing positional is reported by its placeholder, such as <ID>, and a missing option by its
  // name. 4294967296 is 2^32, one more than 32 bits hold, so it fails as a number before any range
  // matters, which is why `--keep-days` refuses it too although it has no range check. The key
  // conflict is tried in both orders, and once with the dash, which counts as a key like any other
  // text.
  const std::vector<Case> cases = {
      {{"nope"}, "nope"},
      {{"enable"}, "<ID>"},
      {{"disable"}, "<ID>"},
      {{"remove"}, "<ID>"},
      {{"configure"}, "<ID>"},
      {{"enable", "a", "b"}, "b"},
      {{"update", "a", "b"}, "b"},
      {{"add", url}, "--name"},
      {{"add", "--name", "x"}, "<URL>"},
      {{"add", "--name", "x", url, "--kind", "HASH"}, "--kind"},
      {{"add", "--name", "x", url, "--kind", "ips"}, "--kind"},
      {{"add", "--name", "x", url, "--interval=-1"}, "--interval"},
      {{"add", "--name", "x", url, "--interval", "4294967296"}, "--interval"},
      {{"add", "--name", "x", url, "--interval", "1.5"}, "--interval"},
      {{"add", "--name", "x", url, "--keep-days", "4294967296"}, "--keep-days"},
      {{"add", "--name", "x", url, "--keep-days", "ten"}, "--keep-days"},
      {{"add", "--name", "x", url, "--clear-auth-key"}, "--clear-auth-key"},
      {{"add", "--name", "x", "--name", "y", url}, "cannot be used multiple times"},
      {{"add", "--name", "x", url, "--disabled", "--disabled"}, "cannot be used multiple times"},
      {{"configure", "x", "--clear-auth-key", "--auth-key", "k"}, "cannot be used with"},
      {{"configure", "x", "--auth-key", "k", "--clear-auth-key"}, "cannot be used with"},
      {{"configure", "x", "--auth-key", "-", "--clear-auth-key"}, "cannot be used with"},
      {{"configure", "x", "--disabled"}, "--disabled"},
      {{"configure", "x", "--interval", "4294967296"}, "--interval"},
      // The documented range of the interval, refused outside it rather than clamped.
      {{"add", "--name", "x", url, "--interval", "0"},
       "invalid value '0' for '--interval <INTERVAL>': expected a whole number from 1 to 720"},
      {{"add", "--name", "x", url, "--interval", "721"}, "from 1 to 720"},
      {{"configure", "x", "--interval", "0"}, "from 1 to 720"},
      {{"configure", "x", "--interval", "721"}, "from 1 to 720"},
      {{"exceptions", "x"}, "x"},
      {{"except"}, "<ITEMS>"},
      {{"unexcept"}, "<ITEMS>"},
      {{"check"}, "<VALUE>"},
      {{"check", "a", "b"}, "b"},
  };
  for (const auto& c : cases) {
    auto p = parse_lists(c.words);
    ASSERT_FALSE(p.record) << joined(c.words);
    EXPECT_EQ(p.exit.code, 2) << joined(c.words);
    // The reason belongs on standard error alone, so that output piped elsewhere stays empty.
    EXPECT_EQ(p.exit.out, "") << joined(c.words);
    EXPECT_NE(p.exit.err.find(c.message), std::string::npos) << joined(c.words) << p.exit.err;
  }
}

TEST(ListsArgs, HelpListsSubcommandsAndOptionsInDeclarationOrder) {
  auto help = parse_lists({"--help"});
  ASSERT_FALSE(help.record);
  EXPECT_EQ(help.exit.code, 0);
  // Each search starts where the previous name was found, so a subcommand listed too early is not
  // found and the test fails.
  std::size_t at = 0;
  const std::vector<std::pair<std::string, std::string>> subcommands = {
      {"enable",
       "Enable a list: kesp downloads it and blocks its addresses (writes firewall rules)"},
      {"disable", "Disable a list and remove its rules"},
      {"update", "Download now (one list or all enabled lists)"},
      {"add", "Add an own source (HTTPS only)"},
      {"remove", "Remove an own source and its rules (built-in lists can only be disabled)"},
      {"configure", "Change interval, retention or key of a list"},
      {"exceptions", "Show the exception list and the protected ranges"},
      {"except", "Never block these addresses, blocks or ranges by lists"},
      {"unexcept", "Remove entries from the exception list"},
      {"check", "Which lists contain an address, a SHA-256 or the hash of a file"},
  };
  for (const auto& [name, about] : subcommands) {
    // The blanks around the name matter: the one after it keeps `except` from matching the longer
    // `exceptions`.
    const std::size_t next = help.exit.out.find("  " + name + " ", at);
    ASSERT_NE(next, std::string::npos) << name << "\n" << help.exit.out;
    // The description must be the last text on its line, so it is compared with the characters
    // just before the line break. This also fails if the help wraps the description or adds
    // anything after it.
    const std::size_t eol = help.exit.out.find('\n', next);
    EXPECT_EQ(help.exit.out.substr(eol - about.size(), about.size()), about) << name;
    at = next;
  }
  auto add = parse_lists({"add", "--help"});
  EXPECT_EQ(add.exit.code, 0);
  std::size_t pos = 0;
  // Found in this order, the parts prove the order of the options as well as their texts.
  // `KIND=ip` shows the default next to the placeholder, and an id such as keep_days appears as
  // `--keep-days` with the placeholder KEEP_DAYS.
  for (const char* part :
       {"--name NAME", "--kind KIND=ip", "[possible values: ip, hash]", "--interval INTERVAL",
        "Update interval in hours (1\u2013720, default 24)", "--keep-days KEEP_DAYS",
        "Hash lists: keep hashes this many days after they were last listed (accumulate)",
        "--auth-key AUTH_KEY", "Sent as `Auth-Key` header (abuse.ch)", "--disabled",
        "Add the list disabled"}) {
    const std::size_t next = add.exit.out.find(part, pos);
    ASSERT_NE(next, std::string::npos) << part << "\n" << add.exit.out;
    pos = next;
  }
  // Searched from the start of the text, since the place of the positional argument is not part of
  // the order checked above.
  EXPECT_NE(add.exit.out.find("URL"), std::string::npos);
}

}  // namespace
}  // namespace kesp::cli

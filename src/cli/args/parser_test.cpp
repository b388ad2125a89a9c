/*
 * Exercises the command line parser on two trees: the small one built by test_tree() and the
 * program's own from build_command(). parse() gives either matches, which the tests read through
 * the root and its subcommand, or an exit with a code, text for stdout or stderr and a bare
 * message. The Parser tests pin down refusals, number ranges, defaults and the wording of errors.
 * The KespTree tests check the real tree's order, help texts and required marks, and pass matches
 * on to read_cli() for the typed result.
 */
#include <gtest/gtest.h>

#include <limits>

#include "cli/args/tree.hpp"
#include "cli/cli.hpp"

namespace kesp::cli::args {
namespace {

// A small tree with one of each kind of declaration, beside the real root.
Command test_tree() {
  Command root("t", "test root");
  // everywhere() lets the option stand before or after a subcommand; its value is read from the
  // root matches either way, not from the subcommand's.
  root.arg(Arg::flag("json", "json").everywhere());
  root.arg(Arg::option("pipe", Kind::Text, "pipe").defaults_to("kesp").everywhere());
  root.subcommand_required = true;
  root.version = "1.0";
  Command leaf("leaf", "a leaf");
  leaf.arg(Arg::option("count", Kind::U64, "n"));
  leaf.arg(Arg::option("small", Kind::U32, "n"));
  leaf.arg(Arg::option("port", Kind::U16, "n"));
  leaf.arg(Arg::option("priority", Kind::I32, "n"));
  leaf.arg(Arg::option("level", Kind::Text, "l").one_of({"off", "read", "write"}));
  // The id stays expires while the user types --for, and conflicts() takes the other argument's
  // id, until_restart, not its typed form --until-restart.
  leaf.arg(Arg::option("expires", Kind::Text, "d")
               .with_long("for")
               .with_value_name("DURATION")
               .conflicts({"until_restart"}));
  leaf.arg(Arg::flag("until_restart", "u"));
  // Because of this rule, many cases below that test something else pass --all, so that a missing
  // --id cannot be the cause of their refusal.
  leaf.arg(Arg::option("id", Kind::Text, "i").required_unless_present("all"));
  leaf.arg(Arg::flag("all", "a"));
  Command lst("list", "positional list");
  lst.arg(Arg::positional_arg("items", Kind::Text, "items").list().required_arg());
  Command group("group", "needs a subcommand");
  group.subcommand_required = true;
  group.sub(Command("inner", "inner"));
  root.sub(std::move(leaf)).sub(std::move(lst)).sub(std::move(group));
  return root;
}

TEST(Parser, ExitCodesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool to_stdout;
  };
  const std::vector<Case> cases = {
      {{}, 2, false},  // root alone: help as an error
      {{"--help"}, 0, true},
      {{"--version"}, 0, true},
      {{"leaf", "--version"}, 2, false},  // version only at the root
      {{"--json"}, 2, false},             // options but no command
      {{"group"}, 2, false},              // needs a subcommand: help on stderr
      {{"group", "--json"}, 2, false},
      {{"leaf", "--bogus"}, 2, false},
      {{"leff"}, 2, false},
      {{"leaf", "extra"}, 2, false},
      {{"leaf", "--all", "--all"}, 2, false},  // a flag twice
      // A switch takes no value: "=false" must not read as given.
      {{"leaf", "--all=false"}, 2, false},
      {{"--json=no", "leaf", "--all"}, 2, false},
      {{"leaf", "--all", "--count", "1", "--count", "2"}, 2, false},
      {{"leaf", "leaf"}, 2, false},  // one subcommand per level
      {{"leaf", "--all", "--level", "READ"}, 2, false},
      {{"leaf", "--for", "5m", "--until-restart", "--all"}, 2, false},
      {{"leaf"}, 2, false},  // --id required unless --all
      {{"list"}, 2, false},
      {{"help"}, 0, true},
      {{"help", "group", "inner"}, 0, true},
      {{"help", "nope"}, 2, false},
      {{"group", "help", "inner"}, 0, true},
      {{"group", "inner", "--help"}, 0, true},
  };
  const Command root = test_tree();
  for (const auto& c : cases) {
    ParseResult r = parse(root, c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // Help and version also come back as an exit without matches, so this holds for the whole
    // table. The assertion is fatal: the first line that does parse ends the test.
    ASSERT_FALSE(r.matches) << joined;
    EXPECT_EQ(r.exit.code, c.code) << joined;
    // out and err are compared with opposite values, so exactly one of them must carry text: for
    // --help that is out, for --bogus it is err.
    EXPECT_EQ(!r.exit.out.empty(), c.to_stdout) << joined << r.exit.err;
    EXPECT_EQ(!r.exit.err.empty(), !c.to_stdout) << joined;
  }
}

// Both refusals exit with 2. The bare group gets its help, recognised by "needs a subcommand", the
// about text from test_tree(); with an option typed, the parser's own complaint, "a subcommand is
// required", appears instead.
TEST(Parser, GroupAloneShowsItsHelpButWithOptionsReportsTheMissingCommand) {
  const Command root = test_tree();
  auto alone = parse(root, {"group"});
  EXPECT_NE(alone.exit.err.find("needs a subcommand"), std::string::npos) << alone.exit.err;
  auto with_opt = parse(root, {"group", "--json"});
  EXPECT_NE(with_opt.exit.err.find("a subcommand is required"), std::string::npos);
  auto help = parse(root, {"group", "help", "inner"});
  EXPECT_NE(help.exit.out.find("inner"), std::string::npos);
}

// The values sit on both sides of each type's limit: U64 takes 18446744073709551615 (2^64 - 1) and
// refuses the next number, U32 ends at 4294967295, and I32 reaches down to -2147483648 while
// 2147483648 is one too many. One leading plus is taken, but a second sign, hex, an exponent or a
// space before the digits is refused.
TEST(Parser, StrictNumbers) {
  struct Case {
    std::string option;
    std::string value;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"--count", "18446744073709551615", true},
      {"--count", "18446744073709551616", false},
      {"--count", "+7", true},
      {"--count", "-1", false},
      {"--count", "0x10", false},
      {"--count", "1e3", false},
      {"--count", " 1", false},
      {"--count", "", false},
      {"--count", "++1", false},
      {"--small", "4294967295", true},
      {"--small", "4294967296", false},
      {"--port", "65536", false},
      {"--priority", "-2147483648", true},
      {"--priority", "2147483648", false},
      {"--priority", "+-1", false},
  };
  const Command root = test_tree();
  for (const auto& c : cases) {
    // The = form keeps a value such as -1 inside the option's own word, so the number reader is
    // tested and not whether -1 looks like another option. --all lifts the need for --id.
    auto r = parse(root, {"leaf", "--all", c.option + "=" + c.value});
    EXPECT_EQ(r.matches.has_value(), c.ok) << c.option << " " << c.value << r.exit.err;
  }
  auto r = parse(root, {"leaf", "--all", "--count", "010"});
  ASSERT_TRUE(r.matches);
  EXPECT_EQ(r.matches->subcommand()->u64("count"), 10u);  // decimal, never octal
  auto neg = parse(root, {"leaf", "--all", "--priority=-5"});
  ASSERT_TRUE(neg.matches);
  EXPECT_EQ(neg.matches->subcommand()->i64("priority"), -5);
}

TEST(Parser, ReadsValuesDefaultsGlobalsAndLists) {
  const Command root = test_tree();
  auto a = parse(root, {"leaf", "--json", "--id", "x", "--level", "read", "--pipe", "p"});
  ASSERT_TRUE(a.matches) << a.exit.err;
  EXPECT_TRUE(a.matches->flag("json"));
  EXPECT_EQ(a.matches->value("pipe"), "p");
  ASSERT_NE(a.matches->subcommand_name(), nullptr);
  EXPECT_EQ(*a.matches->subcommand_name(), "leaf");
  const Matches& leaf = *a.matches->subcommand();
  EXPECT_EQ(leaf.value("level"), "read");
  EXPECT_FALSE(leaf.flag("all"));
  EXPECT_FALSE(leaf.value("count"));

  auto b = parse(root, {"--json", "leaf", "--all"});
  ASSERT_TRUE(b.matches);
  EXPECT_TRUE(b.matches->flag("json"));
  EXPECT_EQ(b.matches->value("pipe"), "kesp");  // the default
  // --all lets the line parse without --id, so the matches are valid and the error comes from
  // required() when the id is read. A reader has to handle that result even after a successful
  // parse.
  EXPECT_EQ(b.matches->subcommand()->required("id").error().message,
            "the following required argument was not provided: id");

  auto l = parse(root, {"list", "a", "b", "c"});
  ASSERT_TRUE(l.matches) << l.exit.err;
  EXPECT_EQ(l.matches->subcommand()->values("items"), (std::vector<std::string>{"a", "b", "c"}));
}

// A refusal names the words as they were typed.
TEST(Parser, RefusalsNameWhatWasTypedInItsOrder) {
  // The first case lacks both --id and --all as well, yet the unexpected words win over the
  // missing argument. Words after an unknown option are listed with it, and a single leftover word
  // puts the sentence in the singular.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"leaf", "--bogus", "x", "y"}, "The following arguments were not expected: --bogus x y"},
      {{"leaf", "--all", "a", "b", "c"}, "The following arguments were not expected: a b c"},
      {{"--json", "leaf", "--all", "--what"}, "The following argument was not expected: --what"},
      {{"rules", "list", "--bogus", "x", "y"},
       "The following arguments were not expected: --bogus x y"},
  };
  const Command tree = test_tree();
  const Command kesp = build_command();
  for (const auto& [words, message] : cases) {
    // Only the last case starts with rules, a command that test_tree() does not have, so it goes
    // to the real tree.
    ParseResult r = parse(words[0] == "rules" ? kesp : tree, words);
    ASSERT_FALSE(r.matches) << message;
    EXPECT_EQ(r.exit.code, 2) << message;
    EXPECT_EQ(r.exit.message, message);
  }
}

TEST(Parser, RefusesInvalidUtf8AndEscapesWhatItEchoes) {
  const Command root = test_tree();
  // The byte 0xFF occurs in no valid UTF-8 text, so this id has to be refused although --id takes
  // free text.
  auto bad = parse(root, {"leaf", "--id", "a\xff"});
  EXPECT_EQ(bad.exit.code, 2);
  EXPECT_NE(bad.exit.err.find("UTF-8"), std::string::npos);
  // ESC [2J clears the screen of a terminal that obeys it. The word is unknown and a refusal can
  // repeat it, so the raw ESC byte must not come through in err.
  auto esc = parse(root, {"\x1b[2J"});
  EXPECT_EQ(esc.exit.code, 2);
  EXPECT_EQ(esc.exit.err.find('\x1b'), std::string::npos) << esc.exit.err;
}

TEST(KespTree, TopLevelCommandsInOrderWithDevHidden) {
  const Command root = build_command();
  // The size is asserted first because the loop indexes subcommands up to kTopCommandCount. The
  // cast ties each position to the enum value with the same number, so the tree and TopCommand
  // have to keep the same order.
  ASSERT_EQ(root.subcommands.size(), kTopCommandCount);
  for (std::size_t i = 0; i < kTopCommandCount; ++i) {
    EXPECT_EQ(root.subcommands[i].name, top_command_name(static_cast<TopCommand>(i)));
    EXPECT_FALSE(root.subcommands[i].about.empty());
  }
  auto help = parse(root, {"--help"});
  EXPECT_EQ(help.exit.code, 0);
  EXPECT_EQ(help.exit.out.find(" dev "), std::string::npos);
  EXPECT_EQ(help.exit.out.find("--result-pipe"), std::string::npos);
  // find() gives npos, the largest value, for text that is not there, so a missing status or
  // service line on the left side fails the comparison as well.
  EXPECT_LT(help.exit.out.find("  status"), help.exit.out.find("  service"));
  EXPECT_LT(help.exit.out.find("  service"), help.exit.out.find("  help"));
  EXPECT_EQ(help.exit.out.find('\x1b'), std::string::npos);
  auto dev_help = parse(root, {"dev", "--help"});
  EXPECT_EQ(dev_help.exit.code, 0);
  EXPECT_NE(dev_help.exit.out.find("Development helpers"), std::string::npos);
  // Every subcommand's help lists the global options, but never the hidden one.
  const std::string& sub = dev_help.exit.out;
  EXPECT_NE(sub.find("Global options:"), std::string::npos);
  EXPECT_NE(sub.find("--pipe PIPE [kesp]"), std::string::npos);
  EXPECT_NE(sub.find("--reason REASON"), std::string::npos);
  EXPECT_EQ(sub.find("--result-pipe"), std::string::npos);
  EXPECT_EQ(help.exit.out.find("Global options:"), std::string::npos);
  auto version = parse(root, {"--version"});
  EXPECT_EQ(version.exit.out, "kesp 0.2.0\n");
}

// The parser checks presence itself, so the help must say what is required: the usage line names
// required options and positionals without brackets, the option list marks them.
// Every argument of every command, the hidden ones included, says in its help what it is for.
TEST(KespTree, EveryArgumentHasAHelpText) {
  std::vector<std::string> bare;
  // A lambda cannot name itself, so it receives itself as self. The void return type is spelled
  // out because the recursive call needs it before a deduced one would be known. path grows by one
  // name per level: kesp, kesp rules, kesp rules add.
  auto walk = [&bare](const Command& c, const std::string& path, auto&& self) -> void {
    for (const Arg& a : c.args) {
      if (a.help.empty()) bare.push_back(path + " " + (a.positional ? a.id : a.flag_name()));
    }
    for (const Command& sub : c.subcommands) self(sub, path + " " + sub.name, self);
  };
  walk(build_command(), "kesp", walk);
  std::string listed;
  for (const auto& b : bare) listed += b + "\n";
  EXPECT_TRUE(bare.empty()) << listed;
}

TEST(KespTree, RequiredArgumentsAreShownAsRequired) {
  const Command root = build_command();
  struct Case {
    std::vector<std::string> words;
    std::string usage;
    std::vector<std::string> marked;  // option lines that end in REQUIRED
  };
  const std::vector<Case> cases = {
      {{"lists", "add"}, "Usage: kesp lists add [OPTIONS] --name NAME url\n", {"--name NAME"}},
      {{"program"}, "Usage: kesp program [OPTIONS] path\n", {}},
      {{"rules", "add"},
       "Usage: kesp rules add [OPTIONS] --name NAME --direction DIRECTION --action ACTION\n",
       {"--name NAME", "--direction DIRECTION", "--action ACTION"}},
      {{"wildcards", "add"},
       "Usage: kesp wildcards add [OPTIONS] --name NAME pattern\n",
       {"--name NAME"}},
      {{"guard", "trust"}, "Usage: kesp guard trust [OPTIONS] group\n", {}},
      // Required only without --all: shown as optional.
      {{"guard", "accept"}, "Usage: kesp guard accept [OPTIONS] [ids...]\n", {}},
      {{"lists", "update"}, "Usage: kesp lists update [OPTIONS] [id]\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    words.emplace_back("--help");
    auto help = parse(root, words);
    ASSERT_EQ(help.exit.code, 0) << words[0];
    const std::string& out = help.exit.out;
    const auto usage = out.find("Usage: ");
    ASSERT_NE(usage, std::string::npos) << out;
    // The length runs from "Usage: " up to and including the newline, so the whole line must match
    // and a surplus argument fails the case. Without a newline the cut text could not equal usage,
    // which ends in one.
    EXPECT_EQ(out.substr(usage, out.find('\n', usage) + 1 - usage), c.usage) << out;
    for (const auto& option : c.marked) {
      const auto at = out.find("  " + option + " REQUIRED");
      EXPECT_NE(at, std::string::npos) << option << "\n" << out;
    }
  }
  // An optional option is never marked.
  auto add = parse(root, {"lists", "add", "--help"});
  EXPECT_EQ(add.exit.out.find("--kind KIND=ip REQUIRED"), std::string::npos) << add.exit.out;
}

TEST(KespTree, GlobalOptionsReadTheSameBeforeAndAfterTheCommand) {
  const Command root = build_command();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json", "--pipe", "foo", "status"}, {"status", "--pipe", "foo", "--json"}}) {
    auto r = parse(root, args);
    ASSERT_TRUE(r.matches) << r.exit.err;
    auto cli = read_cli(*r.matches);
    ASSERT_TRUE(cli);
    EXPECT_TRUE(cli->json);
    EXPECT_EQ(cli->pipe, "foo");
    EXPECT_FALSE(cli->reason);
    EXPECT_EQ(cli->command, TopCommand::Status);
  }
  // Hiding an option only keeps it out of the help: --result-pipe is still parsed and reaches the
  // result of read_cli().
  auto hidden = parse(root, {"--result-pipe", "x", "--reason", "", "status"});
  ASSERT_TRUE(hidden.matches);
  auto cli = read_cli(*hidden.matches);
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->result_pipe, "x");
  EXPECT_EQ(cli->reason, "");
  for (const char* optional_word : {"profile", "lists", "guard", "monitor", "alerts"}) {
    EXPECT_TRUE(parse(root, {optional_word}).matches) << optional_word;
  }
  for (const char* required_word : {"rules", "wildcards", "mcp", "service", "dev"}) {
    EXPECT_EQ(parse(root, {required_word}).exit.code, 2) << required_word;
  }
}

// Where an id goes, the help says the short form is taken too; and no text says "an kesp".
TEST(KespTree, IdsNameTheirShortFormAndNoTextSaysAnKesp) {
  const Command root = build_command();
  const std::pair<std::vector<std::string>, std::string> ids[] = {
      {{"rules", "show"}, "the 8 hex digits in the bracket of its firewall name"},
      {{"rules", "set"}, "the 8 hex digits in the bracket of its firewall name"},
      {{"rules", "rm"}, "the 8 hex digits in the bracket of its firewall name"},
      {{"wildcards", "show"}, "Wildcard id (its UUID or first 8 hex digits) or name"},
      {{"wildcards", "rm"}, "Wildcard id (its UUID or first 8 hex digits) or name"},
      {{"alerts", "ack"}, "Alert id (its UUID or first 8 hex digits)"},
      {{"notifications", "allow"}, "Notification id (its UUID or first 8 hex digits)"},
      {{"notifications", "ignore"}, "Notification id (its UUID or first 8 hex digits)"},
  };
  for (const auto& [words, help] : ids) {
    std::vector<std::string> asked = words;
    asked.emplace_back("--help");
    auto r = parse(root, asked);
    EXPECT_EQ(r.exit.code, 0) << words[0];
    EXPECT_NE(r.exit.out.find(help), std::string::npos) << words[0] << " " << r.exit.out;
  }
  // Walks the tree with an explicit stack instead of recursion. The pointers stay valid because
  // root is const and outlives the loop; the visiting order does not matter, as each command is
  // checked by itself.
  std::vector<const Command*> open = {&root};
  while (!open.empty()) {
    const Command* c = open.back();
    open.pop_back();
    EXPECT_EQ(c->about.find("an kesp"), std::string::npos) << c->name << ": " << c->about;
    for (const Arg& a : c->args)
      EXPECT_EQ(a.help.find("an kesp"), std::string::npos) << c->name << " " << a.id;
    for (const Command& sub : c->subcommands) open.push_back(&sub);
  }
}

}  // namespace
}  // namespace kesp::cli::args

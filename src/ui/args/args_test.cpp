/*
 * Checks the page table and the command-line parser through their public functions. The page test
 * compares names, help texts and ordinals with a list written out by hand, so a changed or
 * reordered row shows up. The parser tests run whole argument vectors, program name included,
 * through parse_args and look at all that comes back: arguments on success, otherwise the exit
 * code and the output text. Exactly one of these results is expected each time, so the tests also
 * check that the other fields stay empty.
 */
#include "ui/args/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ui {
namespace {

TEST(Pages, TableOrderNamesAndHelpTexts) {
  // An assertion rather than an expectation, because the loop below indexes the ten expected rows
  // by the size of kPages.
  ASSERT_EQ(kPages.size(), 10u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"overview", ""},
      {"wildcards", ""},
      {"rules", ""},
      {"blocked", ""},
      {"network", "Network monitor"},
      {"lists", ""},
      {"alerts", ""},
      {"audit", ""},
      {"system", "Windows service and MCP access"},
      {"settings", "Per-user settings of the window"},
  };
  for (std::size_t i = 0; i < kPages.size(); ++i) {
    // The name table is indexed by the enumerator's value, so each page's place in kPages must
    // equal its ordinal.
    EXPECT_EQ(static_cast<std::size_t>(kPages[i]), i);
    EXPECT_EQ(possible_value(kPages[i]).name, want[i].first);
    EXPECT_EQ(possible_value(kPages[i]).help, want[i].second);
    EXPECT_EQ(page_named(want[i].first), kPages[i]);
  }
  // The exact lookup refuses a capital letter and the other accepts it, but both compare the whole
  // name: "rules page" is not taken for "rules".
  EXPECT_EQ(page_named("Rules"), std::nullopt);
  EXPECT_EQ(page_named_any_case("RuLeS"), Page::Rules);
  EXPECT_EQ(page_named_any_case("rules page"), std::nullopt);
}

TEST(ParseArgs, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> argv;
    std::string pipe;
    std::optional<Page> page;
    bool background;
  };
  // Both spellings of an option's value, separate and after an equals sign, must give the same
  // result, and an option left out must leave its default.
  const std::vector<Case> cases = {
      {{"kesp-ui"}, "kesp", std::nullopt, false},
      {{"kesp-ui", "--pipe", "kt"}, "kt", std::nullopt, false},
      {{"kesp-ui", "--pipe=other.1"}, "other.1", std::nullopt, false},
      {{"kesp-ui", "--page", "alerts"}, "kesp", Page::Alerts, false},
      {{"kesp-ui", "--page=settings", "--background"}, "kesp", Page::Settings, true},
      {{"kesp-ui", "--background"}, "kesp", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const ParseOutcome o = parse_args(c.argv);
    // Stops the test here when parsing failed, since the checks below dereference args; the error
    // text says why.
    ASSERT_TRUE(o.args) << o.err;
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.args->pipe, c.pipe);
    EXPECT_EQ(o.args->page, c.page);
    EXPECT_EQ(o.args->background, c.background);
  }
}

TEST(ParseArgs, UsageErrorsExitWith2) {
  struct Case {
    std::vector<std::string> argv;
    std::string err_part;
  };
  // Each case names only a part the error must contain, so CLI11's own wording may vary around it.
  // The cases for short bad pipe names pin the full line, as that text does not come from CLI11.
  const std::vector<Case> cases = {
      // The page name is exact, lower case included; the refusal lists the names.
      {{"kesp-ui", "--page", "Rules"}, "overview"},
      {{"kesp-ui", "--page", "nope"}, "settings"},
      {{"kesp-ui", "--bogus"}, "--bogus"},
      {{"kesp-ui", "extra"}, "extra"},
      {{"kesp-ui", "--page"}, "--page"},
      {{"kesp-ui", "--pipe", "a", "--pipe", "b"}, "--pipe"},
      // The shared pipe-name rule, as kesp and kesp-mcp apply it.
      {{"kesp-ui", "--pipe", ""}, "error: invalid pipe name ''\n"},
      {{"kesp-ui", "--pipe", "a/b"}, "error: invalid pipe name 'a/b'\n"},
      {{"kesp-ui", "--pipe", "a b"}, "error: invalid pipe name 'a b'\n"},
      {{"kesp-ui", "--pipe", std::string(201, 'p')}, "invalid pipe name"},
  };
  for (const auto& c : cases) {
    const ParseOutcome o = parse_args(c.argv);
    EXPECT_EQ(o.exit_code, 2) << c.argv.back();
    EXPECT_FALSE(o.args) << c.argv.back();
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.err_part), std::string::npos) << o.err;
  }
}

TEST(ParseArgs, HelpListsOptionsAndPages) {
  const ParseOutcome o = parse_args({"kesp-ui", "--help"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_FALSE(o.args);
  EXPECT_EQ(o.err, "");
  // The parts with several spaces inside also check the column alignment: "settings" has 8
  // characters against 9 for "wildcards", hence three spaces before its help text.
  for (const char* part :
       {"kesp desktop interface", "--pipe", "PIPE=kesp", "Pipe name of the kesp service", "--page",
        "PAGE", "Page to show first (default: overview)", "--background",
        "Start without a window: tray icon and notifications only (used at logon)", "--version",
        "network    Network monitor", "system     Windows service and MCP access",
        "settings   Per-user settings of the window"}) {
    EXPECT_NE(o.out.find(part), std::string::npos) << part << "\n" << o.out;
  }
  for (Page p : kPages) {
    EXPECT_NE(o.out.find("  " + std::string(page_name(p))), std::string::npos) << page_name(p);
  }
}

TEST(ParseArgs, Version) {
  const ParseOutcome o = parse_args({"kesp-ui", "--version"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_FALSE(o.args);
  // The version number is written out, so a new kServerVersion needs a change here too.
  EXPECT_EQ(o.out, "kesp-ui 0.2.0\n");
}

}  // namespace
}  // namespace kesp::ui

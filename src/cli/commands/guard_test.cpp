/*
 * Checks the guard command without a service, in three areas: how words become GuardArgs, how
 * review entries become table rows, and what the text report prints. The row and report tests feed
 * JSON literals straight to the formatting functions, while report output is caught by redirecting
 * the output streams for the length of one call. Many inputs are incomplete or mistyped on
 * purpose, to pin down the fallbacks.
 */
#include "cli/commands/guard.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/args/testing/parse_words.hpp"
#include "cli/output.hpp"
#include "core/json/reader.hpp"

namespace kesp::cli::commands::guard {
namespace {

namespace json = core::json;

using testing::Parsed;

// The words are those after `guard`; an empty list stands for the bare command.
Parsed<GuardArgs> parsed(const std::vector<std::string>& words) {
  return testing::parse_words<GuardArgs>(TopCommand::Guard, words);
}

// Parsing neither checks the form of an id nor trims a group: "a" is taken as an id here, and "
// Backup " keeps its spaces.
TEST(GuardArgs, ReadsEachFormAndRefusesWhatTheTreeForbids) {
  using C = GuardCommand;
  struct Case {
    std::vector<std::string> words;
    GuardArgs expected;
  };
  const std::vector<Case> cases = {
      {{}, GuardArgs{}},
      {{"on"}, GuardArgs{C{C::On{}}}},
      {{"off"}, GuardArgs{C{C::Off{}}}},
      {{"accept", "--all"}, GuardArgs{C{C::Accept{{}, true}}}},
      {{"accept", "review:1", "review:2"},
       GuardArgs{C{C::Accept{{"review:1", "review:2"}, false}}}},
      {{"disable", "a", "b", "c"}, GuardArgs{C{C::Disable{{"a", "b", "c"}}}}},
      {{"enable", "x"}, GuardArgs{C{C::Enable{{"x"}}}}},
      {{"untrust", "g"}, GuardArgs{C{C::Untrust{"g"}}}},
      {{"trust", " Backup "}, GuardArgs{C{C::Trust{" Backup "}}}},
  };
  for (const auto& c : cases) {
    auto p = parsed(c.words);
    // Compares whole optionals, so a refused parse fails the check as well as a wrong record.
    EXPECT_EQ(p.record, std::optional<GuardArgs>(c.expected))
        << c.words.size() << " " << p.exit.err;
  }

  // Covers a missing operand, --all together with ids, a second group, and extra words after on
  // and off.
  const std::vector<std::vector<std::string>> refused = {
      {"accept"},  {"accept", "--all", "review:1"},
      {"disable"}, {"enable"},
      {"trust"},   {"trust", "a", "b"},
      {"on", "x"}, {"off", "--all"},
  };
  for (const auto& words : refused) {
    auto p = parsed(words);
    EXPECT_FALSE(p.record) << words.front() << " " << words.size();
    EXPECT_TRUE(p.exit.err.starts_with("error: ")) << p.exit.err;
  }
}

// A literal that does not parse fails the test but yields null, so the caller runs on without
// reading an empty result.
json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The entries go from complete to unusable: both port members set, an empty local port with a
// service instead of a program, an empty program, and a rule that is a number.
TEST(GuardReviewRows, PortsProgramAndFallbacks) {
  const auto entries = parse_json(R"([
    {"id":"review:0123456789abcdef","count":2,"since":"2024-05-01T12:00:00.250Z",
     "rule":{"direction":"in","action":"allow","enabled":false,"protocol":"tcp",
             "local_ports":"80","remote_ports":"443","grouping":"G","name":"n",
             "program":"C:\\a.exe"}},
    {"id":"review:1","count":1,"since":"x","rule":{"local_ports":"","remote_ports":"443",
     "service":"svc"}},
    {"id":"review:2","rule":{"program":""}},
    {"id":"review:3","rule":7}
  ])");
  const auto rows = fill_review_rows(std::vector<json::Value>(entries.begin(), entries.end()));
  ASSERT_EQ(rows.size(), 4u);
  // Local ports hide the remote ones, and the fraction of the second is dropped from the time.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"review:0123456789abcdef", "2",
                                               "2024-05-01 12:00:00 UTC", "in", "allow", "no",
                                               "tcp", "local 80", "G", "n", "C:\\a.exe"}));
  EXPECT_EQ(rows[1][7], "remote 443");
  EXPECT_EQ(rows[1][10], "service:svc");
  // Text that is not a time is shown as it came.
  EXPECT_EQ(rows[1][2], "x");
  EXPECT_EQ(rows[2][7], "any");
  // An empty program gives an empty cell, whereas a missing value gives "-".
  EXPECT_EQ(rows[2][10], "");
  EXPECT_EQ(rows[3], (std::vector<std::string>{"review:3", "-", "-", "-", "-", "-", "-", "any", "-",
                                               "-", "-"}));
  EXPECT_EQ(review_headers().size(), 11u);
}

// The streams are restored before returning because the redirected ones are locals that end with
// this function. Error output is caught but not returned.
std::string report_of(std::string_view view) {
  std::ostringstream out, err;
  output::redirect(&out, &err);
  print_report(parse_json(view));
  output::restore_streams();
  return out.str();
}

// The number among the trusted groups must vanish from the line, and the disabled heading must
// appear only when there is an entry.
TEST(GuardReport, OffOnTrustedGroupsAndTheDisabledSection) {
  EXPECT_EQ(report_of(R"({"enabled":false,"accepted":5,"trusted_groups":[],"pending":[],
                         "disabled":[]})"),
            "rule guard: off ('kesp guard on' accepts the current rules and reports later "
            "ones)\ntrusted groups: (none)\n\nto review:\n(none)\n");
  const std::string on = report_of(R"({"enabled":true,"accepted":5,"trusted_groups":["A",7,"B"],
      "pending":[],"disabled":[{"id":"review:d","count":1,"since":"2024-05-01T12:00:00Z",
      "rule":{"name":"off\u001b[2J"}}]})");
  EXPECT_TRUE(
      on.starts_with("rule guard: on, 5 accepted rule(s) of other programs\n"
                     "trusted groups: A, B\n\nto review:\n(none)\n\n"
                     "disabled by the guard ('kesp guard enable <id>'):\nID "))
      << on;
  // The JSON escape is parsed into a real control character, which must be printed in visible form
  // and not reach the terminal.
  EXPECT_NE(on.find("off\\u{1b}[2J"), std::string::npos) << on;
}

}  // namespace
}  // namespace kesp::cli::commands::guard

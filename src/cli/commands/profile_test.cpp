/*
 * Tests the profile command stage by stage, with no service involved: words to ProfileArgs
 * records, records to request text, and replies to printed text. The cases are mostly tables, and
 * both the parser tests and request_text go through parse_profile. The output tests share a
 * fixture that redirects the command's streams into strings. One further test holds the duration
 * hints against parse_duration, so an example offered to the user cannot drift away from what is
 * accepted.
 */
#include "cli/commands/profile.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/args/testing/parse_words.hpp"
#include "cli/output.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli::commands::profile {
namespace {

namespace json = core::json;

using testing::Parsed;

Parsed<ProfileArgs> parse_profile(const std::vector<std::string>& words) {
  return testing::parse_words<ProfileArgs>(TopCommand::Profile, words);
}

TEST(ProfileArgs, CommandLinesAndTheirRecords) {
  using Set = ProfileArgs::Set;
  struct Case {
    std::vector<std::string> words;
    std::optional<ProfileArgs::Command> want;
  };
  // The parser keeps the --for text as typed and does not judge it: "48h" yields a record here,
  // and only build_request refuses it as longer than 24h. The option may stand before or after the
  // profile name.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"set", "low"}, Set{"low", std::nullopt}},
      {{"set", "off", "--for", "15m"}, Set{"off", "15m"}},
      {{"set", "--for", "1h", "medium"}, Set{"medium", "1h"}},
      {{"set", "high", "--for", "48h"}, Set{"high", "48h"}},
      {{"release"}, ProfileArgs::Release{}},
      {{"release", "--json"}, ProfileArgs::Release{}},
  };
  for (const auto& c : cases) {
    auto p = parse_profile(c.words);
    // ASSERT rather than EXPECT, because the next line dereferences the record.
    ASSERT_TRUE(p.record) << p.exit.err;
    EXPECT_EQ(p.record->command, c.want);
  }
}

TEST(ProfileArgs, RefusedCommandLinesExitTwo) {
  struct Case {
    std::vector<std::string> words;
    std::string message;  // part of standard error
  };
  // These are refused by the parser itself, so no request is ever built. Profile names are
  // case-sensitive ("High" fails), and a repeated --for is an error rather than the last one
  // winning.
  const std::vector<Case> cases = {
      {{"set"}, "PROFILE"},
      {{"set", "High"}, "possible values: high, medium, low, off"},
      {{"set", "normal"}, "possible values: high, medium, low, off"},
      {{"set", "low", "--for"}, "--for"},
      {{"set", "low", "--for", "1m", "--for", "2m"}, "--for"},
      {{"set", "low", "medium"}, "medium"},
      {{"release", "now"}, "now"},
      {{"nope"}, ""},
  };
  for (const auto& c : cases) {
    auto p = parse_profile(c.words);
    EXPECT_FALSE(p.record) << c.words.back();
    EXPECT_EQ(p.exit.code, 2);
    EXPECT_NE(p.exit.err.find(c.message), std::string::npos) << p.exit.err;
  }
}

// Folds the three possible outcomes into one string, so a single table can hold both accepted and
// refused lines: a marker for a parse failure, "error: " with the message, or the method followed
// by its params.
std::string request_text(const CliContext& ctx, const std::vector<std::string>& words) {
  auto p = parse_profile(words);
  if (!p.record) return "<parse error>";
  auto req = build_request(ctx, *p.record);
  if (!req) return "error: " + req.error().message();
  return req->method + " " + json::dump(req->params);
}

TEST(ProfileRequests, ParamsAndMinutes) {
  const CliContext plain;
  const CliContext why{.reason = "because"};
  // The pointer refers to one of the two contexts above, which outlive the table.
  struct Case {
    const CliContext* ctx;
    std::vector<std::string> words;
    std::string want;
  };
  // The first row carries a reason yet expects empty params, since a read sends none. 90s is one
  // whole minute and 30 seconds over, hence 2. Blanks around the duration and a leading "+" are
  // accepted, and 24h and 1d both land exactly on the upper bound of 1440.
  const std::vector<Case> cases = {
      {&why, {}, "profile.get {}"},
      {&plain, {"set", "medium"}, R"(profile.set {"profile":"medium"})"},
      {&why, {"set", "medium"}, R"(profile.set {"profile":"medium","reason":"because"})"},
      {&plain, {"set", "low", "--for", "90s"}, R"(profile.set {"profile":"low","minutes":2})"},
      {&plain, {"set", "low", "--for", "60s"}, R"(profile.set {"profile":"low","minutes":1})"},
      {&plain, {"set", "low", "--for", " 30m "}, R"(profile.set {"profile":"low","minutes":30})"},
      {&plain, {"set", "low", "--for", "+1h"}, R"(profile.set {"profile":"low","minutes":60})"},
      {&plain, {"set", "low", "--for", "24h"}, R"(profile.set {"profile":"low","minutes":1440})"},
      {&plain, {"set", "low", "--for", "1d"}, R"(profile.set {"profile":"low","minutes":1440})"},
      // Beyond the service's 1440 minutes: told in the option's terms, before any call.
      {&plain,
       {"set", "low", "--for", "25h"},
       "error: --for must be between 1m and 24h (got '25h')"},
      {&plain, {"set", "low", "--for", "2d"}, "error: --for must be between 1m and 24h (got '2d')"},
      {&plain,
       {"set", "low", "--for", "86401s"},
       "error: --for must be between 1m and 24h (got '86401s')"},
      // Below a minute: the switch would last a whole one.
      {&plain,
       {"set", "low", "--for", "59s"},
       "error: --for must be between 1m and 24h (got '59s')"},
      {&plain, {"set", "low", "--for", "1s"}, "error: --for must be between 1m and 24h (got '1s')"},
      {&why, {"release"}, R"(profile.release {"reason":"because"})"},
      {&plain, {"release"}, "profile.release {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_text(*c.ctx, c.words), c.want);
  // The added blanks show that the message quotes the trimmed text. "0m" fails here as an invalid
  // duration, not through the range check in build_request, whose message would differ. "5M" and
  // "5 m" show that the unit is lower case and directly follows the number.
  for (std::string bad : {"0m", "5", "5M", "m", "-5m", "1.5h", "5 m", "1x"}) {
    EXPECT_EQ(request_text(plain, {"set", "low", "--for", " " + bad + " "}),
              "error: invalid duration '" + bad + "' (use e.g. 90s, 5m, 1h, 24h)");
  }
}

// Each duration hint offers only what its command accepts: a profile switch lasts at most a day,
// a rule at most seven days, a look back has no bound.
TEST(DurationHints, EveryExampleOfAHintIsAccepted) {
  struct Case {
    std::string_view examples;
    std::uint64_t max_secs;
  };
  for (const Case& c :
       {Case{kDurationExamples, std::uint64_t{7} * 86400}, Case{kProfileDurationExamples, 86400}}) {
    // A text that cannot parse, used to make the error spell out the hint list.
    auto refused = parse_duration("nope", c.examples);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "invalid duration 'nope' (use e.g. " + std::string(c.examples) + ")");
    // Walks the list by its ", " separators. For "90s, 5m, 1h, 24h" the first comma is at 3, so
    // the example is "90s" and the rest starts at 5. The last example has no comma: substr then
    // takes everything left, and the rest becomes empty, which ends the loop.
    std::string_view rest = c.examples;
    while (!rest.empty()) {
      const auto comma = rest.find(", ");
      const std::string_view example = rest.substr(0, comma);
      auto secs = parse_duration(example);
      ASSERT_TRUE(secs) << example;
      EXPECT_GE(*secs, 60u) << example;  // a rule lasts one minute at least
      EXPECT_LE(*secs, c.max_secs) << example;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
  }
}

// Captures what the command prints. The streams are members, so TearDown must restore the real
// ones before the fixture is destroyed, or output would keep pointing at dead objects.
class Describe : public ::testing::Test {
 protected:
  void SetUp() override { output::redirect(&out_, &err_); }
  void TearDown() override { output::restore_streams(); }

  // Returns only the text of this one call. If the reply is not valid JSON the test is marked
  // failed and a default value is described instead, so the failed result is never dereferenced.
  std::string described(std::string_view reply, bool json_mode = false) {
    CliContext ctx;
    ctx.json = json_mode;
    auto v = json::parse(reply);
    EXPECT_TRUE(v) << reply;
    describe_profile(ctx, v ? *v : json::Value());
    std::string s = out_.str();
    // Without this, a second call in the same test would return the first call's text as well.
    out_.str("");
    return s;
  }

  std::ostringstream out_, err_;
};

TEST_F(Describe, StatesPoliciesReturnAndSnapshot) {
  // "domain" is padded to 8 characters and "on" to 3, while null for the profile and the snapshot
  // counts as absent.
  EXPECT_EQ(described(R"({"profile":null,"applied":false,"conflict":false,"policies":[)"
                      R"({"network":"domain","firewall_enabled":true,)"
                      R"("default_inbound_action":"block","default_outbound_action":"allow"}],)"
                      R"("snapshot":null})"),
            "profile: not managed (kesp does not change firewall on/off or default actions)\n"
            "  domain   firewall on   inbound block  outbound allow\n");
  // The fraction in "12:30:00.5Z" is dropped in the display, and an empty policies array adds no
  // rows.
  EXPECT_EQ(
      described(R"({"profile":"high","applied":true,"conflict":false,"policies":[],)"
                R"("snapshot":{"taken_at":"2025-03-01T12:00:00Z","policies":[]},)"
                R"("returns":{"to":"medium","at":"2025-03-01T12:30:00.5Z"}})"),
      "profile: high (applied)\n"
      "  returns to medium at 2025-03-01 12:30:00 UTC ('kesp profile set high' keeps it)\n"
      "original state saved 2025-03-01 12:00:00 UTC (restored by 'kesp profile release' or 'kesp "
      "reset')\n");
  EXPECT_EQ(described(R"({"profile":"low","applied":true,"conflict":true})"),
            "profile: low (conflict: another program changes the settings; enforcement stopped)\n");
  EXPECT_EQ(described(R"({"profile":"off","applied":false})"), "profile: off (not applied yet)\n");
  // A release that failed part-way: no profile, but the snapshot is still there.
  EXPECT_EQ(described(R"({"profile":null,"snapshot":{"taken_at":"2025-03-01T12:00:00Z"}})"),
            "profile: not managed (kesp does not change firewall on/off or default actions)\n"
            "original state saved 2025-03-01 12:00:00 UTC (restored by 'kesp profile release' or "
            "'kesp reset')\n");
  // Neither element is complete: the first has only a name, longer than its column, and the second
  // is not an object at all.
  EXPECT_EQ(described(R"({"policies":[{"network":"somewhere-else"},7]})"),
            "profile: not managed (kesp does not change firewall on/off or default actions)\n"
            "  somewhere-else firewall off  inbound -      outbound -\n"
            "  -        firewall off  inbound -      outbound -\n");
  EXPECT_EQ(described("[1]"),
            "profile: not managed (kesp does not change firewall on/off or default actions)\n");
  // The escape character must come out as visible text, or a reply could drive the terminal.
  EXPECT_EQ(described(R"({"profile":"x\u001b[2J"})"), "profile: x\\u{1b}[2J (not applied yet)\n");
}

TEST_F(Describe, JsonModePrintsOnlyTheReply) {
  // The reply is indented but keeps its member order, and no state line is added.
  EXPECT_EQ(described(R"({"profile":"high","applied":true})", true),
            "{\n  \"profile\": \"high\",\n  \"applied\": true\n}\n");
}

}  // namespace
}  // namespace kesp::cli::commands::profile

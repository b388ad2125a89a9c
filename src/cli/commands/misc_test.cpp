/*
 * Drives the `alerts`, `audit`, `settings`, `mcp` and `enable` commands against fakes and checks
 * the calls they make, the parameters as exact JSON text, and what they print. Command words go
 * through the real argument parser into a record, and the command runs with a context and a fake
 * caller that logs each request as "method params". For most tests the fixture scripts fixed
 * replies in replies_, logs to calls_ and captures output in out_. The MCP access tests instead
 * use a small stateful model of two switches, because there a later call depends on what an
 * earlier one changed. Relative times are measured from a fixed clock, so the expected timestamps
 * are constants.
 */
#include "cli/commands/misc.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cli/args/testing/parse_words.hpp"
#include "cli/commands/testing/scripted_service.hpp"
#include "cli/output.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/format.hpp"

namespace kesp::cli::commands::misc {
namespace {

namespace json = core::json;

using testing::joined;
using testing::parse_json;
using Calls = std::vector<std::string>;
using M = McpCommand;

// An absent reason and an empty one are different inputs: the first adds no "reason" key to a
// changing call, the second sends "reason":"".
CliContext context(bool json_mode, std::optional<std::string> reason = std::nullopt) {
  CliContext ctx;
  ctx.json = json_mode;
  ctx.reason = std::move(reason);
  return ctx;
}

// A failed parse is recorded without ending the test, and a default Record is returned, so Record
// must be default constructible. The words and the parser's error text go into the failure
// message, because whatever the command then does with default arguments says little about the
// cause.
template <class Record>
Record parsed(TopCommand top, const std::vector<std::string>& words) {
  auto p = testing::parse_words<Record>(top, words);
  EXPECT_TRUE(p.record) << joined(words) << p.exit.err;
  return p.record.value_or(Record{});
}

// Checks the full shape of a usage error: exit code 2, the E_INVALID_ARGUMENT code text and the
// exact message. The ASSERT comes first because error() may be read only on a failed status; it
// leaves this helper alone, so the calling test goes on with its next checks.
void expect_usage(const CliStatus& st, const std::string& message) {
  ASSERT_FALSE(st) << message;
  EXPECT_EQ(st.error().exit_code(), 2);
  EXPECT_EQ(st.error().code_text(), "E_INVALID_ARGUMENT");
  EXPECT_EQ(st.error().message(), message);
}

// Gives each command a runner that takes the words typed after its name. The audit clock stands at
// 2026-12-28 12:00:00 UTC, and the expected times for periods such as 2h are worked out from it,
// so moving it means recalculating them.
class AdminScripted : public testing::ScriptedService {
 protected:
  CliStatus alerts_run(const std::vector<std::string>& words, const CliContext& ctx) {
    return alerts(ctx, parsed<AlertsArgs>(TopCommand::Alerts, words), caller());
  }
  CliStatus audit_run(const std::vector<std::string>& words, const CliContext& ctx) {
    return audit(ctx, parsed<AuditArgs>(TopCommand::Audit, words), caller(),
                 [] { return core::time::Timestamp::from_civil(2026, 12, 28, 12, 0, 0); });
  }
  CliStatus mcp_run(const std::vector<std::string>& words, const CliContext& ctx) {
    auto p = testing::parse_words<McpCommand>(TopCommand::Mcp, words);
    EXPECT_TRUE(p.record) << joined(words) << p.exit.err;
    // No default command is substituted here as parsed() does: the failure is already recorded,
    // and dereferencing an empty record would be undefined behaviour.
    if (!p.record) return {};
    return mcp(ctx, *p.record, caller());
  }
};

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// `--all` means different things on the two levels. Before `ack` it belongs to the listing and
// selects state "all"; after `ack` it acknowledges everything. So `--all ack ID` still sends
// "all":false with the one id. A reason is left out of the listing but goes with an
// acknowledgement, even when it is empty.
TEST_F(AdminScripted, AlertsParamsSent) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> reason;
    std::string call;
  };
  const std::vector<Case> cases = {
      {{}, "never sent", R"(alerts.list {"state":"open"})"},
      {{"--all"}, "never sent", R"(alerts.list {"state":"all"})"},
      {{"ack", kId}, std::nullopt, R"(alerts.ack {"id":")" + kId + R"(","all":false})"},
      {{"ack", "--all"}, std::nullopt, R"(alerts.ack {"all":true})"},
      {{"--all", "ack", kId}, std::nullopt, R"(alerts.ack {"id":")" + kId + R"(","all":false})"},
      {{"ack", kId}, "seen", R"(alerts.ack {"id":")" + kId + R"(","all":false,"reason":"seen"})"},
      {{"ack", "--all"}, "", R"(alerts.ack {"all":true,"reason":""})"},
  };
  for (const auto& c : cases) {
    // Both methods have a reply in every case, so a command that picked the wrong one would
    // succeed and show up as a mismatch in calls_. Assigning replies_ leaves the log alone, hence
    // the explicit clear.
    replies_ = {{"alerts.list", "{}"}, {"alerts.ack", "{}"}};
    calls_.clear();
    ASSERT_TRUE(alerts_run(c.words, context(true, c.reason))) << joined(c.words);
    EXPECT_EQ(calls_, Calls{c.call}) << joined(c.words);
  }
}

TEST_F(AdminScripted, AckWithoutIdOrAllIsRefusedBeforeAnyCall) {
  // A valid reply is in place, so the refusal can only come from the command itself. In the second
  // case `--all` stands before `ack` and therefore does not count as "acknowledge all".
  reply("alerts.ack", R"({"acknowledged":1})");
  for (const auto& words : std::vector<std::vector<std::string>>{{"ack"}, {"--all", "ack"}}) {
    expect_usage(alerts_run(words, context(false, "r")), "give an alert id or --all");
    EXPECT_TRUE(calls_.empty()) << joined(words);
    EXPECT_EQ(out_.str(), "");
  }
}

// The service reads the id as a UUID; its parser's words ("UUID parsing failed: ...") are no
// answer for a person, so an id that cannot be one is refused before any call.
TEST_F(AdminScripted, AckOfAnIdThatIsNoUuidIsRefusedBeforeAnyCall) {
  reply("alerts.ack", R"({"acknowledged":1})");
  // The third id is one hex digit short, with 11 instead of 12 in its last group. The fourth holds
  // an escape character, which must not reach the terminal raw through the error message.
  for (const char* id : {"nope", "", "0f8fad5b-d9cb-469f-a165-70867728950", "a1\x1b[2J"}) {
    calls_.clear();
    const std::string shown = id == std::string("a1\x1b[2J") ? "a1\\u{1b}[2J" : id;
    expect_usage(
        alerts_run({"ack", id}, context(false)),
        "'" + shown +
            "' is not an alert id (the ids are UUIDs or their first 8 hex digits, as 'kesp "
            "alerts' lists them)");
    EXPECT_TRUE(calls_.empty()) << id;
  }
  // The forms of a UUID that the service reads are sent as typed.
  for (const std::string& id :
       {kId, std::string("0F8FAD5BD9CB469FA16570867728950E"), "{" + kId + "}", "urn:uuid:" + kId}) {
    // Upper case without hyphens, braces and the urn:uuid: prefix all pass the check, and the id
    // is forwarded unchanged, not normalised to one spelling.
    calls_.clear();
    ASSERT_TRUE(alerts_run({"ack", id}, context(true))) << id;
    EXPECT_EQ(calls_, Calls{R"(alerts.ack {"id":")" + id + R"(","all":false})"}) << id;
  }
}

// A reply without a usable count is still a success: both an empty object and an array print "-"
// where the number would stand. With --json the sentence is dropped and the reply is printed
// indented.
TEST_F(AdminScripted, AckPrintsTheCountOrOnlyTheReply) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"acknowledged":3})", "acknowledged 3 alert(s)\n"},
      {R"({"acknowledged":0})", "acknowledged 0 alert(s)\n"},
      {"{}", "acknowledged - alert(s)\n"},
      {"[1]", "acknowledged - alert(s)\n"},
  };
  for (const auto& [body, line] : cases) {
    reply("alerts.ack", body);
    ASSERT_TRUE(alerts_run({"ack", "--all"}, context(false)));
    EXPECT_EQ(out_.str(), line) << body;
  }
  reply("alerts.ack", R"({"acknowledged":3})");
  ASSERT_TRUE(alerts_run({"ack", "--all"}, context(true)));
  EXPECT_EQ(out_.str(), "{\n  \"acknowledged\": 3\n}\n");
}

TEST_F(AdminScripted, AlertTable) {
  // The three elements cover a full alert, one with only a kind, and a bare number. Each still
  // takes a row, with "-" in every cell that has no value, so a malformed element does not hide
  // the others. The fraction .123 is cut from the time and the zone is written out.
  reply("alerts.list", R"({"items":[{"id":"a1","time":"2026-11-01T10:00:00.123Z","kind":"drift",)"
                       R"("state":"open","message":"rule changed"},{"kind":"failure"},7]})");
  ASSERT_TRUE(alerts_run({}, context(false)));
  EXPECT_EQ(out_.str(),
            "ID  TIME                     KIND     STATE  MESSAGE\n"
            "a1  2026-11-01 10:00:00 UTC  drift    open   rule changed\n"
            "-   -                        failure  -      -\n"
            "-   -                        -        -      -\n");
  // An empty list, a missing "items" and an "items" that is no array all read as no alerts.
  for (const char* body : {R"({"items":[]})", "{}", R"({"items":{}})"}) {
    reply("alerts.list", body);
    ASSERT_TRUE(alerts_run({"--all"}, context(false)));
    EXPECT_EQ(out_.str(), "(none)\n") << body;
  }
}

// Parameters are compared as text, so their order matters too: since, until, limit, action,
// client_kind, whatever the order of the words. A bare date as --since means the first instant of
// that UTC day, as --until its last nanosecond. Offsets are converted: 12:00 at +02:00 becomes
// 10:00Z, and 00:00 at -01:30 becomes 01:30Z. From the clock at 12:00, 2h gives 10:00Z and 30m
// gives 11:30Z.
TEST_F(AdminScripted, AuditParamsSent) {
  struct Case {
    std::vector<std::string> words;
    std::string params;
  };
  const std::vector<Case> cases = {
      {{}, "{}"},
      {{"--since", "2026-11-01", "--until", "2026-11-01"},
       R"({"since":"2026-11-01T00:00:00Z","until":"2026-11-01T23:59:59.999999999Z"})"},
      {{"--since", "2026-11-01T12:00:00+02:00"}, R"({"since":"2026-11-01T10:00:00Z"})"},
      {{"--until", "2026-11-30T23:59:59.5Z"}, R"({"until":"2026-11-30T23:59:59.500Z"})"},
      {{"--client", "mcp", "--action", "rule.create", "--limit", "+50", "--until", "2026-12-31",
        "--since", "2026-01-01T00:00:00-01:30"},
       R"({"since":"2026-01-01T01:30:00Z","until":"2026-12-31T23:59:59.999999999Z",)"
       R"("limit":50,"action":"rule.create","client_kind":"mcp"})"},
      {{"--limit", "1"}, R"({"limit":1})"},
      // A period back from the clock, as every time option takes.
      {{"--since", "2h", "--until", "30m"},
       R"({"since":"2026-12-28T10:00:00Z","until":"2026-12-28T11:30:00Z"})"},
  };
  for (const auto& c : cases) {
    reply("audit.list", "{}");
    // Reads never carry a reason.
    ASSERT_TRUE(audit_run(c.words, context(true, "never sent"))) << joined(c.words);
    EXPECT_EQ(calls_, Calls{"audit.list " + c.params}) << joined(c.words);
  }
}

// Covers wrong formats as well as well-formed values that cannot exist, such as 31 November or
// hour 25. The message repeats the value as typed and names its option, and nothing may reach the
// service.
TEST_F(AdminScripted, InvalidDatesAreUsageErrorsBeforeAnyCall) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--since", "01.11.2026"}, "01.11.2026"},
      {{"--since", "2026-11-31"}, "2026-11-31"},
      {{"--until", "2026-11-1x"}, "2026-11-1x"},
      {{"--until", ""}, ""},
      {{"--since", "yesterday"}, "yesterday"},
      {{"--since", "2026-11-01T25:00:00Z"}, "2026-11-01T25:00:00Z"},
      // --since is read first.
      {{"--until", "later", "--since", "sooner"}, "sooner"},
  };
  for (const auto& [words, shown] : cases) {
    reply("audit.list", "{}");
    // In every case but one the bad option is the first word. In the "sooner" case --until is
    // typed first and is bad as well, yet the error must name --since.
    const std::string option = shown == "sooner" ? "--since" : words[0];
    expect_usage(audit_run(words, context(false)),
                 core::text::format("invalid time '{}' for {} (use an RFC 3339 time such as "
                                    "2026-11-01T00:00:00Z, a date YYYY-MM-DD (a UTC day) or a "
                                    "period back from now such as 90s, 5m, 2h or 7d)",
                                    shown, option));
    EXPECT_TRUE(calls_.empty()) << joined(words);
  }
  // A since after its until leaves no time between them: refused, not answered "(none)".
  const std::vector<std::pair<std::vector<std::string>, std::string>> reversed = {
      {{"--since", "2026-12-28", "--until", "2026-12-01"},
       "--since '2026-12-28' (2026-12-28T00:00:00Z) is after --until '2026-12-01' "
       "(2026-12-01T23:59:59.999999999Z): no time lies between them"},
      {{"--until", "3h", "--since", "2h"},
       "--since '2h' (2026-12-28T10:00:00Z) is after --until '3h' (2026-12-28T09:00:00Z): no "
       "time lies between them"},
  };
  for (const auto& [words, message] : reversed) {
    reply("audit.list", "{}");
    expect_usage(audit_run(words, context(false)), message);
    EXPECT_TRUE(calls_.empty()) << joined(words);
  }
  // The same day as both bounds is a whole day.
  reply("audit.list", "{}");
  ASSERT_TRUE(audit_run({"--since", "2026-12-01", "--until", "2026-12-01"}, context(true)));
  // The log keeps 90 days; a longer period would find nothing older.
  reply("audit.list", "{}");
  expect_usage(audit_run({"--since", "91d"}, context(false)),
               "--since must be at most 90d (got '91d')");
  EXPECT_TRUE(calls_.empty());
}

// A table the limit cut says how many entries there are and how to see them; one that holds them
// all says nothing more.
TEST_F(AdminScripted, AuditSaysHowManyItShowsOfHowMany) {
  const struct {
    std::size_t entries;
    std::vector<std::string> words;
    std::string last;
  } cases[] = {
      {243, {}, "showing 200 of 243; use --limit 243 to see them all\n"},
      {3, {"--limit", "2"}, "showing 2 of 3; use --limit 3 to see them all\n"},
      {2, {"--limit", "2"}, ""},
      {200, {}, ""},
      {1, {}, ""},
      {20000,
       {},
       "showing 200 of 10000 or more; --limit gives up to 10000, --since and --until "
       "narrow the time\n"},
      {20000,
       {"--limit", "10000"},
       "showing 10000 of 10000 or more; --limit gives up to 10000, "
       "--since and --until narrow the time\n"},
  };
  for (const auto& c : cases) {
    // Here the fake holds c.entries copies of one entry, and 200 is the number it gives when no
    // limit is asked for.
    listing("audit.list", c.entries, 200, R"({"action":"a"})");
    ASSERT_TRUE(audit_run(c.words, context(false))) << joined(c.words);
    const std::string& out = out_.str();
    // Cuts out the last line. The output ends in a newline at size() - 2 + 1, so the search starts
    // one character earlier to find the newline before that line. If there is none, npos + 1 wraps
    // to 0 and the whole text is taken.
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    // Without a note the last line is a table row, which is reduced to "" so that it matches an
    // empty expectation.
    EXPECT_EQ(last.starts_with("showing") ? last : "", c.last) << c.entries << joined(c.words);
    // The count asks again with the same filters, for as many as the service gives.
    if (!c.last.empty() && !c.words.empty() && c.words[1] == "10000") {
      // The first request already asked for the maximum, so a second one could tell nothing new.
      EXPECT_EQ(calls_.size(), 1u);
    }
  }
  // 300 entries overfill the default 200, which forces the second request. It must keep the
  // filters, and its since must be the same instant as in the table. No --limit was typed, so the
  // limit key is added at the end, unlike in AuditParamsSent, where it stands before action.
  listing("audit.list", 300, 200, R"({"action":"a"})");
  ASSERT_TRUE(audit_run({"--action", "rule", "--since", "2h"}, context(false)));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1],
            R"(audit.list {"since":"2026-12-28T10:00:00Z","action":"rule","limit":10000})");
  // A count that fails leaves the plain note.
  int calls = 0;
  // The first call fills the requested limit of 2, which makes the command ask for the count; each
  // later call fails. The table has already been obtained by then, so the command must still
  // succeed and can only say "2 of 2 or more".
  const lists::Caller count_fails = [&](std::string_view, const core::json::Value&) {
    if (++calls > 1) {
      return CliResult<core::json::Value>(std::unexpected(
          CliError::service(core::api::KespError(core::api::ErrorCode::Internal, "broken"))));
    }
    return CliResult<core::json::Value>(
        testing::parse_json(R"({"items":[{"action":"a"},{"action":"b"}]})"));
  };
  out_.str("");
  ASSERT_TRUE(audit(context(false), parsed<AuditArgs>(TopCommand::Audit, {"--limit", "2"}),
                    count_fails, [] { return core::time::Timestamp::from_civil(2026, 12, 28); }));
  EXPECT_TRUE(out_.str().ends_with(
      "showing 2 of 2 or more; --limit gives up to 10000, --since and --until narrow the time\n"))
      << out_.str();
}

// With --json the entries carry their total, counted as the text is; where the count stops at
// the most one listing gives, the total says it is a lower bound.
TEST_F(AdminScripted, AuditJsonCarriesTheTotal) {
  struct Case {
    std::size_t entries;
    std::vector<std::string> words;
    std::size_t calls;
    std::string total;
  };
  const std::vector<Case> cases = {
      {5, {"--limit", "1"}, 2, R"("total":5)"},
      {3, {}, 1, R"("total":3)"},
      {200, {}, 2, R"("total":200)"},
      {20000, {}, 2, R"("total":10000,"total_at_least":true)"},
      {20000, {"--limit", "10000"}, 1, R"("total":10000,"total_at_least":true)"},
  };
  for (const auto& c : cases) {
    listing("audit.list", c.entries, 200, R"({"action":"a"})");
    ASSERT_TRUE(audit_run(c.words, context(true))) << c.entries;
    // The note for people must not get into the JSON, or the output would no longer parse.
    EXPECT_EQ(out_.str().find("showing"), std::string::npos);
    EXPECT_EQ(calls_.size(), c.calls) << c.entries;
    const json::Value printed = parse_json(out_.str());
    json::Value total = parse_json("{" + c.total + "}");
    // Only the keys named in the case are compared, since the output holds the entries as well.
    for (const auto& [key, value] : total.items()) {
      EXPECT_EQ(printed.at(key), value) << key << " " << c.entries;
    }
    // The loop above cannot notice an extra key, so this also fails when total_at_least appears
    // beside an exact total.
    EXPECT_EQ(printed.contains("total_at_least"), total.contains("total_at_least")) << c.entries;
  }
}

// CLIENT always has two halves, so a missing or malformed client reads "-:-" and a lone kind
// "mcp:-". OBJECT adds ":id" only for an id that is a string: the number 7 is ignored and leaves
// "alert". A time that does not parse is shown as it came, and an entry that is no object at all
// still gives a full row.
TEST(AuditRows, CellsOfEachEntryShape) {
  struct Case {
    std::string entry;
    std::vector<std::string> row;
  };
  const std::vector<Case> cases = {
      {R"({"time":"2026-11-01T10:00:00.5Z","client":{"kind":"cli","name":"kesp"},)"
       R"("action":"rule.create","object":{"type":"rule","id":"r1"},"reason":"why"})",
       {"2026-11-01 10:00:00 UTC", "cli:kesp", "rule.create", "rule:r1", "why"}},
      {R"({"action":"settings.mcp_write","object":{"type":"system"},"reason":null})",
       {"-", "-:-", "settings.mcp_write", "system", "-"}},
      {R"({"client":{"kind":"mcp"},"object":{"type":"alert","id":7}})",
       {"-", "mcp:-", "-", "alert", "-"}},
      {R"({"client":"cli","object":"rule","time":"short"})", {"short", "-:-", "-", "-", "-"}},
      {"[]", {"-", "-:-", "-", "-", "-"}},
      {"null", {"-", "-:-", "-", "-", "-"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_audit_rows({parse_json(c.entry)}), std::vector<std::vector<std::string>>{c.row})
        << c.entry;
  }
  EXPECT_EQ(audit_headers(),
            (std::vector<std::string>{"TIME", "CLIENT", "ACTION", "OBJECT", "REASON"}));
}

// The newer entry comes first in the reply and stays first in the table: the command prints in the
// order given and does not sort.
TEST_F(AdminScripted, AuditTableInTheReplyOrder) {
  reply("audit.list",
        R"({"items":[{"time":"2026-11-02T00:00:00Z","client":{"kind":"gui","name":"kesp-ui"},)"
        R"("action":"b"},{"time":"2026-11-01T00:00:00Z","action":"a"}]})");
  ASSERT_TRUE(audit_run({}, context(false)));
  EXPECT_EQ(out_.str(),
            "TIME                     CLIENT       ACTION  OBJECT  REASON\n"
            "2026-11-02 00:00:00 UTC  gui:kesp-ui  b       -       -\n"
            "2026-11-01 00:00:00 UTC  -:-          a       -       -\n");
}

// Each case runs once as text and once with --json, and needs its reply scripted again for the
// second run. `settings` is a read and drops the reason; the three switching commands send it when
// there is one. In the text listing names are padded to the longest one, so "learning" lines up
// with "learning_until".
TEST_F(AdminScripted, SettingsEnableAndMcpWrite) {
  struct Case {
    std::function<CliStatus(const CliContext&)> run;
    std::string method;
    std::string reply_body;
    std::optional<std::string> reason;
    std::string call;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[this](const CliContext& c) { return settings(c, caller()); }, "settings.get",
       R"({"mcp_enabled":true})", "never sent", "settings.get {}", "mcp_enabled  yes\n"},
      // A time in the settings reads with its zone.
      {[this](const CliContext& c) { return settings(c, caller()); }, "settings.get",
       R"({"learning":true,"learning_until":"2026-11-02T10:00:00.25Z"})", "never sent",
       "settings.get {}", "learning        yes\nlearning_until  2026-11-02 10:00:00 UTC\n"},
      {[this](const CliContext& c) { return enable(c, caller()); }, "service.set_enabled", "true",
       std::nullopt, R"(service.set_enabled {"enabled":true})",
       "kesp is enabled; rules are re-applied and programs re-scanned\n"},
      {[this](const CliContext& c) { return enable(c, caller()); }, "service.set_enabled", "true",
       "after reset", R"(service.set_enabled {"enabled":true,"reason":"after reset"})",
       "kesp is enabled; rules are re-applied and programs re-scanned\n"},
      {[this](const CliContext& c) {
         return mcp_run({"write", "on"}, c);
       },
       "settings.set_mcp_write", "{}", std::nullopt, R"(settings.set_mcp_write {"enabled":true})",
       "MCP write access is now allowed\n"},
      {[this](const CliContext& c) {
         return mcp_run({"write", "off"}, c);
       },
       "settings.set_mcp_write", "{}", "agents stop",
       R"(settings.set_mcp_write {"enabled":false,"reason":"agents stop"})",
       "MCP write access is now forbidden\n"},
  };
  for (const auto& c : cases) {
    reply(c.method, c.reply_body);
    ASSERT_TRUE(c.run(context(false, c.reason))) << c.call;
    EXPECT_EQ(calls_, Calls{c.call});
    EXPECT_EQ(out_.str(), c.line) << c.call;
    // With --json only the reply, indented.
    reply(c.method, c.reply_body);
    ASSERT_TRUE(c.run(context(true, c.reason))) << c.call;
    EXPECT_EQ(out_.str(), output::pretty(parse_json(c.reply_body))) << c.call;
  }
}

// A server that cannot be located is a failure of the command, not of its usage, so the exit code
// is 1 where expect_usage looks for 2.
TEST_F(AdminScripted, McpSetupMakesNoServiceCall) {
  // A server path that cannot be formed ends the command before anything else.
  auto st = mcp_setup_with(context(false), McpCommand::Setup{"status", false}, std::nullopt, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "cannot locate kesp-mcp.exe");
  EXPECT_EQ(st.error().exit_code(), 1);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(out_.str(), "");
}

// The two MCP switches kept the way the service keeps them: turning MCP off clears the write
// switch; the write switch alone may be set while MCP is off.
struct McpSwitches {
  bool enabled = true;
  bool write = false;
  Calls calls;

  // The third key, notifications_enabled, is no MCP switch. It lets a test tell a reply printed
  // whole from output cut down to the two switches.
  json::Value settings() const {
    json::Value s = json::Value::object();
    s["mcp_enabled"] = enabled;
    s["mcp_write_enabled"] = write;
    s["notifications_enabled"] = true;
    return s;
  }
  // The returned function holds a pointer to this object, so the object must outlive it. Every
  // accepted method, including status, answers with the state after the call, and that is how a
  // command learns from a switching reply what is now in force.
  lists::Caller caller() {
    return [this](std::string_view method, const json::Value& params) -> CliResult<json::Value> {
      calls.push_back(std::string(method) + " " + json::dump(params));
      // Parameters without an "enabled" key, as in the status call, read as false; that has no
      // effect there because neither switch is touched.
      const bool on =
          params.is_object() && params.contains("enabled") && params.at("enabled").get<bool>();
      if (method == "settings.set_mcp_enabled") {
        enabled = on;
        if (!on) write = false;
      } else if (method == "settings.set_mcp_write") {
        write = on;
      } else if (method != "status") {
        // An unexpected method fails the test but still gets an answer, so the rest of the call
        // order can be seen in the log.
        ADD_FAILURE() << method;
      }
      return settings();
    };
  }
};

// Goes through all four states of the two switches against all three levels. The command reads the
// status first and then sends only the calls that are needed. MCP is turned on before the write
// switch is touched, and turning it off takes one call because the service clears the write switch
// itself. Starting from off with write stored, "write" needs just the one call, while "read" needs
// a second to clear the stored switch.
TEST_F(AdminScripted, McpAccessSetsTheLevelItPrints) {
  constexpr std::string_view kOff = "MCP access is off: kesp refuses its MCP server kesp-mcp";
  constexpr std::string_view kRead = "MCP access is read-only";
  constexpr std::string_view kWrite = "MCP access is read and write";
  const std::string on = R"(settings.set_mcp_enabled {"enabled":true,"reason":"r"})";
  const std::string off = R"(settings.set_mcp_enabled {"enabled":false,"reason":"r"})";
  const std::string write_on = R"(settings.set_mcp_write {"enabled":true,"reason":"r"})";
  const std::string write_off = R"(settings.set_mcp_write {"enabled":false,"reason":"r"})";
  struct Case {
    bool enabled;
    bool write;
    std::string level;
    Calls sets;  // after the status read
    std::string line;
  };
  const std::vector<Case> cases = {
      {false, false, "off", {}, std::string(kOff) + " (unchanged)"},
      {false, false, "read", {on}, std::string(kRead)},
      {false, false, "write", {on, write_on}, std::string(kWrite)},
      {true, false, "off", {off}, std::string(kOff)},
      {true, false, "read", {}, std::string(kRead) + " (unchanged)"},
      {true, false, "write", {write_on}, std::string(kWrite)},
      {true, true, "off", {off}, std::string(kOff)},
      {true, true, "read", {write_off}, std::string(kRead)},
      {true, true, "write", {}, std::string(kWrite) + " (unchanged)"},
      // A write switch stored while MCP was off comes back with MCP: read must clear it.
      {false, true, "off", {}, std::string(kOff) + " (unchanged)"},
      {false, true, "read", {on, write_off}, std::string(kRead)},
      {false, true, "write", {on}, std::string(kWrite)},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.enabled) + std::to_string(c.write) + " " + c.level;
    McpSwitches service{c.enabled, c.write, {}};
    out_.str("");
    auto p = testing::parse_words<McpCommand>(TopCommand::Mcp, {"access", c.level});
    ASSERT_TRUE(p.record) << what;
    // The reason "r" has to appear in every changing call, but not in the status read that comes
    // first.
    ASSERT_TRUE(mcp(context(false, "r"), *p.record, service.caller())) << what;
    Calls want = {"status {}"};
    want.insert(want.end(), c.sets.begin(), c.sets.end());
    EXPECT_EQ(service.calls, want) << what;
    EXPECT_EQ(out_.str(), c.line + "\n") << what;
    EXPECT_EQ(service.enabled, c.level != "off") << what;
    // At level "off" the write switch is not checked: starting from off with write stored, no call
    // is made and the stored value stays true.
    if (c.level != "off") {
      EXPECT_EQ(service.write, c.level == "write") << what;
    }
  }
}

// Without a word each command shows what is set; a write switch that MCP being off overrides
// says so, whether it was just set or is shown.
TEST_F(AdminScripted, McpWriteAndAccessSayWhatIsInForce) {
  constexpr std::string_view kOverridden =
      "; MCP access is off, so kesp refuses kesp-mcp all the same ('kesp mcp access write' turns "
      "both on)";
  struct Case {
    bool enabled;
    bool write;
    std::vector<std::string> words;
    Calls calls;
    std::string line;
  };
  const std::vector<Case> cases = {
      {true, false, {"access"}, {"status {}"}, "MCP access is read-only"},
      {true, true, {"access"}, {"status {}"}, "MCP access is read and write"},
      {false,
       true,
       {"access"},
       {"status {}"},
       "MCP access is off: kesp refuses its MCP server kesp-mcp"},
      {true, false, {"write"}, {"status {}"}, "MCP write access is forbidden"},
      {true, true, {"write"}, {"status {}"}, "MCP write access is allowed"},
      {false,
       true,
       {"write"},
       {"status {}"},
       "MCP write access is allowed" + std::string(kOverridden)},
      {false,
       false,
       {"write", "on"},
       {R"(settings.set_mcp_write {"enabled":true})"},
       "MCP write access is now allowed" + std::string(kOverridden)},
      {true,
       false,
       {"write", "on"},
       {R"(settings.set_mcp_write {"enabled":true})"},
       "MCP write access is now allowed"},
      {false,
       true,
       {"write", "off"},
       {R"(settings.set_mcp_write {"enabled":false})"},
       "MCP write access is now forbidden"},
  };
  for (const auto& c : cases) {
    std::string what = std::to_string(c.enabled) + std::to_string(c.write);
    for (const auto& w : c.words) what += " " + w;
    McpSwitches service{c.enabled, c.write, {}};
    out_.str("");
    auto p = testing::parse_words<McpCommand>(TopCommand::Mcp, c.words);
    ASSERT_TRUE(p.record) << what;
    ASSERT_TRUE(mcp(context(false), *p.record, service.caller())) << what;
    EXPECT_EQ(service.calls, c.calls) << what;
    EXPECT_EQ(out_.str(), c.line + "\n") << what;
  }
  // With --json the switches as the service reports them.
  McpSwitches shown{false, true, {}};
  out_.str("");
  // An Access without a word only shows the switches. The command is built directly here, without
  // the parser, and prints just the two MCP switches from the larger status reply.
  ASSERT_TRUE(mcp(context(true), M{M::Access{}}, shown.caller()));
  EXPECT_EQ(parse_json(out_.str()),
            parse_json(R"({"mcp_enabled":false,"mcp_write_enabled":true})"));
}

TEST_F(AdminScripted, McpAccessJsonPrintsTheOutcome) {
  // Unchanged: the switches as read.
  McpSwitches unchanged{true, false, {}};
  ASSERT_TRUE(mcp(context(true), M{M::Access{"read"}}, unchanged.caller()));
  EXPECT_EQ(parse_json(out_.str()),
            parse_json(R"({"mcp_enabled":true,"mcp_write_enabled":false})"));
  // Changed: the reply of the last call.
  out_.str("");
  McpSwitches changed{false, false, {}};
  ASSERT_TRUE(mcp(context(true), M{M::Access{"write"}}, changed.caller()));
  // After a change the whole last reply is printed, so notifications_enabled is expected here,
  // while the unchanged case above has only the two switches.
  EXPECT_EQ(parse_json(out_.str()), changed.settings());
}

// Turning MCP off may be skipped only if the service clearly says it is off already. When the
// value is missing, null or a string, the state is unknown and the call is sent anyway; the other
// choice would report "off" while MCP might still be on.
TEST_F(AdminScripted, McpAccessReadsOnlyAnExplicitFalseAsOff) {
  const std::vector<std::pair<std::string, Calls>> cases = {
      {"{}", {"status {}", R"(settings.set_mcp_enabled {"enabled":false})"}},
      {R"({"mcp_enabled":null})", {"status {}", R"(settings.set_mcp_enabled {"enabled":false})"}},
      {R"({"mcp_enabled":"no"})", {"status {}", R"(settings.set_mcp_enabled {"enabled":false})"}},
      {R"({"mcp_enabled":false})", {"status {}"}},
  };
  for (const auto& [status, want] : cases) {
    replies_ = {{"status", status}, {"settings.set_mcp_enabled", "{}"}};
    calls_.clear();
    ASSERT_TRUE(mcp_run({"access", "off"}, context(false))) << status;
    EXPECT_EQ(calls_, want) << status;
  }
}

TEST_F(AdminScripted, McpAccessStopsAtTheFirstFailedCall) {
  // No status: nothing is changed.
  replies_ = {{"settings.set_mcp_enabled", "{}"}, {"settings.set_mcp_write", "{}"}};
  calls_.clear();
  auto st = mcp_run({"access", "write"}, context(false));
  ASSERT_FALSE(st);
  EXPECT_EQ(calls_, Calls{"status {}"});
  // The write switch refused after MCP was turned on: the first change stays, nothing printed.
  replies_ = {{"status", R"({"mcp_enabled":false,"mcp_write_enabled":false})"},
              {"settings.set_mcp_enabled", R"({"mcp_enabled":true,"mcp_write_enabled":false})"}};
  calls_.clear();
  st = mcp_run({"access", "write"}, context(false));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "broken");
  EXPECT_EQ(calls_, (Calls{"status {}", R"(settings.set_mcp_enabled {"enabled":true})",
                           R"(settings.set_mcp_write {"enabled":true})"}));
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace kesp::cli::commands::misc

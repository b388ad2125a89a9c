/*
 * Runs the traffic, connections and monitor commands against scripted replies and compares the
 * calls sent, the text on both output streams and the errors. Most tests go through a fixture that
 * parses real command words into typed arguments and runs them with a scripted caller and, for
 * connections, a fixed clock. A test sets the reply first, runs the command, then compares whole
 * strings, so column widths, key order and line ends count too. The last tests call the cell and
 * params helpers directly.
 */
#include "cli/commands/monitor.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cli/args/testing/parse_words.hpp"
#include "cli/commands/testing/scripted_service.hpp"
#include "cli/output.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli::commands::monitor {
namespace {

namespace json = core::json;
namespace api = core::api;

using core::time::Timestamp;
using testing::joined;

using testing::parse_json;

// The fraction is there on purpose: a period counted back from now keeps it, as in
// 10:00:00.123456700Z for 2h, while a date starts at midnight without one.
const Timestamp kNow = Timestamp::from_civil(2024, 5, 1, 12, 0, 0, 123'456'700);

// The whole line expected on standard error when a reply says `"enabled":false`.
constexpr std::string_view kOffNote = "note: the network monitor is off ('kesp monitor on')\n";

// Each helper parses the words as the command line would, then runs the command. EXPECT does not
// stop the test, so when the words fail to parse the run goes on with a default record and the
// failure shows the words and the parser's message.
class MonitorScripted : public testing::ScriptedService {
 protected:
  CliContext context(bool json_mode, std::optional<std::string> reason = std::nullopt) {
    CliContext ctx;
    ctx.json = json_mode;
    ctx.reason = std::move(reason);
    return ctx;
  }

  CliStatus traffic(const std::vector<std::string>& words, bool json_mode = false) {
    auto p = testing::parse_words<Traffic>(TopCommand::Traffic, words);
    EXPECT_TRUE(p.record) << joined(words) << p.exit.err;
    // Reads must not send a reason. One is set here so that a read passing it on would add a key
    // and fail the exact comparison of calls.
    return run_traffic(context(json_mode, "never sent"), p.record.value_or(Traffic{}), caller());
  }
  CliStatus connections(const std::vector<std::string>& words, bool json_mode = false) {
    auto p = testing::parse_words<Connections>(TopCommand::Connections, words);
    EXPECT_TRUE(p.record) << joined(words) << p.exit.err;
    // The fixed clock makes the `since` of each relative period a constant that can be written out
    // in the cases.
    return run_connections(context(json_mode, "never sent"), p.record.value_or(Connections{}),
                           caller(), [] { return kNow; });
  }
  // Here the reason is a parameter, absent by default, because switching and clearing do send it.
  CliStatus monitor(const std::vector<std::string>& words, bool json_mode = false,
                    std::optional<std::string> reason = std::nullopt) {
    auto p = testing::parse_words<MonitorArgs>(TopCommand::Monitor, words);
    EXPECT_TRUE(p.record) << joined(words) << p.exit.err;
    return run_monitor(context(json_mode, std::move(reason)), p.record.value_or(MonitorArgs{}),
                       caller());
  }
};

// Calls are compared as method name and dumped JSON, so a change in key order, an extra key or a
// lost one fails here.
TEST_F(MonitorScripted, ParamsSent) {
  struct Case {
    std::vector<std::string> words;
    std::string call;
  };
  // No words at all give the defaults, 24 hours and the top 20; each later case changes one or
  // both.
  const std::vector<Case> traffic_cases = {
      {{}, R"(traffic.stats {"hours":24,"top":20})"},
      {{"--hours", "1"}, R"(traffic.stats {"hours":1,"top":20})"},
      {{"--hours", "720", "--top", "200"}, R"(traffic.stats {"hours":720,"top":200})"},
  };
  for (const auto& c : traffic_cases) {
    reply("traffic.stats", "{}");
    // JSON mode returns after the first call, so no second one for counting can get into the list.
    ASSERT_TRUE(traffic(c.words, true));
    EXPECT_EQ(calls_, std::vector<std::string>{c.call}) << joined(c.words);
  }
  // Covers options left out, which send no key, against options given as "", which do. Periods are
  // counted back from kNow: 90 seconds before 12:00:00 is 11:58:30, with the blanks around " 90s "
  // ignored. The offset form is turned into UTC, so 10:00 at +02:00 is sent as 08:00Z.
  const std::vector<Case> connection_cases = {
      {{}, R"(connections.list {"internet_only":false,"limit":50})"},
      {{"--internet", "--limit", "1"}, R"(connections.list {"internet_only":true,"limit":1})"},
      {{"--text", "", "--program", ""},
       R"(connections.list {"program":"","text":"","internet_only":false,"limit":50})"},
      {{"--since", "2h", "--program", "web", "--text", "443", "--internet"},
       R"(connections.list {"program":"web","since":"2024-05-01T10:00:00.123456700Z",)"
       R"("text":"443","internet_only":true,"limit":50})"},
      {{"--since", " 90s "},
       R"(connections.list {"since":"2024-05-01T11:58:30.123456700Z","internet_only":false,)"
       R"("limit":50})"},
      {{"--since", "3d"},
       R"(connections.list {"since":"2024-04-28T12:00:00.123456700Z","internet_only":false,)"
       R"("limit":50})"},
      // The forms of every time option: a date is that UTC day, an RFC 3339 time that instant.
      {{"--since", "2024-04-30"},
       R"(connections.list {"since":"2024-04-30T00:00:00Z","internet_only":false,"limit":50})"},
      {{"--since", "2024-05-01T10:00:00+02:00"},
       R"(connections.list {"since":"2024-05-01T08:00:00Z","internet_only":false,"limit":50})"},
  };
  for (const auto& c : connection_cases) {
    reply("connections.list", "{}");
    ASSERT_TRUE(connections(c.words, true));
    EXPECT_EQ(calls_, std::vector<std::string>{c.call}) << joined(c.words);
  }
  const std::vector<std::pair<std::vector<std::string>, std::string>> monitor_cases = {
      {{}, "status {}"},
      {{"on"}, R"(settings.set_monitor {"enabled":true})"},
      {{"off"}, R"(settings.set_monitor {"enabled":false})"},
      {{"clear"}, "monitor.clear {}"},
  };
  for (const auto& [words, call] : monitor_cases) {
    // All three methods get a reply on each turn, so a command that calls the wrong one shows up
    // as a difference in calls_ and not as a failed call. calls_ is emptied by hand so that it
    // holds this turn's call alone.
    replies_ = {{"status", "{}"}, {"settings.set_monitor", "{}"}, {"monitor.clear", "{}"}};
    calls_.clear();
    ASSERT_TRUE(monitor(words));
    EXPECT_EQ(calls_, std::vector<std::string>{call}) << joined(words);
  }
  // The writes carry the reason, the state read does not.
  const std::vector<std::pair<std::vector<std::string>, std::string>> with_reason = {
      {{}, "status {}"},
      {{"on"}, R"(settings.set_monitor {"enabled":true,"reason":""})"},
      {{"clear"}, R"(monitor.clear {"reason":""})"},
  };
  for (const auto& [words, call] : with_reason) {
    replies_ = {{"status", "{}"}, {"settings.set_monitor", "{}"}, {"monitor.clear", "{}"}};
    calls_.clear();
    // The reason is set but empty, and is still sent as "". With no reason at all, as in the loop
    // before, the key is missing.
    ASSERT_TRUE(monitor(words, false, ""));
    EXPECT_EQ(calls_, std::vector<std::string>{call}) << joined(words);
  }
}

// The words themselves parse, because --since is read as a time only when the params are built.
// The error therefore comes from the run, and the empty calls_ shows that it comes before the
// service is asked.
TEST_F(MonitorScripted, InvalidPeriodsAreUsageErrorsBeforeAnyCall) {
  // In turn: a zero period, a number without a unit, an unknown unit, a sign, a word and nothing
  // at all.
  for (const char* since : {"0m", "15", "2w", "-1h", "yesterday", ""}) {
    reply("connections.list", "{}");
    auto st = connections({"--since", since});
    ASSERT_FALSE(st) << since;
    EXPECT_EQ(st.error().exit_code(), 2) << since;
    EXPECT_EQ(st.error().code_text(), "E_INVALID_ARGUMENT");
    EXPECT_EQ(st.error().message(), std::string("invalid time '") + since +
                                        "' for --since (use an RFC 3339 time such as "
                                        "2026-11-01T00:00:00Z, a date YYYY-MM-DD (a UTC day) or a "
                                        "period back from now such as 90s, 5m, 2h or 7d)");
    EXPECT_TRUE(calls_.empty()) << since;
  }
  // A period that reaches back past every time that can be written is refused the same way.
  for (const char* since : {"18446744073709551615s", "213503982334601d", "740000d"}) {
    // The first value is the largest unsigned 64-bit number of seconds, the second the most whole
    // days whose seconds still fit in 64 bits. 740000 days fits easily but is about 2026 years,
    // which from 2024 ends before the year 1.
    reply("connections.list", "{}");
    auto st = connections({"--since", since});
    ASSERT_FALSE(st) << since;
    EXPECT_EQ(st.error().exit_code(), 2) << since;
    EXPECT_TRUE(calls_.empty()) << since;
  }
  // The service keeps seven days and would quietly take a longer period as seven: refused, as the
  // help says "at most 7d".
  for (const char* since : {"8d", "604801s", "169h", "10081m"}) {
    // Apart from 8d, each value is one unit past the limit: 604801 seconds against 604800, 169
    // hours against 168, 10081 minutes against 10080. The message repeats the value as it was
    // typed.
    reply("connections.list", "{}");
    auto st = connections({"--since", since});
    ASSERT_FALSE(st) << since;
    EXPECT_EQ(st.error().exit_code(), 2) << since;
    EXPECT_EQ(st.error().message(),
              std::string("--since must be at most 7d (got '") + since + "')");
    EXPECT_TRUE(calls_.empty()) << since;
  }
  // The limit itself is allowed. All three are the same seven days, so they must send the same
  // instant, 24 April at the time of kNow.
  for (const char* since : {"7d", "604800s", "168h"}) {
    reply("connections.list", "{}");
    ASSERT_TRUE(connections({"--since", since}, true)) << since;
    EXPECT_EQ(
        calls_,
        std::vector<std::string>{R"(connections.list {"since":"2024-04-24T12:00:00.123456700Z",)"
                                 R"("internet_only":false,"limit":50})"})
        << since;
  }
}

TEST_F(MonitorScripted, TrafficSummaryAndTable) {
  // The entries get worse one by one. The second has "new" as text, which leaves NOTE blank, and a
  // null program, which falls back to the label. The third has a negative and a quoted size, both
  // shown as "0 B". The last is a bare number and still takes a row.
  reply("traffic.stats", R"({"hours":24,"received":2000000,"sent":1500,"programs":[
      {"received":2000000,"sent":1500,"connections":1,"new":true,"program":"C:\\Apps\\web.exe",
       "label":"web"},
      {"received":999,"sent":0,"connections":12,"new":"true","program":null,"label":"System"},
      {"received":-5,"sent":"1000","new":false,"label":null},
      3],
      "monitor":{"enabled":true,"available":true,"reason":null}})");
  ASSERT_TRUE(traffic({}));
  EXPECT_EQ(out_.str(),
            "last 24 hour(s): 2.0 MB received, 1.5 KB sent\n"
            "RECEIVED  SENT    CONN  NOTE  PROGRAM\n"
            "2.0 MB    1.5 KB  1     new   C:\\Apps\\web.exe\n"
            "999 B     0 B     12          System\n"
            "0 B       0 B     -           -\n"
            "0 B       0 B     -           -\n");
  // The monitor is on and available in this reply, so there is nothing to note.
  EXPECT_EQ(err_.str(), "");

  // An empty list prints the summary line, then "(none)"; the note goes first, on stderr.
  reply("traffic.stats", R"({"hours":"x","programs":[],"monitor":{"enabled":false}})");
  ASSERT_TRUE(traffic({}));
  EXPECT_EQ(out_.str(), "last x hour(s): 0 B received, 0 B sent\n(none)\n");
  EXPECT_EQ(err_.str(), kOffNote);
  // A reply that is no object at all is still printed: the hours become "-" and the sizes 0.
  reply("traffic.stats", "null");
  ASSERT_TRUE(traffic({}));
  EXPECT_EQ(out_.str(), "last - hour(s): 0 B received, 0 B sent\n(none)\n");

  // With --json the reply alone: no note, no summary.
  const std::string r = R"({"hours":24,"programs":[],"monitor":{"enabled":false}})";
  // This reply would give both a note and a summary in text mode, so the empty stream below shows
  // that JSON mode leaves them out.
  reply("traffic.stats", r);
  ASSERT_TRUE(traffic({}, true));
  EXPECT_EQ(out_.str(), output::pretty(parse_json(r)));
  EXPECT_EQ(err_.str(), "");
}

// The busiest programs of a period with more of them say how many there are, counted with the
// most the service gives.
TEST_F(MonitorScripted, TrafficSaysHowManyProgramsItShowsOfHowMany) {
  // `programs` is how many the pretended service has; `last` is the count line expected at the end
  // of the output.
  struct Case {
    std::size_t programs;
    std::vector<std::string> words;
    std::string last;  // empty: no line
  };
  // With 20 programs and a top of 20 the list is full, so it is counted, but the count finds no
  // more and no line appears. With 500 the count stops at the maximum of 200, so the line can only
  // say "200 or more" and points to --hours instead of a larger --top.
  const std::vector<Case> cases = {
      {120, {}, "showing 20 of 120; use --top 120 to see them all"},
      {20, {}, ""},
      {3, {"--top", "2"}, "showing 2 of 3; use --top 3 to see them all"},
      {500, {}, "showing 20 of 200 or more; --top gives up to 200, --hours narrows the period"},
      {500,
       {"--top", "200"},
       "showing 200 of 200 or more; --top gives up to 200, --hours narrows the period"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> sent;
    // A caller of its own in place of the scripted one, because the reply has to depend on the
    // `top` asked for: the first call and the counting call get lists of different length.
    const lists::Caller call = [&](std::string_view method, const json::Value& params) {
      sent.push_back(std::string(method) + " " + json::dump(params));
      json::Value reply = parse_json(R"({"hours":24,"programs":[]})");
      const std::size_t top = params.at("top").get<std::size_t>();
      // Gives as many programs as the service has, but no more than were asked for: 20 of 120 on
      // the first call, all 120 when asked for 200.
      for (std::size_t i = 0; i < std::min(top, c.programs); ++i)
        reply["programs"].push_back(parse_json(R"({"label":"p"})"));
      return CliResult<json::Value>(std::move(reply));
    };
    auto p = testing::parse_words<Traffic>(TopCommand::Traffic, c.words);
    ASSERT_TRUE(p.record);
    // Emptied by hand, since the scripted replies are not used here and the output of the turn
    // before would remain.
    out_.str("");
    ASSERT_TRUE(run_traffic(context(false), *p.record, call)) << c.programs;
    const std::string& out = out_.str();
    // Takes the last line with its line end. The search starts at size - 2 to pass over the final
    // newline; the position after the newline found there is where the last line starts.
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    // Without a count line the last line is a table row, which is treated as "" so that it matches
    // an empty `last`.
    EXPECT_EQ(last.starts_with("showing") ? last : "", c.last.empty() ? "" : c.last + "\n")
        << c.programs;
    // A full list is counted: the same period again, for the most programs.
    if (c.programs >= p.record->top && p.record->top < 200) {
      // Must stop the test on failure, because the next line reads the second element.
      ASSERT_EQ(sent.size(), 2U);
      EXPECT_EQ(sent[1], R"(traffic.stats {"hours":24,"top":200})");
    } else {
      EXPECT_EQ(sent.size(), 1U) << c.programs;
    }
  }
}

TEST_F(MonitorScripted, ConnectionTableAndCountLine) {
  // The raw string needs the delimiter js: the label "svchost.exe (Dnscache)" contains a bracket
  // followed by a quote, which would end a plain raw string.
  reply("connections.list", R"js({"items":[
      {"last":"2024-05-01T11:59:58.5Z","direction":"out","protocol":"tcp",
       "remote_address":"203.0.113.7","host":"example.org","port":443,"received":2000000,
       "sent":1500,"connections":1,"program":"C:\\Apps\\web.exe","label":"web"},
      {"last":"2024-05-01T11:00:00Z","direction":"in","protocol":"udp","remote_address":"*",
       "host":"example","port":53,"received":0,"sent":0,"connections":2,"program":null,
       "label":"System"},
      {"last":"soon","direction":"both","protocol":null,"remote_address":"10.0.0.5","host":"",
       "port":"x","received":999950,"sent":1000,"label":"svchost.exe (Dnscache)"},
      {"remote_address":7,"host":"example"},
      "junk"],
      "total":120,"monitor":{"enabled":true,"available":true}})js");
  ASSERT_TRUE(connections({}));
  // What the rows show: the half second is dropped from the time, and a time that cannot be read
  // is shown as it is. "*" hides the host given with it, an empty host leaves the bare address,
  // and the address 7 is no text, so its host is not shown either. The unknown direction "both"
  // becomes "-". The "junk" item still takes a row, which makes 5 shown of 120.
  EXPECT_EQ(
      out_.str(),
      "LAST                     DIR  PROTO  REMOTE                     PORT  RECEIVED   SENT    "
      "CONN  PROGRAM\n"
      "2024-05-01 11:59:58 UTC  out  tcp    example.org (203.0.113.7)  443   2.0 MB     1.5 KB  "
      "1     C:\\Apps\\web.exe\n"
      "2024-05-01 11:00:00 UTC  in   udp    (other destinations)       53    0 B        0 B     "
      "2     System\n"
      "soon                     -    -      10.0.0.5                   x     1000.0 KB  1.0 KB  "
      "-     svchost.exe (Dnscache)\n"
      "-                        -    -      -                          -     0 B        0 B     "
      "-     -\n"
      "-                        -    -      -                          -     0 B        0 B     "
      "-     -\n"
      "showing 5 of 120; use --limit 120 to see them all\n");

  struct Case {
    std::string reply;
    std::string out;
  };
  // What a single empty item prints: sizes fall back to "0 B", the other cells to "-", and the
  // columns shrink to their headers.
  const std::string row =
      "LAST  DIR  PROTO  REMOTE  PORT  RECEIVED  SENT  CONN  PROGRAM\n"
      "-     -    -      -       -     0 B       0 B   -     -\n";
  // A total given as text, or not at all, counts as 0 and gives no line. Items that are no array
  // read as an empty list, yet the total of 3 is still reported under "(none)".
  const std::vector<Case> cases = {
      {R"({"items":[{}],"total":1})", row},
      {R"({"items":[{}],"total":"120"})", row},
      {R"({"items":[{}]})", row},
      {R"({"items":[{}],"total":2})", row + "showing 1 of 2; use --limit 2 to see them all\n"},
      {R"({"items":[],"total":0})", "(none)\n"},
      {R"({"items":{},"total":3})", "(none)\nshowing 0 of 3; use --limit 3 to see them all\n"},
  };
  for (const auto& c : cases) {
    reply("connections.list", c.reply);
    ASSERT_TRUE(connections({}));
    EXPECT_EQ(out_.str(), c.out) << c.reply;
    // The reply is set again before the JSON run, which must print it as it came, without table or
    // count line.
    reply("connections.list", c.reply);
    ASSERT_TRUE(connections({}, true));
    EXPECT_EQ(out_.str(), output::pretty(parse_json(c.reply))) << c.reply;
  }
}

// Both commands must give the same note for the same `monitor` value, and none in JSON mode.
TEST_F(MonitorScripted, NotesOnStandardErrorOnlyInTextMode) {
  struct Case {
    std::string monitor;
    std::string note;
  };
  // Off is reported before not available, so the first case hides its reason "x". The note about
  // being off needs an explicit false: with `enabled` missing, the third case goes on to "not
  // available". The state line of `kesp monitor` differs, as it takes a missing `enabled` for off.
  const std::vector<Case> cases = {
      {R"({"enabled":false,"available":false,"reason":"x"})", std::string(kOffNote)},
      {R"({"enabled":true,"available":false,"reason":"no ETW session"})",
       "note: the network monitor is not available: no ETW session\n"},
      {R"({"available":false,"reason":null})", "note: the network monitor is not available: -\n"},
      {R"({"enabled":true,"available":true})", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    for (const char* method : {"traffic.stats", "connections.list"}) {
      const std::string r = R"({"monitor":)" + c.monitor + "}";
      reply(method, r);
      ASSERT_TRUE(std::string(method) == "traffic.stats" ? traffic({}) : connections({}));
      EXPECT_EQ(err_.str(), c.note) << method << " " << c.monitor;
      reply(method, r);
      ASSERT_TRUE(std::string(method) == "traffic.stats" ? traffic({}, true)
                                                         : connections({}, true));
      EXPECT_EQ(err_.str(), "") << method;
    }
  }
  // A reply without `monitor` gives no note.
  reply("traffic.stats", "{}");
  ASSERT_TRUE(traffic({}));
  EXPECT_EQ(err_.str(), "");
}

TEST_F(MonitorScripted, MonitorStateAndSwitches) {
  // Each reply is run twice: `line` is the text output and `json` the output with --json.
  struct Case {
    std::string reply;
    std::string line;
    std::string json;
  };
  const std::vector<Case> cases = {
      {R"({"monitor":{"enabled":true,"available":true,"reason":null}})",
       "network monitor: on: traffic is recorded ('kesp traffic', 'kesp connections')\n",
       "{\n  \"enabled\": true,\n  \"available\": true,\n  \"reason\": null\n}\n"},
      {R"({"version":"x","monitor":{"enabled":true,"available":false,"reason":"no ETW\u001b"}})",
       "network monitor: on, but not available: no ETW\\u{1b}\n",
       "{\n  \"enabled\": true,\n  \"available\": false,\n  \"reason\": \"no ETW\\u001b\"\n}\n"},
      {R"({"monitor":{"enabled":true}})", "network monitor: on, but not available: -\n",
       "{\n  \"enabled\": true\n}\n"},
      {R"({"monitor":{"enabled":false,"available":true}})",
       "network monitor: off ('kesp monitor on')\n",
       "{\n  \"enabled\": false,\n  \"available\": true\n}\n"},
      {R"({"monitor":{"enabled":"true"}})", "network monitor: off ('kesp monitor on')\n",
       "{\n  \"enabled\": \"true\"\n}\n"},
      {"{}", "network monitor: off ('kesp monitor on')\n", "null\n"},
      {"[]", "network monitor: off ('kesp monitor on')\n", "null\n"},
  };
  for (const auto& c : cases) {
    reply("status", c.reply);
    ASSERT_TRUE(monitor({}));
    EXPECT_EQ(out_.str(), c.line) << c.reply;
    reply("status", c.reply);
    ASSERT_TRUE(monitor({}, true));
    EXPECT_EQ(out_.str(), c.json) << c.reply;
  }
  // Words, the method they must call, and the line printed on success.
  const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> switches = {
      {{"on"}, "settings.set_monitor", "network monitor on\n"},
      {{"off"},
       "settings.set_monitor",
       "network monitor off; the history stays until it expires\n"},
      {{"clear"}, "monitor.clear", "network monitor history deleted\n"},
  };
  for (const auto& [words, method, line] : switches) {
    // The count in the reply appears only with --json; in text mode the fixed line is printed
    // whatever the reply holds.
    reply(method, R"({"programs":3})");
    ASSERT_TRUE(monitor(words));
    EXPECT_EQ(out_.str(), line);
    reply(method, R"({"programs":3})");
    ASSERT_TRUE(monitor(words, true));
    EXPECT_EQ(out_.str(), "{\n  \"programs\": 3\n}\n");
  }
  // Errors pass through unchanged and print nothing, not even a note.
  replies_.clear();
  // The streams still hold the output of the loop above and are emptied by hand, so that the
  // checks at the end cover the failing commands alone.
  out_.str("");
  err_.str("");
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{}, {"on"}, {"off"}, {"clear"}}) {
    // With no reply set, the call fails with the message "broken", which must come back as it is.
    auto st = monitor(words);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "broken");
  }
  EXPECT_FALSE(traffic({}));
  EXPECT_FALSE(connections({}));
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

// Texts from the service can hold control characters that would move the cursor or recolour a
// terminal. The test looks both for the raw characters, which must be gone, and for their visible
// escapes, which must be there.
TEST_F(MonitorScripted, HostileTextsAreShownEscaped) {
  // Long enough to show that a label is printed whole and not cut to a column width.
  const std::string long_label = std::string(3000, 'x');
  // The first program hides a bell character in its path. The second has a number as its program,
  // so its long label is printed instead. Even `hours`, normally a number, is given as text with
  // an escape sequence.
  reply("traffic.stats", R"({"hours":"24\u001b[2J","programs":[{"program":"C:\\a\u0007.exe",)"
                         R"("label":"l"},{"program":5,"label":")" +
                             long_label + R"("}]})");
  ASSERT_TRUE(traffic({}));
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(out_.str().find('\x07'), std::string::npos);
  EXPECT_NE(out_.str().find("last 24\\u{1b}[2J hour(s)"), std::string::npos) << out_.str();
  // The path has one backslash, which comes out doubled because this text also holds an escaped
  // character. The path in the table test has none to escape and keeps its single backslashes.
  EXPECT_NE(out_.str().find("C:\\\\a\\u{7}.exe\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find(long_label + "\n"), std::string::npos);
  // U+202E reverses the direction of the text after it, and U+009B is a one-character form of the
  // sequence start that ESC [ gives. Both lie outside ASCII, so a check for low control codes
  // alone would miss them.
  reply("connections.list",
        R"({"items":[{"remote_address":"1.2.3.4","host":"evil\u202e\u001b]0;x\u0007",)"
        R"("program":"p\u009b"}],"total":1})");
  ASSERT_TRUE(connections({}));
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(out_.str().find("\u202e"), std::string::npos);
  EXPECT_EQ(out_.str().find("\u009b"), std::string::npos);
  // The host is escaped inside the combined cell, while the address in brackets stays readable
  // after it.
  EXPECT_NE(out_.str().find("evil\\u{202e}\\u{1b}]0;x\\u{7} (1.2.3.4)"), std::string::npos)
      << out_.str();
}

TEST(MonitorCells, ByteSizes) {
  // Sizes step by 1000, so 1536 is 1.5 KB. The unit is chosen before rounding: 999950 is still
  // below a million, and its 999.95 KB rounds to "1000.0 KB". TB is the largest unit, so the
  // number before it just grows. 1.5e3 would be 1500 but is written as a fraction, which reads as
  // 0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0 B"},
      {"999", "999 B"},
      {"1000", "1.0 KB"},
      {"1536", "1.5 KB"},
      {"999950", "1000.0 KB"},
      {"1500000", "1.5 MB"},
      {"10000000000000000", "10000.0 TB"},
      {"-1", "0 B"},
      {"1.5e3", "0 B"},
      {"\"1000\"", "0 B"},
      {"null", "0 B"},
  };
  for (const auto& [value, text] : cases) {
    // The value is pasted in as JSON source, which is why the text case carries its own quotes.
    const auto rows = fill_traffic_rows(parse_json(R"([{"received":)" + value + "}]"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], text) << value;
    // The entry has no `sent`, so this checks the missing field on each turn.
    EXPECT_EQ(rows[0][1], "0 B") << value;
  }
  // An object in place of the array gives no rows and no error.
  EXPECT_TRUE(fill_traffic_rows(parse_json(R"({"a":1})")).empty());
}

TEST(MonitorCells, DnsAnswers) {
  EXPECT_EQ(json::dump(dns_answers(std::nullopt, "1.2.3.4")), "[]");
  // "" makes an optional that holds an empty text, which is not the same as nullopt, so an answer
  // with an empty name is expected.
  EXPECT_EQ(json::dump(dns_answers("", "1.2.3.4")), R"([{"name":"","addresses":["1.2.3.4"]}])");
  EXPECT_EQ(json::dump(dns_answers("example.org", "203.0.113.7")),
            R"([{"name":"example.org","addresses":["203.0.113.7"]}])");
}

}  // namespace
}  // namespace kesp::cli::commands::monitor

/*
 * Runs `kesp blocked` from its command-line words to the printed text against a scripted service.
 * Each fixture test scripts a reply, calls run_words, and then compares the recorded calls, the
 * output and error streams or the returned error. The clock is fixed and times are shown in UTC,
 * so the expected texts are the same on every machine and day. The last test leaves the service
 * out and checks hour_bars on its own.
 */
#include "cli/commands/insights.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cli/args/testing/parse_words.hpp"
#include "cli/commands/testing/scripted_service.hpp"
#include "cli/output.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli::commands::insights {
namespace {

namespace json = core::json;
namespace api = core::api;

using testing::joined;

using testing::parse_json;

// Times shown as the service sent them in UTC, so the report does not depend on this machine's
// zone (the local conversion is the time library's).
std::string utc_text(core::time::Timestamp t) { return "L" + t.to_string(); }

// Shared by the tests that go through the inner run; the scripted service stands behind caller(),
// and the streams are read back from out_ and err_.
class BlockedScripted : public testing::ScriptedService {
 protected:
  // A failed parse is reported with the words that caused it, and the run then goes on with a
  // default Blocked, so the optional is never read while empty. The clock always says 2026-12-28
  // 12:00 UTC, which fixes what a period such as "2h" means.
  CliStatus run_words(const std::vector<std::string>& words, bool json_mode = false) {
    auto p = testing::parse_words<Blocked>(TopCommand::Blocked, words);
    EXPECT_TRUE(p.record) << joined(words) << p.exit.err;
    CliContext ctx;
    ctx.json = json_mode;
    ctx.reason = "never sent";
    return run(ctx, p.record.value_or(Blocked{}), caller(), utc_text,
               [] { return core::time::Timestamp::from_civil(2026, 12, 28, 12, 0, 0); });
  }
};

// A copy of the text in insights.cpp, kept apart on purpose of the comparison: a change of wording
// there must be made here as well.
constexpr std::string_view kNote =
    "note: blocked-connection events are not available (see 'kesp status', block_events)\n";

// Checks what is sent for each option, then that a bad --since sends nothing, and last that a
// service error comes back as it is.
TEST_F(BlockedScripted, ParamsOfTheListAndTheReport) {
  struct Case {
    std::vector<std::string> words;
    std::string call;
  };
  // An option left out adds no key, while an empty --program is sent as "". A bare date means
  // midnight UTC, 10:30 at +02:00 becomes 08:30Z, and "2h" becomes 10:00 by the fixed clock.
  const std::vector<Case> cases = {
      {{}, "blocked.list {}"},
      {{"--limit", "5", "--program", "", "--since", "2026-11-01"},
       R"(blocked.list {"limit":5,"program":"","since":"2026-11-01T00:00:00Z"})"},
      {{"--since", "2026-11-01T10:30:00.25+02:00", "--limit", "1"},
       R"(blocked.list {"limit":1,"since":"2026-11-01T08:30:00.250Z"})"},
      {{"--since", "2h"}, R"(blocked.list {"since":"2026-12-28T10:00:00Z"})"},
      {{"--program", "C:\\x.exe"}, R"(blocked.list {"program":"C:\\x.exe"})"},
      {{"--stats"}, "blocked.stats {}"},
      {{"--stats", "--top", "50", "--hours", "1"}, R"(blocked.stats {"hours":1,"top":50})"},
  };
  // calls_ must hold exactly one entry per case, so a list short enough to need no counting is
  // scripted and no second call follows.
  for (const auto& c : cases) {
    reply("blocked.list", R"({"available":true,"items":[]})");
    // This reply lacks most fields of the report. That does no harm here because --json prints it
    // without decoding it.
    replies_["blocked.stats"] = R"({"since":"2026-11-01T00:00:00Z"})";
    (void)run_words(c.words, true);
    EXPECT_EQ(calls_, std::vector<std::string>{c.call}) << joined(c.words);
  }
  // The message repeats the value as it was typed, and exit code 2 marks a usage error. The last
  // of the three shows that a date and time joined by a blank are refused.
  for (const char* since : {"yesterday", "2026-13-01", "2026-11-01 10:00"}) {
    reply("blocked.list", "{}");
    auto st = run_words({"--since", since});
    ASSERT_FALSE(st) << since;
    EXPECT_EQ(st.error().exit_code(), 2);
    EXPECT_EQ(st.error().message(), std::string("invalid time '") + since +
                                        "' for --since (use an RFC 3339 time such as "
                                        "2026-11-01T00:00:00Z, a date YYYY-MM-DD (a UTC day) or a "
                                        "period back from now such as 90s, 5m, 2h or 7d)");
    EXPECT_TRUE(calls_.empty()) << since;
  }
  // The history keeps seven days.
  reply("blocked.list", "{}");
  // Eight days is a well-formed period, so it gets the message about the limit and not the one
  // about an invalid time.
  auto week = run_words({"--since", "8d"});
  ASSERT_FALSE(week);
  EXPECT_EQ(week.error().message(), "--since must be at most 7d (got '8d')");
  EXPECT_TRUE(calls_.empty());
  // A service error passes through unchanged, and nothing is printed.
  replies_.clear();
  // With its replies cleared, the scripted service fails every call with "broken". Both the table
  // and the report must hand that error on before they write anything.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{}, {"--stats"}}) {
    auto st = run_words(words);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "broken");
  }
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(BlockedScripted, TableCells) {
  // The items run from complete to useless. An empty host still shows "()", "learned" wins over
  // the lists in NOTE, and a numeric protocol is printed as a number. A port of -1, a port given
  // as text and a host that is a number are left out, and the bare 7 still makes a row of dashes.
  reply("blocked.list", R"({"available":true,"items":[
      {"time":"2026-11-01T08:30:00.123Z","count":4,"direction":"out","protocol":"tcp",
       "remote_address":"203.0.113.5","remote_port":443,"host":"","pid":1200,
       "program":"C:\\Apps\\x.exe","lists":["a","b"]},
      {"time":"2026-11-01T09:00:00Z","count":1,"direction":"in","protocol":17,
       "remote_address":"2001:db8::1","pid":null,"learned":"2026-10-01T00:00:00Z",
       "lists":["a"],"program":null},
      {"time":"short","remote_address":"198.51.100.1","remote_port":-1,"host":"example.org",
       "lists":[],"direction":true},
      {"remote_port":"443","host":5,"lists":[1]},
      7]})");
  ASSERT_TRUE(run_words({}));
  EXPECT_EQ(
      out_.str(),
      "TIME                     N  DIR  PROTO  REMOTE                      PID   NOTE      "
      "PROGRAM\n"
      "2026-11-01 08:30:00 UTC  4  out  tcp    203.0.113.5:443 ()          1200  list:a,b  "
      "C:\\Apps\\x.exe\n"
      "2026-11-01 09:00:00 UTC  1  in   17     2001:db8::1                 -     learned   -\n"
      "short                    -  yes  -      198.51.100.1 (example.org)  -     -         -\n"
      "-                        -  -    -      -                           -     -         -\n"
      "-                        -  -    -      -                           -     -         -\n");
  EXPECT_EQ(err_.str(), "");
}

// The list has no total: when the limit cut it, a second call counts the records.
TEST_F(BlockedScripted, SaysHowManyItShowsOfHowMany) {
  // The line appears only when records were left out: 100 records under the default limit of 100
  // need none, 150 do. With 5000 the count stops at 1000, the most --limit allows, so the text
  // says "or more" and suggests a narrower time instead of a limit that shows all.
  const struct {
    std::vector<std::string> words;
    std::size_t records;
    std::string last;
  } cases[] = {
      {{"--limit", "2"}, 5, "\nshowing 2 of 5; use --limit 5 to see them all\n"},
      {{"--limit", "3"}, 2, ""},
      {{}, 150, "\nshowing 100 of 150; use --limit 150 to see them all\n"},
      {{}, 100, ""},
      {{},
       5000,
       // The list has no --until.
       "\nshowing 100 of 1000 or more; --limit gives up to 1000, --since narrows the time\n"},
  };
  for (const auto& c : cases) {
    listing("blocked.list", c.records, 100, "{}", R"("available":true,)");
    ASSERT_TRUE(run_words(c.words)) << joined(c.words);
    // An empty `last` means that no such line may appear. This needs its own check, since every
    // text ends with an empty one.
    EXPECT_EQ(out_.str().find("showing") != std::string::npos, !c.last.empty()) << out_.str();
    if (!c.last.empty()) {
      EXPECT_TRUE(out_.str().ends_with(c.last)) << joined(c.words) << out_.str();
    }
  }
}

TEST_F(BlockedScripted, AvailabilityNoteAndEmptyTables) {
  struct Case {
    std::string reply;
    bool note;
  };
  // Only the boolean false brings the note; the text "false", the number 0 and a missing key do
  // not. A reply whose items are missing or no array, or that is null, still prints as an empty
  // table.
  const std::vector<Case> cases = {
      {R"({"available":false,"items":[]})", true},
      {R"({"available":false})", true},
      {R"({"available":true,"items":[]})", false},
      {R"({"items":[]})", false},
      {R"({"available":"false","items":{}})", false},
      {R"({"available":0,"items":null})", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    reply("blocked.list", c.reply);
    ASSERT_TRUE(run_words({})) << c.reply;
    EXPECT_EQ(out_.str(), "(none)\n") << c.reply;
    EXPECT_EQ(err_.str(), c.note ? std::string(kNote) : "") << c.reply;
    // With --json the reply and the total of its items, and never the note.
    reply("blocked.list", c.reply);
    ASSERT_TRUE(run_words({}, true)) << c.reply;
    json::Value want = parse_json(c.reply);
    // The total is added only to an object with an array of items, so null and a reply without
    // items are expected back unchanged. It is 0 because each array here is empty.
    if (want.is_object() && want.contains("items") && want["items"].is_array()) want["total"] = 0;
    EXPECT_EQ(out_.str(), output::pretty(want)) << c.reply;
    EXPECT_EQ(err_.str(), "") << c.reply;
  }
}

TEST_F(BlockedScripted, HostileTextsAreShownEscaped) {
  // Far longer than any column, to show that the program is printed whole.
  const std::string long_program = "C:\\" + std::string(5000, 'p') + ".exe";
  reply("blocked.list", R"({"items":[{"time":"2026-11-01T08:30:00Z\u001b[2J",)"
                        R"("remote_address":"1.2.3.4\u0007","host":"evil\u202e.com",)"
                        R"("program":")" +
                            json::dump(json::Value(long_program)).substr(1) +
                            R"(,"lists":["x\u001b"]}]})");
  ASSERT_TRUE(run_words({}));
  const std::string text = out_.str();
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  EXPECT_EQ(text.find("\u202e"), std::string::npos);
  EXPECT_NE(text.find("1.2.3.4\\u{7} (evil\\u{202e}.com)"), std::string::npos) << text;
  EXPECT_NE(text.find("list:x\\u{1b}"), std::string::npos) << text;
  // The newline right after the program shows that it was neither cut nor followed by padding.
  EXPECT_NE(text.find(long_program + "\n"), std::string::npos);

  // The report escapes programs and addresses too; padding counts what is shown.
  reply("blocked.stats", R"({"since":"2026-11-01T00:00:00Z","until":"2026-11-01T01:00:00Z",)"
                         R"("available":true,"total_attempts":1,"entries":1,"programs":1,)"
                         R"("hourly":[],"top_programs":[{"program":"a\u001bb","attempts":1,)"
                         R"("last_time":"2026-11-01T00:30:00Z"}],"top_remotes":[)"
                         R"({"address":"\u001b1","attempts":1,"programs":1}]})");
  ASSERT_TRUE(run_words({"--stats"}));
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos);
  EXPECT_NE(out_.str().find("      1  L2026-11-01T00:30:00Z  a\\u{1b}b\n"), std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("      1  \\u{1b}1" + std::string(33, ' ') + "  1 program(s)\n"),
            std::string::npos)
      << out_.str();
}

// A complete reply around the three given arrays. Its totals are fixed and need not agree with the
// arrays, since the report prints them as sent. The offset of +01:00 in `since` must come out as
// 14:00Z, and the unknown key `extra` must be ignored.
std::string stats_reply(std::string_view hourly, std::string_view programs,
                        std::string_view remotes, bool available = true) {
  return std::string(R"({"since":"2026-10-25T15:00:00+01:00","until":"2026-11-01T14:37:12Z",)") +
         R"("available":)" + (available ? "true" : "false") +
         R"(,"total_attempts":4,"entries":2,"programs":1,"hourly":)" + std::string(hourly) +
         R"(,"top_programs":)" + std::string(programs) + R"(,"top_remotes":)" +
         std::string(remotes) + R"(,"extra":"ignored"})";
}

TEST_F(BlockedScripted, StatisticsReport) {
  // Objects and arrays are mixed on purpose, as both forms of a record must be read. The program
  // is once null and once missing, and both must read "unknown program".
  reply("blocked.stats",
        stats_reply(
            R"([{"start":"2026-11-01T12:00:00Z","attempts":0},)"
            R"({"start":"2026-11-01T13:00:00Z","attempts":1},)"
            R"(["2026-11-01T14:00:00Z",50],{"start":"2026-11-01T15:00:00Z","attempts":100}])",
            R"([{"program":"C:\\Apps\\x.exe","attempts":3,"last_time":"2026-11-01T14:00:00Z"},)"
            R"({"program":null,"attempts":1,"last_time":"2026-11-01T13:10:00Z"},)"
            R"({"attempts":12345678,"last_time":"2026-11-01T13:10:00Z"}])",
            R"([{"address":"203.0.113.5","attempts":4,"programs":2},)"
            R"(["2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff:0000:1111",1,1]])"));
  ASSERT_TRUE(run_words({"--stats"}));
  EXPECT_EQ(out_.str(),
            "L2026-10-25T14:00:00Z \u2013 L2026-11-01T14:37:12Z: 4 blocked attempts, 1 programs\n"
            "last 4 h  | \u2582\u2585\u2588|  (max 100 per hour)\n"
            "\n"
            "TOP PROGRAMS\n"
            "      3  L2026-11-01T14:00:00Z  C:\\Apps\\x.exe\n"
            "      1  L2026-11-01T13:10:00Z  unknown program\n"
            "12345678  L2026-11-01T13:10:00Z  unknown program\n"
            "\n"
            "TOP REMOTE ADDRESSES\n"
            "      4  203.0.113.5" +
                std::string(29, ' ') +
                "  2 program(s)\n"
                "      1  2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff:0000:1111  1 program(s)\n");
  EXPECT_EQ(err_.str(), "");

  // Nothing hourly, no top lists; an explicit false writes the note.
  reply("blocked.stats", stats_reply("[]", "[]", "[]", false));
  ASSERT_TRUE(run_words({"--stats"}));
  // Without hours there are no bars and the maximum is 0, and a section without entries loses its
  // title and its blank line too.
  EXPECT_EQ(out_.str(),
            "L2026-10-25T14:00:00Z \u2013 L2026-11-01T14:37:12Z: 4 blocked attempts, 1 programs\n"
            "last 0 h  ||  (max 0 per hour)\n");
  EXPECT_EQ(err_.str(), kNote);

  // Every hour of a longer window is drawn: 24 buckets one bar each, more several a bar, the
  // newest bar whole; counts of 0 only give blanks.
  const std::string full = "\u2588";
  struct Case {
    std::size_t buckets;
    std::string line;
  };
  // The first six hours have 9 attempts each and the rest none. In the case of 25 hours the bars
  // are two hours wide: the first holds hour 0 alone (9), the next two hold 18 each, and the
  // fourth holds hour 5 and an empty one (9). Of a maximum of 18, 9 is level 4, which is U+2585.
  const std::vector<Case> cases = {
      {24, "last 24 h  |" + full + full + full + full + full + full + std::string(18, ' ') +
               "|  (max 9 per hour)"},
      {30, "last 30 h  |" + full + full + full + std::string(12, ' ') +
               "|  (one bar per 2 h, max 18 per 2 h)"},
      {48, "last 48 h  |" + full + full + full + std::string(21, ' ') +
               "|  (one bar per 2 h, max 18 per 2 h)"},
      // 168 hours: seven a bar; the first six hours make the first bar.
      {168, "last 168 h  |" + full + std::string(23, ' ') + "|  (one bar per 7 h, max 54 per 7 h)"},
      // The oldest bar holds the one hour left over.
      {25, "last 25 h  |\u2585" + full + full + "\u2585" + std::string(9, ' ') +
               "|  (one bar per 2 h, max 18 per 2 h)"},
  };
  for (const auto& c : cases) {
    std::string hourly = "[";
    for (std::size_t i = 0; i < c.buckets; ++i) {
      hourly += std::string(i ? "," : "") + R"({"start":"2026-11-01T00:00:00Z","attempts":)" +
                (i < 6 ? "9" : "0") + "}";
    }
    hourly += "]";
    reply("blocked.stats", stats_reply(hourly, "[]", "[]"));
    ASSERT_TRUE(run_words({"--stats"}));
    EXPECT_NE(out_.str().find("\n" + c.line + "\n"), std::string::npos) << c.buckets << out_.str();
  }

  // With --json the reply as it came, also one the report could not read.
  for (const char* r : {R"({"since":"x"})", "[]"}) {
    reply("blocked.stats", r);
    ASSERT_TRUE(run_words({"--stats"}, true));
    EXPECT_EQ(out_.str(), output::pretty(parse_json(r)));
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(BlockedScripted, ReportOfAnUnreadableReplyIsALocalError) {
  struct Case {
    std::string reply;
    std::string message;
  };
  const std::string full = stats_reply("[]", "[]", "[]");
  // Takes one key out of a reply that is otherwise complete, so the missing field is the only
  // thing the decoder can object to.
  auto without = [&](std::string_view key) {
    json::Value v = parse_json(full);
    v.erase(std::string(key));
    return json::dump(v);
  };
  // Where a message ends after the colon, only the prefix is fixed and the decoder's own wording
  // is left open. The program without any name is refused for `last_time`, not for `program`,
  // which is optional.
  const std::vector<Case> cases = {
      // `entries` is never shown, yet it must be there.
      {without("entries"), "unexpected response: missing field `entries`"},
      {without("top_remotes"), "unexpected response: missing field `top_remotes`"},
      {R"({"since":"2026-11-01T00:00:00Z","until":"yesterday"})", "unexpected response: "},
      {stats_reply(R"([{"start":"2026-11-01T00:00:00Z","attempts":-1}])", "[]", "[]"),
       "unexpected response: "},
      {stats_reply(R"([["2026-11-01T00:00:00Z"]])", "[]", "[]"),
       "unexpected response: invalid length 1, expected struct HourBucket with 2 elements"},
      {stats_reply("[]", R"([{"attempts":1}])", "[]"),
       "unexpected response: missing field `last_time`"},
      {stats_reply("[]", "[]", R"([{"address":null,"attempts":1,"programs":1}])"),
       "unexpected response: "},
      {"null", "unexpected response: "},
  };
  for (const auto& c : cases) {
    reply("blocked.stats", c.reply);
    auto st = run_words({"--stats"});
    ASSERT_FALSE(st) << c.reply;
    EXPECT_EQ(st.error().kind(), CliError::Kind::Local);
    EXPECT_EQ(st.error().exit_code(), 1);
    // rfind with position 0 finds the text only at the very start, so this is a prefix check.
    EXPECT_EQ(st.error().message().rfind(c.message, 0), 0u) << st.error().message();
    // The report is written only after the whole reply has been decoded, so a failure leaves no
    // half-printed text and no note.
    EXPECT_EQ(out_.str(), "") << c.reply;
    EXPECT_EQ(err_.str(), "") << c.reply;
  }
}

TEST(HourBars, OneCharacterPerCount) {
  const std::string b1 = "\u2582", b4 = "\u2585", b7 = "\u2588";
  struct Case {
    std::vector<std::uint64_t> counts;
    std::string bars;
  };
  // With {1, 7, 6, 2} the maximum is 7 and each count is its own level. A count of 1 beside a
  // million still shows the smallest bar, so it is not taken for 0. The last two cases lie near
  // the 64-bit limit, where multiplying the maximum by 7 would wrap round and give wrong levels.
  const std::vector<Case> cases = {
      {{}, ""},
      {{0, 1, 50, 100}, " " + b1 + b4 + b7},
      {{0, 0, 0}, "   "},
      {{5}, b7},
      {{1, 7, 6, 2}, b1 + b7 + "\u2587" + "\u2583"},
      {{1, 1000000}, b1 + b7},
      {{18446744073709551615u, 18446744073709551614u, 1}, b7 + b7 + b1},
      {{9223372036854775807u, 18446744073709551615u}, b4 + b7},
  };
  for (const auto& c : cases) EXPECT_EQ(hour_bars(c.counts), c.bars) << c.counts.size();
  // The lowest block is never used.
  for (std::uint64_t c = 1; c <= 1000; ++c) {
    // The second count holds the maximum at 1000, so the loop tries every share from a thousandth
    // to the whole.
    const std::vector<std::uint64_t> counts = {c, 1000};
    EXPECT_EQ(hour_bars(counts).find("\u2581"), std::string::npos) << c;
  }
}

}  // namespace
}  // namespace kesp::cli::commands::insights

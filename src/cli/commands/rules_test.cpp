/*
 * Checks the rules commands without a service: command words are parsed into a RulesCommand, then
 * either build_request is compared with the exact method and JSON, or print_reply is fed a made-up
 * reply and its text compared. The tests of requests need no shared state. The tests of printing
 * use a fixture that redirects the output streams into memory for the length of each test.
 * Expected texts are compared to the byte in most places, so a change of key order, padding or
 * wording shows up here.
 */
#include "cli/commands/rules.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/args/testing/parse_words.hpp"
#include "cli/commands/rules_params.hpp"
#include "cli/output.hpp"
#include "core/api/params.hpp"
#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli::commands::rules {
namespace {

namespace json = core::json;
namespace api = core::api;
namespace model = core::model;

// A parse failure is recorded and an empty command returned, so the test goes on. EXPECT is used
// because gtest's ASSERT macros need a function that returns void.
RulesCommand parsed(const std::vector<std::string>& words) {
  auto p = testing::parse_words<RulesCommand>(TopCommand::Rules, words);
  EXPECT_TRUE(p.record) << p.exit.err;
  return p.record.value_or(RulesCommand{});
}

json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(ParamsBuilder, KeysKeepTheirPlaceAndOptionalsStayOut) {
  params::Params p = params::empty();
  params::put_text(p, "id", "a");
  params::put_bool(p, "enabled", true);
  params::put_text(p, "id", "b");  // replaced in place
  // These three absent values must leave no trace in the output, neither a key nor a null.
  params::put_opt_u64(p, "expires_in_secs", std::nullopt);
  params::put_opt_u32(p, "hours", std::nullopt);
  params::put_opt_time(p, "since", std::nullopt);
  params::put_i32(p, "priority", -7);
  // The largest 64-bit unsigned value, which would change if it passed through a signed integer or
  // a double on the way.
  params::put_u64(p, "limit", 18446744073709551615u);
  params::put_text_list(p, "include", {});
  // Number 47 has no name here and is written as a JSON number, while the next line gives a text.
  params::put_protocol(p, "protocol", model::Protocol::from_ip_number(47));
  params::put_protocol(p, "p2", model::Protocol::icmpv6());
  // A time in whole seconds is written without a fraction.
  params::put_opt_time(p, "until", core::time::Timestamp::from_civil(2024, 5, 1, 12, 0, 0));
  params::put_opt_u32(p, "keep_days", 30u);
  params::put_direction(p, "direction", model::Direction::In);
  params::put_action(p, "action", model::Action::Block);
  params::put_object(p, "patch", params::empty());
  // "id" still comes first although its second value was put after "enabled".
  EXPECT_EQ(json::dump(p),
            R"({"id":"b","enabled":true,"priority":-7,"limit":18446744073709551615,)"
            R"("include":[],"protocol":47,"p2":"icmpv6","until":"2024-05-01T12:00:00Z",)"
            R"("keep_days":30,"direction":"in","action":"block","patch":{}})");
}

// The request each good command line sends, byte for byte; and each reads back as the params
// record the service reads it with.
TEST(RulesRequests, GoldenParams) {
  struct Case {
    std::vector<std::string> words;
    // Sets the context's reason to "why". Reads are run with it too, to show that list, show and
    // plain orphans do not send it.
    bool with_reason;
    std::string method;
    std::string params;
  };
  // The options are often typed in another order than the expected keys, which shows that the
  // order comes from the code and not from the command line. Spellings are normalized on the way:
  // "Block" becomes "block", "inbound" becomes "in" and "OUT" becomes "out". The long `add` also
  // covers an empty text that is still sent, a protocol given by number, and " 2d " turning into 2
  // * 86400 = 172800 seconds.
  const std::vector<Case> cases = {
      {{"list"}, true, "rules.list", "{}"},
      {{"list", "--owner", "all", "--limit", "1"},
       false,
       "rules.list",
       R"({"owner":"all","limit":1})"},
      {{"list", "--limit", "5", "--origin", "hash", "--action", "Block", "--direction", "inbound",
        "--text", "t", "--program", "p", "--owner", "foreign"},
       true,
       "rules.list",
       R"({"owner":"foreign","program":"p","text":"t","direction":"in","action":"block",)"
       R"("origin":"hash","limit":5})"},
      {{"list", "--offset", "5000", "--enabled", "no", "--limit", "100"},
       false,
       "rules.list",
       R"({"enabled":false,"limit":100,"offset":5000})"},
      {{"show", "foreign:0123456789abcdef"},
       true,
       "rules.get",
       R"({"id":"foreign:0123456789abcdef"})"},
      {{"add", "--name", "x", "--direction", "out", "--action", "block"},
       false,
       "rules.create",
       R"({"spec":{"name":"x","direction":"out","action":"block","enabled":true},)"
       R"("until_restart":false})"},
      {{"add",        "--description",  "d",           "--remote-addresses",
        "10.0.0.0/8", "--remote-ports", "443",         "--local-ports",
        "",           "--protocol",     "47",          "--service",
        "svc",        "--program",      "C:\\web.exe", "--action",
        "allow",      "--direction",    "in",          "--name",
        "web",        "--disabled",     "--for",       " 2d "},
       true,
       "rules.create",
       R"({"spec":{"name":"web","direction":"in","action":"allow","enabled":false,)"
       R"("program":"C:\\web.exe","service":"svc","protocol":47,"local_ports":"",)"
       R"("remote_ports":"443","remote_addresses":"10.0.0.0/8","description":"d"},)"
       R"("expires_in_secs":172800,"until_restart":false,"reason":"why"})"},
      {{"add", "--name", "x", "--direction", "out", "--action", "allow", "--protocol", "udp",
        "--until-restart"},
       false,
       "rules.create",
       R"({"spec":{"name":"x","direction":"out","action":"allow","enabled":true,)"
       R"("protocol":"udp"},"until_restart":true})"},
      {{"set", "r1", "--revision", "3", "--remote-ports", "80", "--action", "block"},
       true,
       "rules.update",
       R"({"id":"r1","patch":{"action":"block","remote_ports":"80"},"expected_revision":3,)"
       R"("reason":"why"})"},
      {{"set", "r1", "--name", "n", "--direction", "OUT", "--protocol", "any"},
       false,
       "rules.update",
       R"({"id":"r1","patch":{"name":"n","direction":"out","protocol":"any"}})"},
      {{"set", "r1", "--description", "d", "--direction", "in", "--service", "s", "--program", "p"},
       false,
       "rules.update",
       R"({"id":"r1","patch":{"program":"p","service":"s","direction":"in","description":"d"}})"},
      {{"enable", "r1"},
       true,
       "rules.update",
       R"({"id":"r1","patch":{"enabled":true},"reason":"why"})"},
      {{"disable", "r1"}, false, "rules.update", R"({"id":"r1","patch":{"enabled":false}})"},
      {{"rm", "r1"}, true, "rules.delete", R"({"id":"r1","reason":"why"})"},
      {{"rm", "r1"}, false, "rules.delete", R"({"id":"r1"})"},
      {{"orphans"}, true, "rules.orphans", "{}"},
      {{"orphans", "--cleanup"}, false, "rules.cleanup_orphans", "{}"},
      {{"orphans", "--cleanup"}, true, "rules.cleanup_orphans", R"({"reason":"why"})"},
  };
  for (const auto& c : cases) {
    CliContext ctx;
    if (c.with_reason) ctx.reason = "why";
    auto req = build_request(ctx, parsed(c.words));
    // ASSERT and not EXPECT, because the lines below dereference the request.
    ASSERT_TRUE(req) << c.words[0] << " " << req.error().message();
    EXPECT_EQ(req->method, c.method) << c.params;
    EXPECT_EQ(json::dump(req->params), c.params);

    // Stays true for the two orphans methods, which have no params record to be read back with in
    // this test.
    bool reads = true;
    if (c.method == "rules.list") {
      reads = api::read_params<api::RulesListParams>(&req->params).has_value();
    } else if (c.method == "rules.get") {
      reads = api::read_params<api::IdParams>(&req->params).has_value();
    } else if (c.method == "rules.create") {
      reads = api::read_params<api::RuleCreateParams>(&req->params).has_value();
    } else if (c.method == "rules.update") {
      reads = api::read_params<api::RuleUpdateParams>(&req->params).has_value();
    } else if (c.method == "rules.delete") {
      reads = api::read_params<api::DeleteParams>(&req->params).has_value();
    }
    EXPECT_TRUE(reads) << c.params;
  }
}

// An empty reason is not the same as none: the key is sent with "" here, while a context without a
// reason sends no key at all.
TEST(RulesRequests, AnEmptyReasonIsStillSent) {
  CliContext ctx;
  ctx.reason = "";
  auto req = build_request(ctx, parsed({"rm", "x"}));
  ASSERT_TRUE(req);
  EXPECT_EQ(json::dump(req->params), R"({"id":"x","reason":""})");
}

TEST(RulesRequests, UsageErrorsBeforeAnyCall) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<std::string> add = {"add", "--name",   "x",    "--direction",
                                        "out", "--action", "allow"};
  // The value is joined to the option in one word, so that "-5m" does not stand alone on the
  // command line, where it would look like an option.
  auto dur = [&](const std::string& d) {
    std::vector<std::string> w = add;
    w.push_back("--for=" + d);
    return w;
  };
  // The two `set` cases show that a revision alone is no change. "0s" is refused as a duration,
  // before the range check of --for is reached. "  7M " fails for its capital unit, and its
  // message quotes the trimmed text. 213503982334602 days is the smallest number of days whose
  // seconds no longer fit in 64 unsigned bits: one day less gives 18446744073709526400, which is
  // 25215 below the maximum.
  const std::vector<Case> cases = {
      {{"set", "x"}, "nothing to change"},
      {{"set", "x", "--revision", "3"}, "nothing to change"},
      {dur("0s"), "invalid duration '0s' (use e.g. 90s, 5m, 1h, 2d)"},
      {dur("5"), "invalid duration '5' (use e.g. 90s, 5m, 1h, 2d)"},
      {dur("5w"), "invalid duration '5w' (use e.g. 90s, 5m, 1h, 2d)"},
      {dur("2w"), "invalid duration '2w' (use e.g. 90s, 5m, 1h, 2d)"},
      {dur("-5m"), "invalid duration '-5m' (use e.g. 90s, 5m, 1h, 2d)"},
      {dur("1.5h"), "invalid duration '1.5h' (use e.g. 90s, 5m, 1h, 2d)"},
      {dur("5\xc3\xa9"), "invalid duration '5\xc3\xa9' (use e.g. 90s, 5m, 1h, 2d)"},
      {dur("  7M "), "invalid duration '7M' (use e.g. 90s, 5m, 1h, 2d)"},
      {dur("213503982334602d"), "invalid duration '213503982334602d'"},
  };
  for (const auto& c : cases) {
    auto req = build_request(CliContext{}, parsed(c.words));
    // The error may only be read when there is no value, so the test stops here if a request was
    // built.
    ASSERT_FALSE(req) << c.message;
    EXPECT_EQ(req.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(req.error().exit_code(), 2);
    // Searches for a part of the message, so the cases need not spell out the whole text.
    EXPECT_NE(req.error().message().find(c.message), std::string::npos) << req.error().message();
  }
  // Accepted durations in seconds.
  for (const auto& [d, secs] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"90s", 90}, {" 5m ", 300}, {"+1h", 3600}, {"2d", 172800}}) {
    auto req = build_request(CliContext{}, parsed(dur(d)));
    ASSERT_TRUE(req) << d;
    // A missing key would be added as null by this operator, which equals no number, so the check
    // still fails as it should.
    EXPECT_EQ(req->params["expires_in_secs"], secs) << d;
  }
}

// Catches what the printing code writes to both output streams, so that tests can compare it as
// text.
class Printed : public ::testing::Test {
 protected:
  void SetUp() override { output::redirect(&out_, &err_); }
  // The redirection holds pointers to members of this fixture, so it has to be undone before they
  // are destroyed.
  void TearDown() override { output::restore_streams(); }

  // Runs print_reply on a parsed command and returns standard output. Both buffers are emptied
  // first, so afterwards err_ holds the notes of this call alone and can be checked by the test.
  std::string print(bool json_mode, const std::vector<std::string>& words, std::string_view reply) {
    out_.str("");
    err_.str("");
    CliContext ctx;
    ctx.json = json_mode;
    print_reply(ctx, parsed(words), parse_json(reply));
    return out_.str();
  }

  std::ostringstream out_, err_;
};

// Each item covers a different case of the table. The first has both a program and a service, and
// the program is shown. The second has only a service, and its pending review fills the origin
// cell. The third has a disabled review that hides its origin, and no enabled field. The fourth
// has an accepted review, which leaves the origin visible, and an enabled value that is not a
// boolean. The last is a bare number.
const char* const kListReply =
    R"({"total":7,"items":[)"
    R"({"id":"0b1c","owner":"kesp","origin":"manual","name":"web","program":"C:\\web.exe",)"
    R"("service":"svc","direction":"out","action":"allow","protocol":"tcp","enabled":true},)"
    R"({"id":"foreign:0123456789abcdef","owner":"foreign","name":"Fremd","service":"Dnscache",)"
    R"("direction":"in","action":"block","protocol":47,"enabled":false,)"
    R"("review":{"id":"review:1","state":"pending"}},)"
    R"({"id":"r3","owner":"foreign","origin":"manual","name":"off","direction":"in",)"
    R"("action":"allow","protocol":"any","review":{"id":"review:2","state":"disabled"}},)"
    R"({"id":"r4","origin":"hash","review":{"id":"review:3","state":"accepted"},)"
    R"("enabled":"maybe"},)"
    R"(5]})";

TEST_F(Printed, ListTableAndCountLine) {
  // The columns are as wide as their longest cell plus two spaces. Five of seven rules are shown,
  // and since seven is within one listing's limit, the last line offers --limit 7.
  EXPECT_EQ(
      print(false, {"list"}, kListReply),
      "ID                        OWNER    ORIGIN     DIR  ACTION  ON   PROTO  NAME   PROGRAM\n"
      "0b1c                      kesp     manual     out  allow   yes  tcp    web    "
      "C:\\web.exe\n"
      "foreign:0123456789abcdef  foreign  to review  in   block   no   47     Fremd  "
      "service:Dnscache\n"
      "r3                        foreign  guard-off  in   allow   -    any    off    -\n"
      "r4                        -        hash       -    -       -    -      -      -\n"
      "-                         -        -          -    -       -    -      -      -\n"
      "showing 5 of 7; use --limit 7 to see them all\n");
  EXPECT_EQ(print(false, {"list"}, R"({"total":3,"items":[]})"),
            "(none)\nshowing 0 of 3; use --limit 3 to see them all\n");
  // When everything is shown there is no hint, just the plain count.
  EXPECT_TRUE(print(false, {"list"}, R"({"total":1,"items":[{"id":"r"}]})")
                  .ends_with("\n1 of 1 rule(s)\n"));
  // Items that are not an array count as none, and a missing total prints as "-".
  EXPECT_EQ(print(false, {"list"}, R"({"items":5})"), "(none)\n0 of - rule(s)\n");
  EXPECT_EQ(print(false, {"list"}, "null"), "(none)\n0 of - rule(s)\n");
}

// Past what one listing gives, the line says how to reach the rest: with --offset, page by page.
TEST_F(Printed, APartOfAlongListSaysHowToReachTheRest) {
  // The tail of a reply, completed in the cases by an opening brace and a total.
  const std::string two = R"("items":[{"id":"a"},{"id":"b"}]})";
  struct Case {
    std::vector<std::string> words;
    std::string reply;
    std::string line;
  };
  // 6000 is more than the 5000 that one listing gives, so raising the limit cannot show them all.
  // The offsets add up: 10 skipped and 2 shown lead to --offset 12, while 5998 and 2 reach the
  // total, so no next page is named. An offset equal to the total leaves nothing to show, yet the
  // line still says how many were skipped.
  const std::vector<Case> cases = {
      {{"list"},
       R"({"total":6000,)" + two,
       "showing 2 of 6000; --limit gives up to 5000, --offset 2 shows the next ones"},
      {{"list", "--offset", "10"},
       R"({"total":6000,)" + two,
       "showing 2 of 6000 after the first 10; --offset 12 shows the next ones"},
      {{"list", "--offset", "5998"},
       R"({"total":6000,)" + two,
       "showing 2 of 6000 after the first 5998"},
      {{"list", "--offset", "4"}, R"({"total":4,"items":[]})", "showing 0 of 4 after the first 4"},
  };
  for (const auto& [words, reply, line] : cases) {
    const std::string out = print(false, words, reply);
    // Only the end is compared, since the table stands above the line.
    EXPECT_TRUE(out.ends_with("\n" + line + "\n")) << out;
  }
}

TEST_F(Printed, JsonIsTheReplyAloneInItsOwnKeyOrder) {
  // "name" stands before "id" on purpose: a printer that sorted the keys or rebuilt the object
  // from a record would swap them.
  const std::string reply = R"({"total":1,"items":[{"name":"z","id":"a"}]})";
  const std::string want =
      "{\n  \"total\": 1,\n  \"items\": [\n    {\n      \"name\": \"z\",\n      \"id\": \"a\"\n"
      "    }\n  ]\n}\n";
  EXPECT_EQ(print(true, {"list"}, reply), want);
  EXPECT_EQ(print(true, {"orphans"}, reply), want);
  // The text forms of these commands print a sentence; with --json the sentence must give way to
  // the reply.
  EXPECT_EQ(print(true, {"rm", "x"}, R"({"deleted":true})"), "{\n  \"deleted\": true\n}\n");
  EXPECT_EQ(print(true, {"orphans", "--cleanup"}, R"({"removed":2})"), "{\n  \"removed\": 2\n}\n");
  EXPECT_EQ(print(true, {"show", "a"}, R"({"b":1,"a":null})"),
            "{\n  \"b\": 1,\n  \"a\": null\n}\n");
}

// A rule made or changed to match every program says so; one for a program or service, and a
// change that leaves the program alone, say nothing more.
TEST_F(Printed, ARuleForEveryProgramSaysSo) {
  const std::string note =
      "note: the rule has no program or service, so it applies to every program (--program "
      "limits it to one)\n";
  const std::vector<std::string> add = {"add", "--name",   "n",    "--direction",
                                        "out", "--action", "block"};
  // Takes its words by value, so the shared `add` list stays as it is for the other cases.
  auto with = [](std::vector<std::string> words, std::vector<std::string> more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  struct Case {
    std::vector<std::string> words;
    std::string reply;
    bool noted;
  };
  // What matters is the pair of command and reply. Clearing the program with an empty text gives a
  // general rule and earns the note; a rename whose reply looks the same does not, because it left
  // the program alone. Enabling never earns it.
  const std::vector<Case> cases = {
      {add, R"({"id":"a","name":"n"})", true},
      {with(add, {"--program", "C:\\a.exe"}), R"({"id":"a","program":"C:\\a.exe"})", false},
      {with(add, {"--service", "dnscache"}), R"({"id":"a","service":"dnscache"})", false},
      {{"set", "a", "--program", ""}, R"({"id":"a","name":"n"})", true},
      {{"set", "a", "--name", "m"}, R"({"id":"a","name":"m"})", false},
      {{"set", "a", "--program", "C:\\b.exe"}, R"({"id":"a","program":"C:\\b.exe"})", false},
      {{"enable", "a"}, R"({"id":"a"})", false},
  };
  for (const auto& c : cases) {
    (void)print(false, c.words, c.reply);
    // The note goes to standard error, so the rule printed on standard output is not mixed with
    // it.
    EXPECT_EQ(err_.str(), c.noted ? note : "") << c.words[0] << " " << c.reply;
    // With --json the reply alone.
    (void)print(true, c.words, c.reply);
    EXPECT_EQ(err_.str(), "") << c.words[0];
  }
}

TEST_F(Printed, ConfirmationLinesAndOrphans) {
  // The id comes from the command, as the reply does not repeat it.
  EXPECT_EQ(print(false, {"rm", "my-id"}, R"({"deleted":true})"), "deleted my-id\n");
  EXPECT_EQ(print(false, {"orphans", "--cleanup"}, R"({"removed":2})"),
            "removed 2 orphaned rule(s)\n");
  // A reply without the count still gives a full sentence, with "-" in its place.
  EXPECT_EQ(print(false, {"orphans", "--cleanup"}, "{}"), "removed - orphaned rule(s)\n");
  // No count line under the orphans table.
  EXPECT_EQ(print(false, {"orphans"}, R"({"items":[]})"), "(none)\n");
}

TEST_F(Printed, ShowPrintsTheRuleAsKeyAndValueLines) {
  // Fields that are not set here keep the record's defaults, which is where the owner, direction,
  // action and enabled lines of the expected text come from.
  api::RuleView v;
  v.id = "11111111-2222-4333-8444-555555555555";
  v.firewall_name = "kesp: web [11111111]";
  v.name = "web";
  v.program = "C:\\Apps\\web.exe";
  v.protocol = model::Protocol::tcp();
  v.remote_ports = "443";
  v.grouping = "kesp";
  v.revision = 1;
  v.review = api::RuleReview{"review:x", model::ReviewState::Pending};
  auto reply = api::to_result_value(v);
  ASSERT_TRUE(reply);
  // This test calls print_reply itself and not through the fixture's helper, so it empties the
  // buffer on its own.
  out_.str("");
  CliContext ctx;
  // The command is built directly, without a parse, since only its alternative matters for the
  // printing.
  print_reply(ctx, RulesCommand{RulesCommand::Show{v.id}}, *reply);
  // Values start two columns after the longest key, "remote_addresses". A text that is empty keeps
  // its line with nothing after the padding, and the nested review becomes an indented block with
  // a key width of its own.
  EXPECT_EQ(out_.str(),
            "id                11111111-2222-4333-8444-555555555555\n"
            "owner             kesp\n"
            "firewall_name     kesp: web [11111111]\n"
            "name              web\n"
            "program           C:\\Apps\\web.exe\n"
            "direction         out\n"
            "action            allow\n"
            "protocol          tcp\n"
            "local_ports       \n"
            "remote_ports      443\n"
            "remote_addresses  \n"
            "enabled           yes\n"
            "description       \n"
            "grouping          kesp\n"
            "revision          1\n"
            "review:\n"
            "  id     review:x\n"
            "  state  pending\n");
}

TEST_F(Printed, ControlCharactersFromTheServiceAreEscapedInText) {
  // The JSON parser turns these escapes into real control characters, so the printing code
  // receives an actual escape and bell character.
  const std::string reply =
      R"({"total":1,"items":[{"id":"a","name":"evil\u001b[2Jname","program":"C:\\x\u0007.exe"}]})";
  const std::string table = print(false, {"list"}, reply);
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_EQ(table.find('\x07'), std::string::npos) << table;
  EXPECT_NE(table.find("evil"), std::string::npos);
  const std::string shown = print(false, {"show", "a"}, R"({"name":"a\u001bb","id":"\u009b"})");
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  // U+009B is a control character above the ASCII range, encoded in UTF-8 as the two bytes C2 9B,
  // so a check of single bytes below 0x20 would not catch it.
  EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
  // Here the control character comes from the command line and not from the service; the line that
  // repeats the id must escape it as well.
  EXPECT_EQ(print(false, {"rm", "x\x1b[31m"}, "{}").find('\x1b'), std::string::npos);
  EXPECT_EQ(print(false, {"orphans", "--cleanup"}, R"({"removed":"\u001b"})").find('\x1b'),
            std::string::npos);
  // JSON keeps the text as the service sent it, escaped by JSON itself.
  const std::string js = print(true, {"list"}, reply);
  EXPECT_EQ(js.find('\x1b'), std::string::npos);
  EXPECT_NE(js.find("\\u001b"), std::string::npos) << js;
}

}  // namespace
}  // namespace kesp::cli::commands::rules

/*
 * Runs wildcards commands from typed words to printed text, with a callback answering where the
 * service would. A test scripts replies or errors per method, and the fixture parses the words,
 * runs the command and records what it asked for. The checks then compare the recorded calls, the
 * returned status and the captured output. Script, record and streams live as long as one test, so
 * loops empty whatever they compare next. The preview wording is also checked directly through
 * preview_lines, without a command run.
 */
#include "cli/commands/wildcards.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/args/testing/parse_words.hpp"
#include "cli/output.hpp"
#include "core/api/params.hpp"
#include "core/api/rule_params.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli::commands::wildcards {
namespace {

namespace json = core::json;
namespace api = core::api;

// A refused command line is reported with the parser's own text but does not stop the test: the
// caller gets a default command, so no empty record is read.
WildcardsCommand parsed(const std::vector<std::string>& words) {
  auto p = testing::parse_words<WildcardsCommand>(TopCommand::Wildcards, words);
  EXPECT_TRUE(p.record) << p.exit.err;
  return p.record.value_or(WildcardsCommand{});
}

// Text that is not JSON fails the test without ending it and yields a default value, so the
// callers can go on using the result.
json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// A service that answers from a script: every call is recorded as "method params", and the reply
// is the one scripted for the method (an error when none is).
class Scripted : public ::testing::Test {
 protected:
  // The output functions get the addresses of the fixture's own streams, so TearDown has to
  // restore the real ones before the fixture is destroyed. GoogleTest runs TearDown after a failed
  // ASSERT too.
  void SetUp() override { output::redirect(&out_, &err_); }
  void TearDown() override { output::restore_streams(); }

  // Returns the command's status unchecked, as many tests expect a failure. Only the parsing of
  // the words is checked here, inside parsed().
  CliStatus run_words(const std::vector<std::string>& words, bool json_mode = false,
                      std::optional<std::string> reason = std::nullopt) {
    CliContext ctx;
    ctx.json = json_mode;
    ctx.reason = std::move(reason);
    return run(ctx, parsed(words), [this](std::string_view method, const json::Value& p) {
      // Recorded before an answer is picked, so a call that is refused shows up in the list as
      // well.
      calls_.push_back(std::string(method) + " " + json::dump(p));
      if (auto e = errors_.find(std::string(method)); e != errors_.end())
        return CliResult<json::Value>(std::unexpected(CliError::service(e->second)));
      // Replies are found by method name alone: the params play no part, so an id of "build" and
      // one of "nope" get the same scripted answer.
      auto it = replies_.find(std::string(method));
      if (it == replies_.end()) {
        // The fallback always carries this text, whatever was asked for, and its NotFound code is
        // what the tests see as E_NOT_FOUND.
        return CliResult<json::Value>(std::unexpected(CliError::service(
            api::KespError(api::ErrorCode::NotFound, "wildcard 'nope' not found"))));
      }
      // Parsed afresh on each call; a typing error in a script fails the test through parse_json.
      return CliResult<json::Value>(parse_json(it->second));
    });
  }

  std::map<std::string, std::string> replies_;
  std::map<std::string, api::KespError> errors_;  // answered before any reply
  // One fixture object serves a whole test, so a loop over cases must clear this before each run
  // or it compares the earlier calls too.
  std::vector<std::string> calls_;
  std::ostringstream out_, err_;
};

// In these raw strings the doubled backslashes are JSON escapes: the pattern the command reads is
// C:\src\**\*.exe.
const char* const kView =
    R"({"id":"5f0c1d2e-0000-4000-8000-000000000001","name":"build","pattern":"C:\\src\\**\\*.exe",)"
    R"("direction":"out","action":"allow","priority":-3,"enabled":true,"derived_count":2})";
// Must stay equal to the id inside kView, since the expected update and delete calls are built
// from it.
const char* const kId = "5f0c1d2e-0000-4000-8000-000000000001";

// What each command line sends, call by call, byte for byte; the write of a name always uses the
// id of the lookup.
TEST_F(Scripted, CallsInOrderWithTheirParams) {
  struct Case {
    std::vector<std::string> words;
    // Runs the command with the reason "why". It is true for list, show and one preview too, whose
    // expected calls hold no reason: only writes pass it on.
    bool with_reason;
    std::vector<std::string> calls;
  };
  // The lookup that show, set, enable, disable and rm make first, with the typed name in the id
  // field.
  const std::string get = R"(wildcards.get {"id":"build"})";
  // Options not given are left out of the spec or patch, while an empty value is kept:
  // --local-ports "" sends "local_ports":"" and --description "" sends a patch that clears the
  // text. The keys follow a fixed order and not the typed one, so --name after --pattern still
  // comes first. Numbers go out as JSON numbers, and protocol 17 is sent as "udp". For create and
  // update confirm_broad is sent even when false, and create always says whether the wildcard is
  // enabled.
  const std::vector<Case> cases = {
      {{"list"}, true, {"wildcards.list {}"}},
      {{"show", "build"}, true, {get}},
      {{"preview", "C:\\a\\**"}, true, {R"(wildcards.preview {"pattern":"C:\\a\\**"})"}},
      {{"preview", "C:\\a\\**", "--limit", "1"},
       false,
       {R"(wildcards.preview {"pattern":"C:\\a\\**","limit":1})"}},
      {{"add", "--name", "build", "C:\\src\\**\\*.exe"},
       false,
       {R"(wildcards.create {"spec":{"name":"build","pattern":"C:\\src\\**\\*.exe",)"
        R"("enabled":true},"confirm_broad":false})"}},
      {{"add",
        "--name",
        "b",
        "p",
        "--description",
        "d",
        "--remote-addresses",
        "10.0.0.0/8",
        "--remote-ports",
        "443",
        "--local-ports",
        "",
        "--protocol",
        "icmpv6",
        "--priority=-5",
        "--action",
        "block",
        "--direction",
        "in",
        "--disabled",
        "--confirm-broad"},
       true,
       {R"(wildcards.create {"spec":{"name":"b","pattern":"p","enabled":false,"direction":"in",)"
        R"("action":"block","priority":-5,"protocol":"icmpv6","local_ports":"",)"
        R"("remote_ports":"443","remote_addresses":"10.0.0.0/8","description":"d"},)"
        R"("confirm_broad":true,"reason":"why"})"}},
      {{"set", "build", "--priority", "4", "--pattern", "C:\\b\\**", "--name", "b2", "--revision",
        "9", "--confirm-broad", "--protocol", "17"},
       true,
       {get, std::string(R"(wildcards.update {"id":")") + kId +
                 R"(","patch":{"name":"b2","pattern":"C:\\b\\**","priority":4,"protocol":"udp"},)"
                 R"("expected_revision":9,"confirm_broad":true,"reason":"why"})"}},
      {{"set", "build", "--description", ""},
       false,
       {get, std::string(R"(wildcards.update {"id":")") + kId +
                 R"(","patch":{"description":""},"confirm_broad":false})"}},
      {{"enable", "build"},
       true,
       {get, std::string(R"(wildcards.update {"id":")") + kId +
                 R"(","patch":{"enabled":true},"confirm_broad":false,"reason":"why"})"}},
      {{"disable", "build"},
       false,
       {get, std::string(R"(wildcards.update {"id":")") + kId +
                 R"(","patch":{"enabled":false},"confirm_broad":false})"}},
      {{"rm", "build"},
       true,
       {get, std::string(R"(wildcards.delete {"id":")") + kId + R"(","reason":"why"})"}},
  };
  // Each method used by the cases has a reply, so none falls through to the NotFound answer. Empty
  // objects are enough where only the calls are compared.
  replies_ = {{"wildcards.get", kView},    {"wildcards.update", kView},
              {"wildcards.create", kView}, {"wildcards.list", R"({"items":[]})"},
              {"wildcards.delete", "{}"},  {"wildcards.preview", "{}"}};
  for (const auto& c : cases) {
    calls_.clear();
    // The explicit optional type is needed because a plain string literal and nullopt have no
    // common type for the conditional operator.
    auto st =
        run_words(c.words, false, c.with_reason ? std::optional<std::string>("why") : std::nullopt);
    ASSERT_TRUE(st) << c.words[0] << " " << st.error().message();
    EXPECT_EQ(calls_, c.calls) << c.words[0];
    // The service reads every write as its params record.
    for (const std::string& call : calls_) {
      // The first space ends the method name; spaces further on belong to the JSON and stay in the
      // params.
      const std::size_t sp = call.find(' ');
      const std::string method = call.substr(0, sp);
      const json::Value p = parse_json(call.substr(sp + 1));
      // Stays true for wildcards.list and wildcards.get, whose params are not read back here.
      bool reads = true;
      if (method == "wildcards.create") {
        // The byte comparison above would accept a wrong expectation that matches a wrong call;
        // reading the params into the service's record catches a field name or type that the
        // record refuses.
        reads = api::read_params<api::WildcardCreateParams>(&p).has_value();
      } else if (method == "wildcards.update") {
        reads = api::read_params<api::WildcardUpdateParams>(&p).has_value();
      } else if (method == "wildcards.preview") {
        reads = api::read_params<api::WildcardPreviewParams>(&p).has_value();
      } else if (method == "wildcards.delete") {
        reads = api::read_params<api::DeleteParams>(&p).has_value();
      }
      EXPECT_TRUE(reads) << call;
    }
  }
}

// The blocks depend on their order: the first two run with no replies scripted, so every lookup is
// answered with NotFound, and the later ones script only wildcards.get.
TEST_F(Scripted, FailuresStopBeforeTheWrite) {
  // Nothing to change: a usage error before any call, the lookup included.
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"set", "build"},
                                             {"set", "build", "--revision", "3"},
                                             {"set", "b", "--confirm-broad"}}) {
    calls_.clear();
    auto st = run_words(words);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), CliError::Kind::Usage);
    // A revision and a broad confirmation only accompany a change, so without a field to patch
    // they do not count as one.
    EXPECT_EQ(st.error().message(), "nothing to change");
    EXPECT_EQ(st.error().exit_code(), 2);
    // With no script in place a lookup would have ended in E_NOT_FOUND, so the usage kind and the
    // empty list together show that the check comes first.
    EXPECT_TRUE(calls_.empty());
  }
  // An unknown id or name: the service's error, no write.
  for (const auto& words : std::vector<std::vector<std::string>>{{"show", "nope"},
                                                                 {"set", "nope", "--name", "x"},
                                                                 {"enable", "nope"},
                                                                 {"disable", "nope"},
                                                                 {"rm", "nope"}}) {
    calls_.clear();
    auto st = run_words(words);
    ASSERT_FALSE(st) << words[0];
    EXPECT_EQ(st.error().kind(), CliError::Kind::Service);
    EXPECT_EQ(st.error().code_text(), "E_NOT_FOUND");
    // Exactly one call: the failed lookup ends the command before any update or delete.
    EXPECT_EQ(calls_, std::vector<std::string>{R"(wildcards.get {"id":"nope"})"});
  }
  // A reply without a text id: a local error, no write.
  for (const char* reply : {R"({"name":"build"})", R"({"id":7})", "[]", "null"}) {
    // The replies cover a missing id, an id that is a number, and two replies that are no object.
    // Assigning the whole map drops the script of the round before.
    replies_ = {{"wildcards.get", reply}};
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"show", "b"}, {"set", "b", "--name", "x"}, {"enable", "b"}, {"rm", "b"}}) {
      calls_.clear();
      auto st = run_words(words);
      ASSERT_FALSE(st) << reply;
      EXPECT_EQ(st.error().kind(), CliError::Kind::Local);
      EXPECT_EQ(st.error().message(), "wildcard without id");
      EXPECT_EQ(st.error().exit_code(), 1);
      // The one call is the lookup. Without a text id there is nothing to address a write to, and
      // show fails in the same way although it writes nothing.
      EXPECT_EQ(calls_.size(), 1u) << reply << " " << words[0];
    }
  }
  // A refused create or update: the service's error unchanged, nothing printed.
  replies_ = {{"wildcards.get", kView}};
  // Neither create nor update has a script here, so both get the NotFound answer; set first passes
  // its lookup thanks to kView.
  for (const auto& words : std::vector<std::vector<std::string>>{{"add", "--name", "x", "C:\\**"},
                                                                 {"set", "build", "--name", "x"}}) {
    auto st = run_words(words);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code_text(), "E_NOT_FOUND");
  }
  // The stream is not cleared anywhere in this test, so this covers all the runs above and not
  // just the last two.
  EXPECT_EQ(out_.str(), "");
}

// The service names its wire field; on the command line the confirmation is the option.
TEST_F(Scripted, ABroadPatternRefusalNamesTheOption) {
  // The last argument is the error's details, which must reach the caller untouched while the
  // message is reworded.
  const api::KespError broad(api::ErrorCode::BroadPatternUnconfirmed,
                             "pattern 'C:\\**' is very broad (base 'C:\\'); confirm with "
                             "confirm_broad=true",
                             json::Value{{"base", "C:\\"}});
  errors_ = {{"wildcards.create", broad}, {"wildcards.update", broad}};
  // The lookup needs a reply, or set would stop at NotFound and never reach the refused update.
  replies_ = {{"wildcards.get", kView}};
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"add", "--name", "x", "C:\\**"}, {"set", "build", "--pattern", "C:\\**"}}) {
    auto st = run_words(words);
    ASSERT_FALSE(st) << words[0];
    EXPECT_EQ(st.error().code_text(), "E_BROAD_PATTERN_UNCONFIRMED");
    // Only the end of the message differs from the service's text: confirm_broad=true has become
    // --confirm-broad.
    EXPECT_EQ(st.error().message(),
              "pattern 'C:\\**' is very broad (base 'C:\\'); confirm with --confirm-broad");
    EXPECT_EQ(st.error().details(), broad.details);
    // The same exit code as a usage error, although the refusal comes from the service.
    EXPECT_EQ(st.error().exit_code(), 2);
  }
  // Any other refusal keeps its text.
  const api::KespError other(api::ErrorCode::InvalidPattern, "confirm with confirm_broad=true");
  errors_ = {{"wildcards.create", other}};
  auto st = run_words({"add", "--name", "x", "C:\\**"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "confirm with confirm_broad=true");
}

TEST_F(Scripted, ListTable) {
  // After a full item come one with fields missing, one whose enabled is not a boolean, and a bare
  // number. Each still gets a row, with "-" where no usable value exists; a derived_count of 0 is
  // a value and prints as 0.
  replies_ = {
      {"wildcards.list", std::string(R"({"items":[)") + kView +
                             R"(,{"id":"w2","name":"off","enabled":false,"derived_count":0},)"
                             R"({"enabled":"maybe"},5]})"}};
  ASSERT_TRUE(run_words({"list"}));
  // Columns are as wide as their longest cell plus two spaces, so the 36-character id sets the
  // first one. The last column is not padded, which keeps the lines free of trailing blanks.
  EXPECT_EQ(
      out_.str(),
      "ID                                    NAME   DIR  ACTION  PRIO  ON   DERIVED  PATTERN\n"
      "5f0c1d2e-0000-4000-8000-000000000001  build  out  allow   -3    yes  2        "
      "C:\\src\\**\\*.exe\n"
      "w2                                    off    -    -       -     no   0        -\n"
      "-                                     -      -    -       -     -    -        -\n"
      "-                                     -      -    -       -     -    -        -\n");
  // A missing items field, one that is no array and a null reply all read as an empty list instead
  // of an error.
  for (const char* reply : {R"({"items":[]})", R"({"items":5})", "{}", "null"}) {
    // The stream keeps adding to its text, so it is emptied before each run that is compared as a
    // whole.
    out_.str("");
    replies_ = {{"wildcards.list", reply}};
    ASSERT_TRUE(run_words({"list"}));
    EXPECT_EQ(out_.str(), "(none)\n") << reply;
  }
  out_.str("");
  // The keys are out of alphabetical order and unknown to the table, which shows that JSON mode
  // prints the reply itself without sorting or filtering it.
  replies_ = {{"wildcards.list", R"({"items":[{"b":1,"a":2}]})"}};
  ASSERT_TRUE(run_words({"list"}, true));
  EXPECT_EQ(out_.str(),
            "{\n  \"items\": [\n    {\n      \"b\": 1,\n      \"a\": 2\n    }\n  ]\n}\n");
}

TEST_F(Scripted, RmLineNamesTheWildcardAsTyped) {
  struct Case {
    std::string delete_reply;
    std::string line;
  };
  // The count is printed only when it is a whole number that is not negative: 3 gives 3, while -2,
  // 2.5, the text "3" and a missing field give 0. The reply's own deleted field does not change
  // the line.
  const std::vector<Case> cases = {
      {R"({"deleted":true,"derived_removed":3})", "deleted wildcard build and 3 derived rule(s)\n"},
      {R"({"deleted":true})", "deleted wildcard build and 0 derived rule(s)\n"},
      {R"({"derived_removed":-2})", "deleted wildcard build and 0 derived rule(s)\n"},
      {R"({"derived_removed":2.5})", "deleted wildcard build and 0 derived rule(s)\n"},
      {R"({"derived_removed":"3"})", "deleted wildcard build and 0 derived rule(s)\n"},
      {"null", "deleted wildcard build and 0 derived rule(s)\n"},
  };
  for (const auto& c : cases) {
    out_.str("");
    replies_ = {{"wildcards.get", kView}, {"wildcards.delete", c.delete_reply}};
    ASSERT_TRUE(run_words({"rm", "build"}));
    // The name comes from the typed word; it must not be replaced by the id that the delete call
    // used.
    EXPECT_EQ(out_.str(), c.line) << c.delete_reply;
  }
  out_.str("");
  replies_ = {{"wildcards.get", kView}, {"wildcards.delete", R"({"deleted":true})"}};
  ASSERT_TRUE(run_words({"rm", "build"}, true));
  EXPECT_EQ(out_.str(), "{\n  \"deleted\": true\n}\n");
  // A typed name with a control character is shown escaped.
  out_.str("");
  // The \x escape ends at "[", which is no hex digit, so the name holds one ESC byte followed by
  // "[2J". The replies scripted above still answer, since they do not depend on the name.
  ASSERT_TRUE(run_words({"rm", "b\x1b[2J"}));
  // Checks only that no raw ESC byte gets out, not which escaped form replaces it.
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos) << out_.str();
}

TEST_F(Scripted, ShowAndWritesPrintTheView) {
  // The lookup says enabled and the update says disabled, so the output tells which of the two
  // replies was printed.
  replies_ = {{"wildcards.get", R"({"id":"w1","name":"build","enabled":true})"},
              {"wildcards.update", R"({"id":"w1","name":"build","enabled":false})"},
              {"wildcards.create", R"({"id":"w1","pattern":"p"})"}};
  ASSERT_TRUE(run_words({"show", "build"}));
  // Only fields present in the reply get a line, unlike the list, which fills gaps with "-". The
  // values line up two spaces after "enabled", the longest label here.
  EXPECT_EQ(out_.str(), "id       w1\nname     build\nenabled  yes\n");
  out_.str("");
  ASSERT_TRUE(run_words({"disable", "build"}));
  // The "no" comes from the update's reply: a write shows the state after it, not the one looked
  // up before.
  EXPECT_EQ(out_.str(), "id       w1\nname     build\nenabled  no\n");
  out_.str("");
  ASSERT_TRUE(run_words({"add", "--name", "x", "p"}, true));
  EXPECT_EQ(out_.str(), "{\n  \"id\": \"w1\",\n  \"pattern\": \"p\"\n}\n");
}

TEST(PreviewText, LinesInOrder) {
  struct Case {
    std::string reply;
    std::vector<std::string> lines;
  };
  // Wrongly typed fields are treated as absent: "yes" for broad or 1 for truncated adds no line,
  // and a missing total prints as "-". In the second case the entries 7 and null become blank
  // lines but still count, hence "showing 3 of 900". An empty base differs from a missing one: the
  // first is explained, the second prints "-".
  const std::vector<Case> cases = {
      {R"({"base":"C:\\src","broad":false,"total":2,"truncated":false,"scan_complete":true,)"
       R"("matches":["C:\\src\\a.exe","C:\\src\\b\\b.exe"]})",
       {"base:  C:\\src", "  C:\\src\\a.exe", "  C:\\src\\b\\b.exe", "2 match(es)"}},
      {R"({"base":"C:\\","broad":true,"total":900,"truncated":true,"scan_complete":false,)"
       R"("matches":["C:\\a.exe",7,null]})",
       {"base:  C:\\", "broad: yes (creating it needs --confirm-broad)", "  C:\\a.exe", "  ", "  ",
        "900 match(es)", "showing 3 of 900; use --limit 900 to see them all",
        "scan stopped early (pattern too broad); there may be more matches"}},
      {R"({"base":"C:\\x","total":0,"matches":"no"})", {"base:  C:\\x", "0 match(es)"}},
      // No drive: nothing was searched, and the lines say why there are no matches.
      {R"({"base":"","broad":true,"matches":[],"total":0,"truncated":false,)"
       R"("scan_complete":true})",
       {"base:  none (a pattern that starts with ** names no drive or folder, so nothing is "
        "searched; start it with one, e.g. C:\\**\\app.exe)",
        "broad: yes (creating it needs --confirm-broad)", "0 match(es)"}},
      {R"({"broad":"yes","truncated":1,"scan_complete":null})", {"base:  -", "- match(es)"}},
      {"null", {"base:  -", "- match(es)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_lines(parse_json(c.reply)), c.lines) << c.reply;
}

TEST_F(Scripted, PreviewPrintsTextOrTheReplyAlone) {
  replies_ = {{"wildcards.preview",
               R"({"base":"C:\\a","broad":false,"total":1,"truncated":false,)"
               R"("scan_complete":true,"matches":["C:\\a\\\u001b[31m.exe"]})"}};
  ASSERT_TRUE(run_words({"preview", "C:\\a\\*.exe"}));
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos) << out_.str();
  // The trailing newline shows that the lines of preview_lines are each ended when printed.
  EXPECT_NE(out_.str().find("1 match(es)\n"), std::string::npos) << out_.str();
  out_.str("");
  ASSERT_TRUE(run_words({"preview", "C:\\a\\*.exe"}, true));
  // Position 0 means nothing is printed ahead of the document. The four backslashes stand for two
  // in the output, the JSON form of the single one in the path.
  EXPECT_EQ(out_.str().find("{\n  \"base\": \"C:\\\\a\",\n"), 0u) << out_.str();
  EXPECT_EQ(out_.str().find("match(es)"), std::string::npos);
}

}  // namespace
}  // namespace kesp::cli::commands::wildcards

/*
 * Drives the lists subcommands from typed words to printed text, with the service, the key input
 * and the file hashing replaced by scripts. The fixture parses the words with the program's own
 * argument types, calls the run overload that takes its helpers as parameters, and records the
 * calls it is asked to make. A test fills the scripted replies first, runs the words, then
 * compares recorded calls, captured output or the error. Calls and output pile up over the runs
 * within one test, so loops clear them where each case is judged by itself. The helpers that need
 * no service are tested directly.
 */
#include "cli/commands/lists.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "cli/args/testing/parse_words.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli::commands::lists {
namespace {

namespace json = core::json;
namespace api = core::api;

using testing::joined;

ListsArgs parsed(const std::vector<std::string>& words) {
  auto p = testing::parse_words<ListsArgs>(TopCommand::Lists, words);
  // A failed parse is reported together with the words and the parser's own error text, and the
  // empty record below lets the test go on without reading a missing value.
  EXPECT_TRUE(p.record) << joined(words) << p.exit.err;
  return p.record.value_or(ListsArgs{});
}

json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  // Text that doesn't parse fails the test and becomes null, so a typing error in a script is
  // reported where it happens and the run can still finish.
  return v ? *v : json::Value();
}

// The same text is spelled out inside a raw string in the auth key test, so the two must be
// changed together.
const char* const kSecret = "s3cr3t-KEY";

// A service that answers from a script: every call is recorded as "method params", and the reply
// is the one scripted for the method (an error when none is). The key on "standard input" is
// kSecret; each read of it is counted.
class ListsScripted : public ::testing::Test {
 protected:
  // Catches both streams for the length of one test; the output the assertions compare is whatever
  // arrived in these members.
  void SetUp() override { output::redirect(&out_, &err_); }
  // The streams die with the fixture, so the output must be pointed away from them before that
  // happens.
  void TearDown() override { output::restore_streams(); }

  CliStatus run_words(const std::vector<std::string>& words, bool json_mode = false,
                      std::optional<std::string> reason = std::nullopt) {
    // A new context for each run, so neither the JSON mode nor the reason of one command line
    // leaks into the next.
    CliContext ctx;
    ctx.json = json_mode;
    ctx.reason = std::move(reason);
    return run(
        ctx, parsed(words),
        [this](std::string_view method, const json::Value& p) {
          // Recorded before the reply is looked up, so a call that then fails is in the list too.
          // Tests rely on this to prove that a failed read was not followed by a write.
          calls_.push_back(std::string(method) + " " + json::dump(p));
          auto it = replies_.find(std::string(method));
          if (it == replies_.end()) {
            // An unscripted method answers with this error. Leaving a reply out is thus the way to
            // test a failing call, and a call that no case expected is noticed.
            return CliResult<json::Value>(std::unexpected(CliError::service(
                api::KespError(api::ErrorCode::NotFound, "list 'nope' not found"))));
          }
          // The reply is kept as text and parsed anew for each call, which lets a test script
          // malformed shapes such as a number where a list belongs.
          return CliResult<json::Value>(parse_json(it->second));
        },
        [this]() -> CliResult<std::string> {
          // Counted before the check for a key, so an attempt that fails is counted as well.
          ++key_reads_;
          if (!stdin_key_) return std::unexpected(CliError::usage("no key"));
          return *stdin_key_;
        },
        [this](std::string_view value) {
          resolved_.emplace_back(value);
          // The program's own resolution logic runs here; only the step that hashes a file is
          // replaced. It asks with an absolute path, which is why the keys of files_ have to be
          // absolute.
          return resolve_sha256_with(value, [this](const std::string& path) {
            auto it = files_.find(path);
            if (it == files_.end()) {
              return std::expected<std::string, std::string>(std::unexpected("file not found"));
            }
            return std::expected<std::string, std::string>(it->second);
          });
        });
  }

  // Method name to the JSON text of its reply.
  std::map<std::string, std::string> replies_;
  std::vector<std::string> calls_;
  // Set to nothing by a test that needs the key read to fail.
  std::optional<std::string> stdin_key_ = kSecret;
  int key_reads_ = 0;
  std::map<std::string, std::string> files_;  // absolute path -> its SHA-256
  std::vector<std::string> resolved_;
  std::ostringstream out_, err_;
};

// The reply shared by the write commands. It has a next_update, so enabling a list needs no second
// call, and its id differs from the one typed in the enable case, which shows whether a message
// used the typed id or the replied one.
const char* const kView = R"({"id":"own-1","name":"mine","kind":"ip","enabled":true,)"
                          R"("has_auth_key":true,"state":"waiting","status":{"entries":0,)"
                          R"("unchanged":false},"rules":0,"next_update":"2026-11-01T08:30:00Z",)"
                          R"("updating":true})";

// What each command line sends, call by call, byte for byte; only writes carry the reason.
TEST_F(ListsScripted, CallsInOrderWithTheirParams) {
  // With with_reason set on commands that only read, the expected "lists.list {}" proves that the
  // reason is left out there, while the writes must carry it as their last member.
  struct Case {
    std::vector<std::string> words;
    bool with_reason;
    std::vector<std::string> calls;
  };
  const std::string url = "https://example.org/l.txt";
  const std::vector<Case> cases = {
      {{}, true, {"lists.list {}"}},
      {{"exceptions"}, true, {"lists.list {}"}},
      {{"enable", "spamhaus-drop-v4"},
       true,
       {R"(lists.set_enabled {"id":"spamhaus-drop-v4","enabled":true,"reason":"why"})"}},
      {{"disable", " x "}, false, {R"(lists.set_enabled {"id":" x ","enabled":false})"}},
      {{"update"}, true, {R"(lists.update {"reason":"why"})"}},
      {{"update"}, false, {"lists.update {}"}},
      {{"update", "firehol-level1"}, false, {R"(lists.update {"id":"firehol-level1"})"}},
      {{"add", "--name", "mine", url},
       false,
       {R"(lists.add {"name":"mine","url":"https://example.org/l.txt","kind":"ip","enabled":true})"}},
      {{"add", "--name", "h", url, "--kind", "hash", "--interval", "1", "--keep-days", "30",
        "--auth-key", "k", "--disabled"},
       true,
       {R"(lists.add {"name":"h","url":"https://example.org/l.txt","kind":"hash",)"
        R"("interval_hours":1,"keep_days":30,"auth_key":"k","enabled":false,"reason":"why"})"}},
      {{"remove", "own-1"}, true, {R"(lists.remove {"id":"own-1","reason":"why"})"}},
      {{"configure", "own-1", "--clear-auth-key"},
       false,
       {R"(lists.configure {"id":"own-1","clear_auth_key":true})"}},
      {{"configure", "own-1", "--clear-auth-key", "--interval", "720", "--keep-days", "1"},
       true,
       {R"(lists.configure {"id":"own-1","interval_hours":720,"keep_days":1,)"
        R"("clear_auth_key":true,"reason":"why"})"}},
      {{"configure", "own-1", "--auth-key", "new"},
       false,
       {R"(lists.configure {"id":"own-1","auth_key":"new","clear_auth_key":false})"}},
      {{"except", "10.0.0.1", "10.0.0.0/8"},
       true,
       {"lists.list {}", R"(lists.set_exceptions {"exceptions":["10.0.0.1","10.0.0.1",)"
                         R"("10.0.0.2","10.0.0.1","10.0.0.0/8"],"reason":"why"})"}},
      {{"unexcept", " 10.0.0.1\t"},
       true,
       {"lists.list {}", R"(lists.set_exceptions {"exceptions":["10.0.0.2"],"reason":"why"})"}},
      {{"unexcept", "10.0.0.2", "10.0.0.1"},
       false,
       {"lists.list {}", R"(lists.set_exceptions {"exceptions":[]})"}},
  };
  replies_ = {{"lists.list", R"({"items":[],"exceptions":["10.0.0.1",7,"10.0.0.1","10.0.0.2"]})"},
              {"lists.set_enabled", kView},
              {"lists.update", R"({"queued":[]})"},
              {"lists.add", kView},
              {"lists.remove", R"({"deleted":true})"},
              {"lists.configure", kView},
              {"lists.set_exceptions", R"({"exceptions":[]})"}};
  for (const auto& c : cases) {
    calls_.clear();
    auto st =
        run_words(c.words, false, c.with_reason ? std::optional<std::string>("why") : std::nullopt);
    // Stops at the first failing command line, since the calls of a failed run would say little.
    ASSERT_TRUE(st) << joined(c.words) << st.error().message();
    EXPECT_EQ(calls_, c.calls) << joined(c.words);
  }
  // The keys in these cases are typed on the command line, none as "-", so standard input must not
  // have been touched.
  EXPECT_EQ(key_reads_, 0);
}

TEST_F(ListsScripted, AuthKeyDashIsReadFromStandardInputAndNeverShown) {
  replies_ = {{"lists.add", kView}, {"lists.configure", kView}};
  // Both output forms are tried, because JSON mode prints the reply and text mode a sentence, and
  // the key must appear in neither.
  for (bool json_mode : {false, true}) {
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"add", "--name", "mine", "--auth-key", "-", "https://example.org/l.txt"},
             {"configure", "own-1", "--auth-key", "-"}}) {
      calls_.clear();
      // Reset for each run, so that the count below means one read for this command and not a sum.
      key_reads_ = 0;
      auto st = run_words(words, json_mode, "why");
      ASSERT_TRUE(st) << joined(words);
      EXPECT_EQ(key_reads_, 1);
      ASSERT_EQ(calls_.size(), 1u);
      // The key itself must reach the service, not the "-" that was typed for it.
      EXPECT_NE(calls_[0].find(R"("auth_key":"s3cr3t-KEY")"), std::string::npos) << calls_[0];
    }
  }
  // Looked at after the loops, so it covers the output of all four runs at once: two command
  // lines, each in text and in JSON.
  EXPECT_EQ(out_.str().find(kSecret), std::string::npos) << out_.str();
  // The scripted reader prints no prompt, so anything found here would come from the command
  // itself.
  EXPECT_EQ(err_.str(), "");

  // No key on standard input: the reader's error, and no call.
  stdin_key_.reset();
  calls_.clear();
  auto st = run_words({"configure", "own-1", "--auth-key", "-"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), CliError::Kind::Usage);
  // The key is read while the params are built, so its failure leaves no trace at the service.
  EXPECT_TRUE(calls_.empty());
}

TEST(KeyLine, OneLineWithoutItsEnd) {
  // The optional separates an empty key from no key: "\n" is a line with nothing on it and
  // succeeds, while "" holds no line and fails. Only the line end goes, so " a b " keeps its
  // spaces, and what follows the first line is ignored.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"abc\n", "abc"}, {"abc\r\n", "abc"},   {"abc", "abc"},     {"abc\nrest\n", "abc"},
      {"\n", ""},       {" a b \n", " a b "}, {"", std::nullopt},
  };
  for (const auto& [input, want] : cases) {
    std::istringstream in(input);
    auto key = read_key_line(in);
    if (want) {
      ASSERT_TRUE(key) << input;
      EXPECT_EQ(*key, *want);
    } else {
      ASSERT_FALSE(key);
      // The message names the option as it was typed, since that is what the user has to put
      // right.
      EXPECT_EQ(key.error().message(), "--auth-key -: no key on standard input");
      EXPECT_EQ(key.error().exit_code(), 2);
    }
  }
}

// As wildcards set: a configure with no option would change nothing, so it is no call (and
// leaves no audit entry).
TEST_F(ListsScripted, ConfigureWithNothingToChangeIsRefusedBeforeAnyCall) {
  // A good reply is ready, so a call sent by mistake would succeed and be caught by the assertions
  // below instead of hiding behind a service error.
  replies_ = {{"lists.configure", kView}};
  for (bool json_mode : {false, true}) {
    calls_.clear();
    auto st = run_words({"configure", "own-1"}, json_mode, "why");
    // The reason "why" is given in each run and must not count as a change.
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(st.error().message(), "nothing to change");
    EXPECT_EQ(st.error().exit_code(), 2);
    EXPECT_TRUE(calls_.empty());
  }
  // The refusal comes without a key being asked for.
  EXPECT_EQ(key_reads_, 0);
}

TEST_F(ListsScripted, UnexceptOfNoExceptionStopsBeforeTheWrite) {
  // The write is scripted to succeed, so it is the command and not the service that has to stop.
  replies_ = {{"lists.list", R"({"exceptions":["10.0.0.1","10.0.0.1","10.0.0.2"]})"},
              {"lists.set_exceptions", R"({"exceptions":[]})"}};
  // Three ways to fail: an unknown entry alone, an unknown entry after a known one, and a known
  // entry named twice. In the last, the first mention removes both copies, so the second finds
  // none.
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"unexcept", "10.0.0.9"},
                                             {"unexcept", "10.0.0.1", "10.0.0.9"},
                                             {"unexcept", "10.0.0.1", "10.0.0.1"}}) {
    calls_.clear();
    auto st = run_words(words);
    ASSERT_FALSE(st) << joined(words);
    EXPECT_EQ(st.error().kind(), CliError::Kind::Usage);
    // In all three cases the last word is the one that can't be found, so it is the one the
    // message must name.
    EXPECT_EQ(st.error().message(), "'" + words.back() + "' is not an exception");
    // The listing was read and nothing followed, although in two of the cases an entry had already
    // been removed from the local copy.
    EXPECT_EQ(calls_, std::vector<std::string>{"lists.list {}"});
  }
  // Compared exactly: case and inner text matter.
  replies_["lists.list"] = R"({"exceptions":["fe80::/10"]})";
  // The same block written in capitals is another text to this side, which doesn't interpret
  // addresses when it compares.
  auto st = run_words({"unexcept", "FE80::/10"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "'FE80::/10' is not an exception");
  // A failed read: nothing written.
  replies_.erase("lists.list");
  // except is included because it too starts from the present list: without it, the write would
  // replace the stored entries with the typed ones alone.
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"except", "10.0.0.1"}, {"unexcept", "10.0.0.1"}}) {
    calls_.clear();
    auto failed = run_words(words);
    ASSERT_FALSE(failed);
    // The error is the one from the service, not a usage error of the command.
    EXPECT_EQ(failed.error().code_text(), "E_NOT_FOUND");
    EXPECT_EQ(calls_, std::vector<std::string>{"lists.list {}"});
  }
  // Covers all the runs above: a refused or failed edit prints nothing on standard output.
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ListsScripted, ListTableAndFooter) {
  // Each row tries something else: a full one, "OK" that gets no "(unchanged)", "enabled":"yes"
  // that counts as off with an error in place of the name, an error that is a number and leaves
  // the name standing, and one with an id only.
  replies_ = {
      {"lists.list",
       R"({"items":[)"
       R"({"id":"spamhaus-drop-v4","name":"Spamhaus DROP","kind":"ip","enabled":true,)"
       R"("state":"ok","status":{"last_success":"2026-11-01T08:30:00.123Z","entries":1234,)"
       R"("unchanged":true},"rules":2,"next_update":"2026-11-02T08:30:00Z"},)"
       R"({"id":"a","name":"A","kind":"ip","enabled":false,"state":"OK",)"
       R"("status":{"entries":0,"unchanged":true},"rules":0},)"
       R"({"id":"b","name":"B","kind":"hash","enabled":"yes","state":"ok",)"
       R"("status":{"entries":5,"unchanged":false,"error":"timeout"},"rules":0},)"
       R"({"id":"c","name":"C","state":"error","status":{"error":7}},)"
       R"({"id":"d"}],"exceptions":["10.0.0.1","x"],"protected":[],)"
       R"("paused":"profile 'high' blocks all connections, also the downloads of filter lists",)"
       R"("conflict":true,"downloads_off":"filter list downloads are switched off"})"}};
  ASSERT_TRUE(run_words({}));
  // The time 08:30:00.123Z is shown without its fraction, and missing cells read "-". The notices
  // come in the order pause, downloads off, conflict, although the reply has the conflict before
  // the downloads.
  EXPECT_EQ(out_.str(),
            "ID                KIND  ON   STATE           ENTRIES  RULES  UPDATED                  "
            "NEXT                     NAME / ERROR\n"
            "spamhaus-drop-v4  ip    on   ok (unchanged)  1234     2      2026-11-01 08:30:00 UTC  "
            "2026-11-02 08:30:00 UTC  Spamhaus DROP\n"
            "a                 ip    off  OK              0        0      -                        "
            "-                        A\n"
            "b                 hash  off  ok              5        0      -                        "
            "-                        error: timeout\n"
            "c                 -     off  error           -        -      -                        "
            "-                        C\n"
            "d                 -     off  -               -        -      -                        "
            "-                        -\n"
            "\n"
            "updates paused: profile 'high' blocks all connections, also the downloads of filter "
            "lists\n"
            "\n"
            "filter list downloads are switched off\n"
            "\n"
            "conflict: another program keeps changing the list rules; kesp stopped restoring "
            "them (update or re-enable a list to retry)\n"
            "\n"
            "2 exception(s); 'kesp lists exceptions' shows them\n");
  // Replies of the wrong shape must read as empty ones: "items":5 gives no rows, "exceptions":"x"
  // counts as 0, and a pause that is a number or a conflict that is text gives no notice.
  for (const char* reply :
       {"{}", R"({"items":5,"exceptions":"x","paused":3,"conflict":"true"})", "null"}) {
    out_.str("");
    replies_ = {{"lists.list", reply}};
    ASSERT_TRUE(run_words({}));
    EXPECT_EQ(out_.str(), "(none)\n\n0 exception(s); 'kesp lists exceptions' shows them\n")
        << reply;
  }
  // With --json the reply alone, no footer.
  out_.str("");
  replies_ = {{"lists.list", R"({"items":[],"exceptions":["e"],"conflict":true})"}};
  ASSERT_TRUE(run_words({}, true));
  // The conflict is set, yet no notice follows: a script reading this output gets one whole JSON
  // document.
  EXPECT_EQ(out_.str(),
            "{\n  \"items\": [],\n  \"exceptions\": [\n    \"e\"\n  ],\n  \"conflict\": true\n}\n");
  // A name with a control character is shown escaped.
  out_.str("");
  replies_ = {{"lists.list", R"({"items":[{"id":"x","name":"a\u001b[2Jb"}]})"}};
  ASSERT_TRUE(run_words({}));
  // The raw escape character must not get through, or a list's name could drive the terminal that
  // shows the table.
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos) << out_.str();
}

TEST_F(ListsScripted, WriteLines) {
  struct Case {
    std::vector<std::string> words;
    std::string method;
    std::string reply;
    std::string text;
  };
  // Pairs a reply with the sentence it must lead to. The typed id appears for enable, disable,
  // remove and configure, the replied one for add, with '-' when it is missing. In the titled list
  // an element that is not text leaves an empty entry, whereas the queued names simply skip it.
  const std::vector<Case> cases = {
      {{"enable", "spamhaus-drop-v4"},
       "lists.set_enabled",
       kView,
       "list 'spamhaus-drop-v4' enabled; the first download starts now\n"},
      {{"disable", "Own "},
       "lists.set_enabled",
       "{}",
       "list 'Own ' disabled; its rules were removed\n"},
      {{"update"},
       "lists.update",
       R"({"queued":["a",1,"b"]})",
       "update requested: a, b (see 'kesp lists' in a moment)\n"},
      {{"update", "a"}, "lists.update", R"({"queued":[]})", "no enabled list\n"},
      {{"update"}, "lists.update", R"({"queued":"a"})", "no enabled list\n"},
      {{"update"}, "lists.update", "{}", "no enabled list\n"},
      {{"add", "--name", "n", "https://e.org/x"}, "lists.add", kView, "added list 'own-1'\n"},
      {{"add", "--name", "n", "https://e.org/x"}, "lists.add", "{}", "added list '-'\n"},
      {{"remove", "own-1"}, "lists.remove", R"({"deleted":true})", "removed list 'own-1'\n"},
      {{"configure", "own-1", "--interval", "2"},
       "lists.configure",
       kView,
       "list 'own-1' configured\n"},
      {{"except", "10.0.0.0/8"},
       "lists.set_exceptions",
       R"({"exceptions":["10.0.0.0/8",5]})",
       "exceptions:\n  10.0.0.0/8\n  \n"},
      {{"unexcept", "10.0.0.1"},
       "lists.set_exceptions",
       R"({"exceptions":[]})",
       "exceptions:\n  (none)\n"},
      {{"unexcept", "10.0.0.1"}, "lists.set_exceptions", "{}", "exceptions:\n  (none)\n"},
  };
  for (const auto& c : cases) {
    out_.str("");
    replies_ = {{"lists.list", R"({"exceptions":["10.0.0.1"]})"}, {c.method, c.reply}};
    ASSERT_TRUE(run_words(c.words)) << joined(c.words);
    EXPECT_EQ(out_.str(), c.text) << joined(c.words);
    // With --json the write's reply alone.
    out_.str("");
    ASSERT_TRUE(run_words(c.words, true)) << joined(c.words);
    // Holds for except and unexcept as well: the listing they read first must not show up in the
    // output.
    EXPECT_EQ(out_.str(), output::pretty(parse_json(c.reply))) << joined(c.words);
  }
}

// An enabled list with no download due says why, from the listing, and claims no download.
TEST_F(ListsScripted, EnabledWithoutADownloadSaysWhy) {
  // Looked for word for word in the printed line, as the command repeats the service's reason
  // without wording its own.
  const std::string off =
      "filter list downloads are switched off (kesp-service runs with --no-downloads)";
  const std::string paused =
      "profile 'high' blocks all connections, also the downloads of filter lists";
  // Has no next_update at all; the case with an explicit null further down must be treated the
  // same way.
  const std::string none = R"({"id":"feodo","enabled":true,"state":"waiting"})";
  struct Case {
    std::string set_reply;
    std::optional<std::string> list_reply;  // none: lists.list fails
    std::string text;
    // Two calls mean that the listing was asked for the reason, one that the reply already
    // answered the question.
    std::size_t calls;
  };
  // A listing without a reason and a listing that fails both end in "no download is due", since
  // the list was enabled all the same. In the last case a reason is on offer but the reply has a
  // next_update, so it is never fetched.
  const std::vector<Case> cases = {
      {none, R"({"items":[],"downloads_off":")" + off + R"("})",
       "list 'feodo' enabled; no download: " + off + "\n", 2},
      {none, R"({"items":[],"paused":")" + paused + R"("})",
       "list 'feodo' enabled; no download: " + paused + "\n", 2},
      {R"({"id":"feodo","enabled":true,"next_update":null})", R"({"items":[]})",
       "list 'feodo' enabled; no download is due\n", 2},
      {none, std::nullopt, "list 'feodo' enabled; no download is due\n", 2},
      {R"({"id":"feodo","enabled":true,"next_update":"2026-11-01T08:30:00Z"})",
       R"({"downloads_off":"x"})", "list 'feodo' enabled; the first download starts now\n", 1},
  };
  for (const auto& c : cases) {
    out_.str("");
    calls_.clear();
    replies_ = {{"lists.set_enabled", c.set_reply}};
    // Left out where the case has none, which makes the fixture answer the second call with an
    // error.
    if (c.list_reply) replies_["lists.list"] = *c.list_reply;
    ASSERT_TRUE(run_words({"enable", "feodo"})) << c.set_reply;
    EXPECT_EQ(out_.str(), c.text) << c.set_reply;
    // Must stop the test on a mismatch, because the check below reads the second element.
    ASSERT_EQ(calls_.size(), c.calls) << c.set_reply;
    if (c.calls == 2) {
      EXPECT_EQ(calls_[1], "lists.list {}");
    }
  }
  // With --json the reply alone, and no second call.
  out_.str("");
  calls_.clear();
  replies_ = {{"lists.set_enabled", none}, {"lists.list", R"({"downloads_off":"x"})"}};
  ASSERT_TRUE(run_words({"enable", "feodo"}, true));
  EXPECT_EQ(out_.str(), output::pretty(parse_json(none)));
  // The reason is only used in the text line, so in JSON mode asking for it would be wasted.
  EXPECT_EQ(calls_.size(), 1U);
}

TEST_F(ListsScripted, ExceptionsShowsTwoTitledListsOrOnlyTheExceptionsAsJson) {
  // The item is there to show that it doesn't appear: this subcommand prints the exceptions and
  // protected ranges only.
  replies_ = {{"lists.list", R"({"items":[{"id":"a"}],"exceptions":["10.0.0.1","192.0.2.0/24"],)"
                             R"("protected":["127.0.0.0/8","::1/128"]})"}};
  ASSERT_TRUE(run_words({"exceptions"}));
  EXPECT_EQ(out_.str(),
            "exceptions (never blocked by lists):\n  10.0.0.1\n  192.0.2.0/24\n"
            "protected ranges (always):\n  127.0.0.0/8\n  ::1/128\n");
  out_.str("");
  ASSERT_TRUE(run_words({"exceptions"}, true));
  // The bare array, without the member name around it and without the protected ranges.
  EXPECT_EQ(out_.str(), "[\n  \"10.0.0.1\",\n  \"192.0.2.0/24\"\n]\n");
  out_.str("");
  // An empty array and a member of the wrong type must look alike to the user, each title followed
  // by "(none)".
  replies_ = {{"lists.list", R"({"exceptions":[],"protected":"x"})"}};
  ASSERT_TRUE(run_words({"exceptions"}));
  EXPECT_EQ(
      out_.str(),
      "exceptions (never blocked by lists):\n  (none)\nprotected ranges (always):\n  (none)\n");
  out_.str("");
  replies_ = {{"lists.list", "{}"}};
  ASSERT_TRUE(run_words({"exceptions"}, true));
  // JSON mode doesn't turn a missing member into an empty array, so a script can tell the two
  // apart.
  EXPECT_EQ(out_.str(), "null\n");
}

TEST_F(ListsScripted, ServiceErrorsPassThroughAndPrintNothing) {
  // No reply is scripted, so the first call of each command fails. The address "u" is accepted by
  // the parser, which leaves judging it to the service.
  for (const auto& words :
       std::vector<std::vector<std::string>>{{},
                                             {"enable", "nope"},
                                             {"update"},
                                             {"add", "--name", "n", "u"},
                                             {"remove", "nope"},
                                             {"configure", "nope", "--keep-days", "3"},
                                             {"exceptions"}}) {
    auto st = run_words(words);
    ASSERT_FALSE(st) << joined(words);
    EXPECT_EQ(st.error().code_text(), "E_NOT_FOUND");
  }
  // One check after the loop is enough, as the output was never cleared.
  EXPECT_EQ(out_.str(), "");
}

TEST(IpAddress, WhatLooksLikeAnAddressOrARange) {
  // Some of these are invalid on purpose: 256 is too large for its place, 1.2.3 is too short and
  // /129 too long a prefix. They need only read as an attempt, so that the service's error can
  // explain them.
  for (const char* yes :
       {"1.2.3.0/24", "10.0.0.1-10.0.0.9", "256.0.0.1", "::/0", "1.2.3", "2001:db8::/129"}) {
    EXPECT_TRUE(looks_like_address(yes)) << yes;
  }
  // Consists of hexadecimal letters alone, so it gets through the loop and is turned down at the
  // end for having neither digit nor separator.
  const std::string sha(64, 'a');
  // "::" fails for want of a digit, "./a" likewise. The others contain a character outside the
  // permitted set, such as the space, the '%' of a zone or the 'h' of "host".
  for (const char* no : {"", "prog.exe", "./a", "C:\\x", sha.c_str(), "::", "1.2.3.4 x",
                         "fe80::1%eth0", "host-1.2.3.4"}) {
    EXPECT_FALSE(looks_like_address(no)) << no;
  }
}

TEST(IpAddress, PlainAddressesOnly) {
  // Includes the short forms at their edges: "1:2:3:4:5:6:7::" lets the double colon stand for a
  // single group, and a dotted ending takes the room of two groups, so six may come before it.
  for (const char* yes : {"192.0.2.1", "0.0.0.0", "255.255.255.255", "::", "::1", "fe80::1",
                          "2001:db8::", "::ffff:1.2.3.4", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:1.2.3.4",
                          "A:B:C:D:E:F:0:1", "1::", "1:2:3:4:5:6:7::"}) {
    EXPECT_TRUE(is_ip_address(yes)) << yes;
  }
  for (const char* no : {"",
                         "192.0.2.0/24",
                         "192.0.2",
                         "192.0.2.1.5",
                         "256.0.0.1",
                         "01.2.3.4",
                         "1.2.3.4 ",
                         "1.2.3.-4",
                         "::/0",
                         "1:2:3:4:5:6:7:8:9",
                         "1::2::3",
                         "12345::",
                         ":1",
                         "1:",
                         "[::1]",
                         "fe80::1%eth0",
                         "::1.2.3",
                         "1.2.3.4::",
                         "1:2:3:4:5:6:7:1.2.3.4",
                         "g::1",
                         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    EXPECT_FALSE(is_ip_address(no)) << no;
  }
}

// An address goes out trimmed; anything else as the SHA-256 it resolves to, or not at all.
TEST_F(ListsScripted, CheckSendsAnAddressOrTheSha256) {
  // A digest typed in capitals must go out in small letters, so the two spellings are kept side by
  // side.
  const std::string upper(64, 'C');
  const std::string lower(64, 'c');
  const std::string file_sha(64, 'e');
  // Names made absolute as the system does it.
  auto absolute = [](const std::string& name) {
    // Goes through UTF-8 bytes and not the platform's narrow encoding, so the result can match the
    // path text that the resolver looks up.
    const std::u8string p = std::filesystem::absolute(name).u8string();
    return std::string(p.begin(), p.end());
  };
  // Sixty-three letters are one short of a digest, so that value has to be taken for a file name
  // and found here.
  files_ = {{absolute("prog.exe"), file_sha}, {absolute(std::string(63, 'a')), file_sha}};
  replies_ = {{"lists.check", "{}"}};
  struct Case {
    std::string value;
    std::string call;
  };
  // The address "2001:DB8::1" is trimmed but keeps its capitals. Ranges and blocks are not plain
  // addresses and no file has their name, so they are sent as addresses for the service to judge.
  const std::vector<Case> cases = {
      {" 192.0.2.1 ", R"(lists.check {"address":"192.0.2.1"})"},
      {"\t2001:DB8::1\n", R"(lists.check {"address":"2001:DB8::1"})"},
      {"::ffff:1.2.3.4", R"(lists.check {"address":"::ffff:1.2.3.4"})"},
      {upper, R"(lists.check {"sha256":")" + lower + R"("})"},
      {"prog.exe", R"(lists.check {"sha256":")" + file_sha + R"("})"},
      {std::string(63, 'a'), R"(lists.check {"sha256":")" + file_sha + R"("})"},
      // Meant as an address but none, and no such file: the service's address error answers.
      {"192.0.2.0/24", R"(lists.check {"address":"192.0.2.0/24"})"},
      {" 10.0.0.1-10.0.0.9 ", R"(lists.check {"address":"10.0.0.1-10.0.0.9"})"},
      {"256.1.1.1", R"(lists.check {"address":"256.1.1.1"})"},
  };
  for (const auto& c : cases) {
    calls_.clear();
    // The reason would show in the recorded params if check sent it.
    auto st = run_words({"check", c.value}, false, "never sent");
    ASSERT_TRUE(st) << c.value << st.error().message();
    EXPECT_EQ(calls_, std::vector<std::string>{c.call}) << c.value;
  }
  // A missing file that is no address either: the resolution's usage error, and no call.
  for (const std::string value : {"./nofile", "prog.ex", "fe80::1%eth0", ""}) {
    // Cleared so that the check at the end of the loop concerns this value alone.
    calls_.clear();
    auto st = run_words({"check", value});
    ASSERT_FALSE(st) << value;
    EXPECT_EQ(st.error().kind(), CliError::Kind::Usage) << value;
    EXPECT_EQ(st.error().exit_code(), 2);
    // For the empty value only the kind of error and the exit code are pinned, not the wording.
    if (!value.empty()) {
      EXPECT_EQ(st.error().message(),
                "'" + value + "' is neither a SHA-256 nor a readable file (file not found)");
    }
    EXPECT_TRUE(calls_.empty()) << value;
  }
  // The scripted reply {} has neither an address nor a digest, so the successful checks have no
  // lines to print, and the failed ones print nothing either.
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ListsScripted, CheckLines) {
  const std::string sha(64, 'a');
  struct Case {
    std::string reply;
    std::string text;
  };
  // The flags are shown as reported, even where they seem to disagree: excepted and blocked
  // together give both lines. "blocked":"yes" is not a JSON true and reads as not blocked. In the
  // case with both parts the digest comes first in the reply, yet the address is printed first.
  const std::vector<Case> cases = {
      {R"({"address":{"address":"10.1.2.3","lists":["firehol-level1"],"protected":true,)"
       R"("excepted":false,"blocked":false}})",
       "10.1.2.3: firehol-level1\n  protected range: never blocked by lists\n"
       "  not blocked by lists\n"},
      {R"({"address":{"address":"192.0.2.1","lists":["a",5,"b"],"protected":false,)"
       R"("excepted":true,"blocked":true}})",
       "192.0.2.1: a, b\n  on your exception list: not blocked\n  blocked by list rules\n"},
      {R"({"address":{"address":"192.0.2.9","lists":[],"protected":false,"excepted":false,)"
       R"("blocked":"yes"}})",
       "192.0.2.9: no enabled list\n  not blocked by lists\n"},
      {R"({"sha256":{"sha256":")" + sha + R"(","lists":["malwarebazaar"],"excepted":true}})",
       sha + ": malwarebazaar\n  exception: allowed despite the list\n"},
      {R"({"sha256":{"sha256":")" + sha + R"(","lists":[],"excepted":false}})",
       sha + ": no enabled list\n"},
      {R"({"sha256":{"excepted":false},"address":{}})",
       "-: no enabled list\n  not blocked by lists\n-: no enabled list\n"},
      {R"({"address":null,"sha256":null})", ""},
      {"{}", ""},
      // Hostile text from the reply is shown escaped.
      {R"({"address":{"address":"1.2.3.4\u001b[2J","lists":["x\u202ey","\u0007"]}})",
       "1.2.3.4\\u{1b}[2J: x\\u{202e}y, \\u{7}\n  not blocked by lists\n"},
  };
  // The command line is the same throughout and the reply alone changes, digest replies included,
  // since the lines depend on what comes back and not on what was asked.
  for (const auto& c : cases) {
    out_.str("");
    replies_ = {{"lists.check", c.reply}};
    ASSERT_TRUE(run_words({"check", "192.0.2.1"})) << c.reply;
    EXPECT_EQ(out_.str(), c.text) << c.reply;
    out_.str("");
    ASSERT_TRUE(run_words({"check", "192.0.2.1"}, true)) << c.reply;
    // The JSON form keeps the reply's own members and order, with none of the sentences.
    EXPECT_EQ(out_.str(), output::pretty(parse_json(c.reply))) << c.reply;
  }
  // With the script emptied, the same command must hand on the service's error.
  replies_.clear();
  auto st = run_words({"check", "192.0.2.1"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code_text(), "E_NOT_FOUND");
}

}  // namespace
}  // namespace kesp::cli::commands::lists

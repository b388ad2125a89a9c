/*
 * Feeds command lines through the argument parser into run_notifications, with a scripted service
 * answering the calls. The tests compare the recorded calls, the printed text and the returned
 * errors. Each step starts with script(), which sets the replies and clears what the previous step
 * recorded; a method without a scripted reply fails, which is how the error paths are reached. Two
 * tests need no service and hand JSON straight to the row builder and to describe_learning.
 */
#include "cli/commands/notifications.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/commands/profile.hpp"
#include "cli/commands/testing/scripted_service.hpp"
#include "cli/output.hpp"
#include "core/text/format.hpp"

namespace kesp::cli::commands::profile {
namespace {

namespace json = core::json;

using testing::joined;
using testing::parse_json;

// Adds parsing and resetting to the scripted service, whose replies_, calls_, out_ and err_ the
// tests share.
class NotificationsScripted : public testing::ScriptedService {
 protected:
  // Parses the words as the program would and runs them with the scripted caller. EXPECT is used
  // because gtest's ASSERT macros need a void function, so after a failed parse the run goes on
  // with default arguments.
  CliStatus run_words(const std::vector<std::string>& words, bool json_mode = false,
                      std::optional<std::string> reason = std::nullopt) {
    auto p = testing::parse_words<NotificationsArgs>(TopCommand::Notifications, words);
    EXPECT_TRUE(p.record) << joined(words) << p.exit.err;
    CliContext ctx;
    ctx.json = json_mode;
    ctx.reason = std::move(reason);
    return run_notifications(ctx, p.record.value_or(NotificationsArgs{}), caller());
  }
  // Replaces all replies, not just those named, and empties the call record and both streams.
  // Without this the later steps of a test would also see the output of the earlier ones.
  void script(std::map<std::string, std::string> replies) {
    replies_ = std::move(replies);
    calls_.clear();
    out_.str("");
    err_.str("");
  }
};

// The 5 checks that entries that are not strings are dropped, and the mixed letter case lets
// removal be tested without regard to case. Two usable exceptions remain.
const char* const kList =
    R"({"enabled":true,"available":true,"items":[],"exceptions":["C:\\A\\**",5,"c:\\b.exe"]})";
// Profile medium keeps the profile note out of the output, and learning is off.
const char* const kSettings = R"({"learning":false,"profile":"medium"})";

// What each command line sends, call by call; only writes carry the reason.
TEST_F(NotificationsScripted, CallsInOrderWithTheirParams) {
  struct Case {
    std::vector<std::string> words;
    // True sets the reason to "why". Some read-only commands set it too, to show that it does not
    // get into their calls.
    bool with_reason;
    std::vector<std::string> calls;
  };
  // The add case sends the two strings from kList, then the typed entries as they are, repeat and
  // blanks included. The remove case matches both stored entries despite case and a leading tab,
  // so an empty list is sent. A full id is passed on in the letter case it was typed in, without a
  // lookup call.
  const std::vector<Case> cases = {
      {{}, true, {"notifications.list {}", "settings.get {}"}},
      {{"on"}, true, {R"(settings.set_notifications {"enabled":true,"reason":"why"})"}},
      {{"off"}, false, {R"(settings.set_notifications {"enabled":false})"}},
      {{"allow", "1b87ddff-04d0-4c78-bae1-1715da4fe446"},
       false,
       {R"(notifications.decide {"id":"1b87ddff-04d0-4c78-bae1-1715da4fe446","decision":"allow","duration":"permanent"})"}},
      {{"allow", "1B87DDFF-04D0-4C78-BAE1-1715DA4FE446", "--for", "5m"},
       true,
       {R"(notifications.decide {"id":"1B87DDFF-04D0-4C78-BAE1-1715DA4FE446","decision":"allow","duration":"5m","reason":"why"})"}},
      {{"allow", "1b87ddff-04d0-4c78-bae1-1715da4fe446", "--until-restart"},
       false,
       {R"(notifications.decide {"id":"1b87ddff-04d0-4c78-bae1-1715da4fe446","decision":"allow","duration":"until_restart"})"}},
      {{"block", "1b87ddff-04d0-4c78-bae1-1715da4fe446", "--service", "dnscache", "--for", "1h"},
       true,
       {R"(notifications.decide {"id":"1b87ddff-04d0-4c78-bae1-1715da4fe446","decision":"block","duration":"1h",)"
        R"("service":"dnscache","reason":"why"})"}},
      // The settings say for how long.
      {{"ignore", "1b87ddff-04d0-4c78-bae1-1715da4fe446"},
       true,
       {R"(notifications.decide {"id":"1b87ddff-04d0-4c78-bae1-1715da4fe446","decision":"ignore","reason":"why"})",
        "settings.get {}"}},
      {{"ignore", "1b87ddff-04d0-4c78-bae1-1715da4fe446"},
       false,
       {R"(notifications.decide {"id":"1b87ddff-04d0-4c78-bae1-1715da4fe446","decision":"ignore"})",
        "settings.get {}"}},
      {{"learn"},
       true,
       {"settings.get {}", R"(rules.list {"owner":"kesp","origin":"learning","limit":5000})"}},
      {{"learn", "on"}, false, {R"(settings.set_learning {"enabled":true})"}},
      {{"learn", "on", "--hours", "720"},
       true,
       {R"(settings.set_learning {"enabled":true,"hours":720,"reason":"why"})"}},
      {{"learn", "off"}, true, {R"(settings.set_learning {"enabled":false,"reason":"why"})"}},
      {{"learn", "include", "C:\\a.exe", "c:/b.exe"},
       false,
       {R"(settings.set_learning {"include":["C:\\a.exe","c:/b.exe"]})"}},
      {{"exceptions"}, true, {"notifications.list {}"}},
      {{"exceptions", "add", "C:\\A\\**", " D:\\x "},
       true,
       {"notifications.list {}",
        R"(notifications.set_exceptions {"exceptions":["C:\\A\\**","c:\\b.exe","C:\\A\\**",)"
        R"(" D:\\x "],"reason":"why"})"}},
      {{"exceptions", "remove", "\t C:\\B.EXE ", "c:\\a\\**"},
       false,
       {"notifications.list {}", R"(notifications.set_exceptions {"exceptions":[]})"}},
      {{"exceptions", "remove", "c:\\a"},
       false,
       {"notifications.list {}"}},  // nothing to drop: nothing written
  };
  // One script serves all the cases, since replies nobody asks for have no effect. The status is
  // ignored because the last case is meant to end in a usage error.
  for (const auto& c : cases) {
    script({{"notifications.list", kList},
            {"settings.set_notifications", kSettings},
            {"notifications.decide", "{}"},
            {"settings.get", kSettings},
            {"rules.list", R"({"items":[],"total":0})"},
            {"settings.set_learning", kSettings},
            {"notifications.set_exceptions", "{}"}});
    (void)run_words(c.words, false,
                    c.with_reason ? std::optional<std::string>("why") : std::nullopt);
    // Compares the whole list, so an extra, missing or reordered call fails as well as a wrong
    // parameter.
    EXPECT_EQ(calls_, c.calls) << joined(c.words);
  }
}

// The first two steps script no settings reply, so settings.get fails: the profile note is dropped
// and the table still appears.
TEST_F(NotificationsScripted, TableNotesAndNone) {
  script({{"notifications.list",
           R"({"enabled":false,"available":false,"items":[{"id":"n-1",)"
           R"("last_time":"2024-05-01T12:00:00.5Z","attempts":3,"remote_address":"203.0.113.5",)"
           R"("remote_port":443,"publisher":null,"program":"C:\\Tools\\curl.exe"}]})"}});
  ASSERT_TRUE(run_words({}));
  // One row covers several conversions: the half second is cut off, the port joins the address and
  // the null publisher becomes "-".
  EXPECT_EQ(out_.str(),
            "notifications are off ('kesp notifications on')\n"
            "note: blocked-connection events are not available\n"
            "ID   LAST                     N  REMOTE           PUBLISHER  PROGRAM\n"
            "n-1  2024-05-01 12:00:00 UTC  3  203.0.113.5:443  -          C:\\Tools\\curl.exe\n");
  // The notes belong to normal output, so the error stream stays empty.
  EXPECT_EQ(err_.str(), "");

  // Without "available" in the reply there is no note about events; only an explicit false brings
  // it.
  script({{"notifications.list", R"({"enabled":true,"items":[]})"}});
  ASSERT_TRUE(run_words({}));
  EXPECT_EQ(out_.str(), "(none)\n");

  // Outside profile medium no notification arises; an empty list must not read as all clear.
  const std::vector<std::pair<std::string, std::string>> profiles = {
      {R"({"profile":"medium"})", ""},
      {R"({"profile":"high"})",
       "note: notifications arise only in profile medium, and the profile is high ('kesp profile "
       "set medium')\n"},
      {R"({"profile":null})",
       "note: notifications arise only in profile medium, and the profile is not managed ('kesp "
       "profile set medium')\n"},
      {"{}",
       "note: notifications arise only in profile medium, and the profile is not managed ('kesp "
       "profile set medium')\n"},
  };
  // The note comes before "(none)". Medium gives no note, high is named, and a null or missing
  // profile reads "not managed".
  for (const auto& [settings, note] : profiles) {
    script({{"notifications.list", R"({"enabled":true,"items":[]})"}, {"settings.get", settings}});
    ASSERT_TRUE(run_words({}));
    EXPECT_EQ(out_.str(), note + "(none)\n") << settings;
  }

  // With --json the reply alone, no note.
  script({{"notifications.list", R"({"enabled":false,"available":false,"items":[]})"}});
  ASSERT_TRUE(run_words({}, true));
  EXPECT_EQ(out_.str(), "{\n  \"enabled\": false,\n  \"available\": false,\n  \"items\": []\n}\n");
}

// Calls the row builder directly, one notification at a time.
TEST(NotificationRows, RemoteCellAndFallbacks) {
  struct Case {
    std::string notification;
    std::vector<std::string> row;
  };
  // Port 0 is a valid unsigned number and is kept, giving "::1:0". Null, -1, 44.5 and "80" leave
  // the address bare. A time that cannot be reformatted is shown as it came, and an item that is
  // not an object gives six dashes.
  const std::vector<Case> cases = {
      {R"({"id":"a","last_time":"2024-05-01T12:00:00Z","attempts":1,"remote_address":"::1",)"
       R"("remote_port":0,"publisher":"Pub","program":"C:\\p.exe"})",
       {"a", "2024-05-01 12:00:00 UTC", "1", "::1:0", "Pub", "C:\\p.exe"}},
      {R"({"remote_address":"10.0.0.1"})", {"-", "-", "-", "10.0.0.1", "-", "-"}},
      {R"({"remote_address":"10.0.0.1","remote_port":null})",
       {"-", "-", "-", "10.0.0.1", "-", "-"}},
      {R"({"remote_address":"10.0.0.1","remote_port":-1})", {"-", "-", "-", "10.0.0.1", "-", "-"}},
      {R"({"remote_address":"10.0.0.1","remote_port":44.5})",
       {"-", "-", "-", "10.0.0.1", "-", "-"}},
      {R"({"remote_address":"10.0.0.1","remote_port":"80"})",
       {"-", "-", "-", "10.0.0.1", "-", "-"}},
      {R"({"remote_port":53,"last_time":"short"})", {"-", "short", "-", "-:53", "-", "-"}},
      {"7", {"-", "-", "-", "-", "-", "-"}},
  };
  for (const auto& c : cases) {
    const auto rows = fill_notification_rows({parse_json(c.notification)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.row) << c.notification;
  }
}

// Checks the line after a decision when the rule is complete, has no name, is null, or the reply
// is an array. What is missing shows as "-" and the command still succeeds.
TEST_F(NotificationsScripted, DecisionLines) {
  struct Case {
    std::vector<std::string> words;
    std::string reply;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"allow", "1b87ddff-04d0-4c78-bae1-1715da4fe446"},
       R"({"rule":{"id":"3f1c","name":"kesp: curl.exe [3f1c0000]"}})",
       "allow: rule 'kesp: curl.exe [3f1c0000]' (3f1c)\n"},
      {{"block", "1b87ddff-04d0-4c78-bae1-1715da4fe446", "--for", "1h"},
       R"({"rule":{"id":"r2"}})",
       "block: rule '-' (r2)\n"},
      {{"allow", "1b87ddff-04d0-4c78-bae1-1715da4fe446"},
       R"({"rule":null})",
       "allow: rule '-' (-)\n"},
      {{"block", "1b87ddff-04d0-4c78-bae1-1715da4fe446"}, "[1]", "block: rule '-' (-)\n"},
      {{"on"}, kSettings, "notifications on\n"},
      {{"off"}, kSettings, "notifications off\n"},
  };
  for (const auto& c : cases) {
    // The same reply is set under both methods, so one table can hold decisions and on/off
    // switches; each command asks for only one of them.
    script({{"notifications.decide", c.reply}, {"settings.set_notifications", c.reply}});
    ASSERT_TRUE(run_words(c.words)) << joined(c.words);
    EXPECT_EQ(out_.str(), c.line) << joined(c.words);
  }
  // In JSON mode ignore prints the reply and stops; the single recorded call shows that the
  // settings were not read for a period.
  script({{"notifications.decide", R"({"rule":null})"}});
  ASSERT_TRUE(run_words({"ignore", "1b87ddff-04d0-4c78-bae1-1715da4fe446"}, true));
  EXPECT_EQ(out_.str(), "{\n  \"rule\": null\n}\n");
  EXPECT_EQ(calls_.size(), 1U);
}

// An ignored program stays quiet for the settings' period, which the line names; a decision
// whose period cannot be read is still reported.
TEST_F(NotificationsScripted, IgnoreSaysForHowLong) {
  // Used as a format string below, with the expected period filling the braces.
  constexpr std::string_view kLine =
      "ignored: no rule, and no notification about this program for {} (a restart of the service "
      "forgets it)\n";
  // 600 / 60 gives "10 minutes", 60 gives "1 minute" without the s, 7200 / 3600 gives "2 hours",
  // and 90 divides by neither 3600 nor 60. Settings without "ignore_secs" give the same words as a
  // failed call.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {R"({"ignore_secs":600})", "10 minutes"}, {R"({"ignore_secs":60})", "1 minute"},
      {R"({"ignore_secs":7200})", "2 hours"},   {R"({"ignore_secs":90})", "90 seconds"},
      {R"({"learning":false})", "a while"},     {std::nullopt, "a while"},  // settings.get fails
  };
  for (const auto& [settings, period] : cases) {
    std::map<std::string, std::string> replies = {{"notifications.decide", R"({"rule":null})"}};
    // Leaving the entry out makes the call fail, which an empty reply would not do.
    if (settings) replies["settings.get"] = *settings;
    script(std::move(replies));
    ASSERT_TRUE(run_words({"ignore", "1b87ddff-04d0-4c78-bae1-1715da4fe446"})) << period;
    EXPECT_EQ(out_.str(), core::text::format(kLine, period));
  }
}

// Each step leaves out the reply of a different call and checks that the command stops there
// without output or further writes.
TEST_F(NotificationsScripted, AServiceErrorEndsTheCommandUnchanged) {
  script({});
  auto st = run_words({"allow", "1b87ddff-04d0-4c78-bae1-1715da4fe446"});
  ASSERT_FALSE(st);
  // Kind and message must arrive as the scripted service gave them, with nothing added by the
  // command.
  EXPECT_EQ(st.error().kind(), CliError::Kind::Service);
  EXPECT_EQ(st.error().message(), "broken");
  EXPECT_EQ(out_.str(), "");

  // The learned rules cannot be read: nothing about learning is printed.
  script({{"settings.get", kSettings}});
  // The settings were read and only the rules call failed. Two calls and no output show that
  // printing waits for both replies.
  ASSERT_FALSE(run_words({"learn"}));
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(out_.str(), "");

  // The list cannot be read: nothing is written.
  script({{"notifications.set_exceptions", "{}"}});
  // The write has a scripted reply, so its absence from the calls shows that the command itself
  // stopped after the failed read.
  ASSERT_FALSE(run_words({"exceptions", "add", "x"}));
  EXPECT_EQ(calls_, std::vector<std::string>{"notifications.list {}"});
}

// Covers the full report, a sparse one, the JSON form and the line printed after switching
// learning on.
TEST_F(NotificationsScripted, LearningReport) {
  // The total is 2 while the items are empty, so the printed count can only come from "total". The
  // 3 among the excluded programs becomes the last line of two spaces, and profile high brings the
  // note.
  script({{"settings.get", R"({"learning":true,"learning_until":"2026-11-02T10:00:00.25Z",)"
                           R"("profile":"high","learning_excluded":["C:\\Tools\\curl.exe",3]})"},
          {"rules.list", R"({"items":[],"total":2})"}});
  ASSERT_TRUE(run_words({"learn"}));
  EXPECT_EQ(
      out_.str(),
      "learning: on until 2026-11-02 10:00:00 UTC: signed programs are allowed automatically\n"
      "  note: learning only acts in profile medium ('kesp profile set medium')\n"
      "2 learned rule(s) ('kesp rules list --origin learning')\n"
      "never learned (their learned rule was deleted):\n"
      "  C:\\Tools\\curl.exe\n"
      "  \n");

  // The rules reply has no "total", so the count shows as "-". Settings without
  // "learning_excluded" print no heading.
  script({{"settings.get", kSettings}, {"rules.list", "{}"}});
  ASSERT_TRUE(run_words({"learn"}));
  EXPECT_EQ(out_.str(),
            "learning: off: every new program opens a notification\n"
            "- learned rule(s) ('kesp rules list --origin learning')\n");

  // --json: the settings alone, in one call.
  script({{"settings.get", kSettings}, {"rules.list", "{}"}});
  // A rules reply is scripted but must not be asked for, as the call list confirms.
  ASSERT_TRUE(run_words({"learn"}, true));
  EXPECT_EQ(calls_, std::vector<std::string>{"settings.get {}"});
  EXPECT_EQ(out_.str(), "{\n  \"learning\": false,\n  \"profile\": \"medium\"\n}\n");

  // The line is worded from the reply to the write; no settings.get is scripted, so a second read
  // would fail.
  script({{"settings.set_learning", R"({"learning":true,"profile":"medium"})"}});
  ASSERT_TRUE(run_words({"learn", "on"}));
  EXPECT_EQ(out_.str(), "learning: on: signed programs are allowed automatically\n");
  script({{"settings.set_learning", R"({"learning":true,"profile":"medium"})"}});
  ASSERT_TRUE(run_words({"learn", "on"}, true));
  EXPECT_EQ(out_.str(), "{\n  \"learning\": true,\n  \"profile\": \"medium\"\n}\n");
}

// Checks the wording on its own, from settings JSON to text, without a command or a service.
TEST(DescribeLearning, TextAndNote) {
  const std::string off = "learning: off: every new program opens a notification\n";
  const std::string note =
      "  note: learning only acts in profile medium ('kesp profile set medium')\n";
  const std::string on = "learning: on: signed programs are allowed automatically\n";
  struct Case {
    std::string settings;
    std::string want;
  };
  // Learning counts as on only for the boolean true: the string "true" and an array both read as
  // off. The note needs learning on and a profile other than medium, which includes null and
  // missing. A null "learning_until" prints no end time.
  const std::vector<Case> cases = {
      {R"({"learning":true,"profile":"medium"})", on},
      {R"({"learning":true,"profile":"high"})", on + note},
      {R"({"learning":true,"profile":null})", on + note},
      {R"({"learning":true})", on + note},
      {R"({"learning":true,"learning_until":null,"profile":"medium"})", on},
      {R"({"learning":true,"learning_until":"2026-11-02T10:00:00Z","profile":"medium"})",
       "learning: on until 2026-11-02 10:00:00 UTC: signed programs are allowed automatically\n"},
      {R"({"learning":false,"profile":"high"})", off},
      {R"({"learning":"true","profile":"high"})", off},
      {"[true]", off},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    // Output is given the addresses of two streams local to this pass, so it must be restored
    // before they are destroyed at the end of the pass.
    output::redirect(&out, &err);
    describe_learning(parse_json(c.settings));
    output::restore_streams();
    EXPECT_EQ(out.str(), c.want) << c.settings;
  }
}

// Checks the listing in both modes, then the counts reported after an edit, then a removal that
// matches nothing.
TEST_F(NotificationsScripted, ExceptionsListAndCounts) {
  script({{"notifications.list", kList}});
  ASSERT_TRUE(run_words({"exceptions"}));
  EXPECT_EQ(out_.str(),
            "never notify (attempts stay blocked and logged):\n  C:\\A\\**\n  c:\\b.exe\n");
  script({{"notifications.list", kList}});
  // The scripted reply also has "enabled", "available" and "items"; only the filtered exceptions
  // may appear.
  ASSERT_TRUE(run_words({"exceptions"}, true));
  EXPECT_EQ(out_.str(),
            "{\n  \"exceptions\": [\n    \"C:\\\\A\\\\**\",\n    \"c:\\\\b.exe\"\n  ]\n}\n");
  // A reply without "exceptions" reads the same as an empty list.
  script({{"notifications.list", R"({"items":[]})"}});
  ASSERT_TRUE(run_words({"exceptions"}));
  EXPECT_EQ(out_.str(),
            "no notification exceptions ('kesp notifications exceptions add <path or pattern>')\n");

  struct Case {
    std::vector<std::string> words;
    std::string stored;  // the reply's notify_exceptions
    std::string line;
  };
  // kList gives 2 entries before each edit. Storing 3 after an add reports 1, storing 2 reports 0,
  // and a 7 counts as 0 stored, which is not above 2, so 0 is reported. After a removal, one
  // stored entry reports 2 - 1 = 1 and null reports 2 - 0 = 2.
  const std::vector<Case> cases = {
      {{"exceptions", "add", "D:\\x"},
       R"(["C:\\A\\**","c:\\b.exe","D:\\x"])",
       "1 notification exception(s) added\n"},
      // The service kept one copy of a repeat.
      {{"exceptions", "add", "C:\\A\\**"},
       R"(["C:\\A\\**","c:\\b.exe"])",
       "0 notification exception(s) added\n"},
      {{"exceptions", "add", "D:\\x"}, "7", "0 notification exception(s) added\n"},
      {{"exceptions", "remove", " C:\\a\\** "},
       R"(["c:\\b.exe"])",
       "1 notification exception(s) removed\n"},
      {{"exceptions", "remove", "c:\\B.exe", "C:\\A\\**"},
       "null",
       "2 notification exception(s) removed\n"},
  };
  for (const auto& c : cases) {
    // The stored text is pasted in as raw JSON, so a case can also supply a number or null in
    // place of an array.
    script({{"notifications.list", kList},
            {"notifications.set_exceptions", R"({"notify_exceptions":)" + c.stored + "}"}});
    ASSERT_TRUE(run_words(c.words)) << joined(c.words);
    EXPECT_EQ(out_.str(), c.line) << joined(c.words);
  }

  script({{"notifications.list", kList}, {"notifications.set_exceptions", "{}"}});
  // One word is the start of a stored entry and the other the end of one; neither matches a whole
  // entry. The command reports a usage error with exit code 2 after the read, and the write is not
  // sent.
  auto st = run_words({"exceptions", "remove", "C:\\A", "b.exe"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), CliError::Kind::Usage);
  EXPECT_EQ(st.error().exit_code(), 2);
  EXPECT_EQ(st.error().message(), "none of these entries is an exception");
  EXPECT_EQ(calls_, std::vector<std::string>{"notifications.list {}"});
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace kesp::cli::commands::profile

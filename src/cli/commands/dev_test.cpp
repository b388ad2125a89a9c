/*
 * Runs the dev forms from typed words to the printed line, against a scripted service in place of
 * a real one. The fixture parses the words, calls run with a fixed clock, a file reader backed by
 * a small table and a caller that records each request as text, and captures both output streams.
 * The tests then compare the recorded calls and the output exactly, so the order of members in the
 * JSON counts as well. An empty call list shows that a form was refused before reaching the
 * service. The last test leaves the fixture and reads real files from a temporary folder.
 */
#include "cli/commands/dev.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "cli/args/testing/parse_words.hpp"
#include "cli/commands/testing/scripted_service.hpp"
#include "cli/output.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli::commands::dev {
namespace {

namespace json = core::json;
namespace api = core::api;
namespace fs = std::filesystem;

using core::time::Timestamp;
using testing::joined;

using testing::parse_json;

// The fraction is there to show that times keep their sub-second part on the way into a request.
// kNowText is the same moment as text, so the two have to change together.
const Timestamp kNow = Timestamp::from_civil(2024, 5, 1, 12, 0, 0, 123'456'700);
constexpr std::string_view kNowText = "2024-05-01T12:00:00.123456700Z";

// Files "exist" by name; anything else is missing.
std::expected<std::string, std::string> scripted_file(const fs::path& p) {
  static const std::map<std::string, std::string> kFiles = {
      {"list.txt", "1.2.3.4\n10.0.0.0/8\n"},
      {"empty.txt", ""},
      {"latin1.txt", "caf\xe9\n"},
  };
  // Looks at the last part of the path alone, so "./list.txt" and "list.txt" are the same file,
  // and "/no/such.txt" is looked up as "such.txt" and not found.
  auto it = kFiles.find(p.filename().string());
  if (it == kFiles.end()) return std::unexpected(std::string("No such file or directory"));
  return it->second;
}

// A service that answers every method alike and records each call as "method params".
class DevScripted : public ::testing::Test {
 protected:
  // Output goes through shared streams, which point at the members of this fixture while a test
  // runs.
  void SetUp() override { output::redirect(&out_, &err_); }
  // The streams must be put back before out_ and err_ are destroyed, or later output would go to
  // objects that no longer exist.
  void TearDown() override { output::restore_streams(); }

  // Parses the words as the command line would and runs the result. Afterwards calls_, out_ and
  // err_ hold what this one run did, ready for the test to compare.
  CliStatus run_words(const std::vector<std::string>& words, bool json_mode = false) {
    auto p = testing::parse_words<DevCommand>(TopCommand::Dev, words);
    EXPECT_TRUE(p.record) << joined(words) << p.exit.err;
    // A parse failure has already failed the test through the expectation above. Returning here
    // avoids reading a record that does not exist.
    if (!p.record) return std::unexpected(CliError::usage("not parsed"));
    CliContext ctx;
    ctx.json = json_mode;
    ctx.reason = "never sent";  // no dev form carries one
    // Tests call this in loops, so the traces of the previous run are cleared first. After a
    // refusal, an empty calls_ therefore speaks for this run alone.
    out_.str("");
    err_.str("");
    calls_.clear();
    return run(
        ctx, *p.record,
        [this](std::string_view method, const json::Value& params) {
          // Recorded before the answer is chosen, so a call that the service refuses is counted as
          // well.
          calls_.push_back(std::string(method) + " " + json::dump(params));
          // A set error_ takes precedence over reply_ and stays in force for later runs until the
          // test changes it.
          if (error_) return CliResult<json::Value>(std::unexpected(*error_));
          return CliResult<json::Value>(parse_json(reply_));
        },
        [] { return kNow; }, scripted_file);
  }

  std::string reply_ = R"({"queued":true})";
  std::optional<CliError> error_;
  std::vector<std::string> calls_;
  std::ostringstream out_, err_;
};

TEST_F(DevScripted, InjectEvents) {
  struct Case {
    std::vector<std::string> words;
    std::string event;
  };
  // Protocol 17 becomes the name udp, while 47 has no name here and stays a number. Count 0 and
  // port 0 are passed on as typed, which leaves judging them to the service. 2d before 1 May is 29
  // April at the same time of day, fraction included.
  const std::vector<Case> cases = {
      {{"inject", "C:\\Apps\\x.exe", "203.0.113.5", "443"},
       R"({"time":")" + std::string(kNowText) +
           R"(","count":1,"program":"C:\\Apps\\x.exe","pid":null,"direction":"out",)"
           R"("protocol":"tcp","remote_address":"203.0.113.5","remote_port":443})"},
      {{"inject", "p", "a", "0", "--ago", "2d", "--pid", "7", "--count", "3", "--protocol", "17"},
       R"({"time":"2024-04-29T12:00:00.123456700Z","count":3,"program":"p","pid":7,)"
       R"("direction":"out","protocol":"udp","remote_address":"a","remote_port":0})"},
      {{"inject", "p", "a", "1", "--protocol", "icmpv6", "--count", "0", "--ago", "90s"},
       R"({"time":"2024-05-01T11:58:30.123456700Z","count":0,"program":"p","pid":null,)"
       R"("direction":"out","protocol":"icmpv6","remote_address":"a","remote_port":1})"},
      {{"inject", "p", "a", "65535", "--protocol", "47"},
       R"({"time":")" + std::string(kNowText) +
           R"(","count":1,"program":"p","pid":null,"direction":"out","protocol":47,)"
           R"("remote_address":"a","remote_port":65535})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run_words(c.words)) << joined(c.words);
    // Comparing the whole list checks two things at once: the exact params, and that there was a
    // single call.
    EXPECT_EQ(calls_, std::vector<std::string>{"dev.inject_blocked {\"event\":" + c.event + "}"})
        << joined(c.words);
    EXPECT_EQ(out_.str(), "queued\n");
  }
  // In turn: a zero period, a missing unit, an unknown unit and a negative number. The message is
  // the same as for other durations and does not name --ago.
  for (const char* ago : {"0h", "2", "2w", "-1d"}) {
    auto st = run_words({"inject", "p", "a", "1", "--ago", ago});
    ASSERT_FALSE(st) << ago;
    EXPECT_EQ(st.error().exit_code(), 2);
    EXPECT_EQ(st.error().message(),
              std::string("invalid duration '") + ago + "' (use e.g. 90s, 5m, 1h, 2d)");
    EXPECT_TRUE(calls_.empty()) << ago;
  }
  // Further back than any time text reaches: refused, never a wrapped or saturated time.
  auto far = run_words({"inject", "p", "a", "1", "--ago", "213503982334601d"});
  // 213503982334601d is 18446744073709526400 seconds, which still fits into 64 bits. The duration
  // itself is therefore valid, and the refusal has to come from working out the time.
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().exit_code(), 2);
  EXPECT_TRUE(calls_.empty());
  // Back to the first day of year 0 still has a time text.
  const std::int64_t back = kNow.unix_seconds() - Timestamp::from_civil(0, 1, 1).unix_seconds();
  // The start of year 0 lies before 1970, so its Unix seconds are negative and subtracting them
  // adds to the distance. Going back exactly that many whole seconds lands on midnight of the
  // first day and keeps the fraction of now.
  ASSERT_TRUE(run_words({"inject", "p", "a", "1", "--ago", std::to_string(back) + "s"}));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_NE(calls_[0].find(R"("time":"0000-01-01T00:00:00.123456700Z")"), std::string::npos)
      << calls_[0];
}

TEST_F(DevScripted, TrafficSamples) {
  struct Case {
    std::vector<std::string> words;
    std::string params;
  };
  const std::string t = std::string(kNowText);
  // The cases cover TCP and UDP in both directions. The typed port is remote_port when outgoing
  // and local_port when inbound, with 50000 on the other end. Opened and accepted are 1 and 0 for
  // outgoing TCP, 0 and 0 for outgoing UDP, and 0 and 1 for both inbound cases. The largest
  // unsigned 64-bit number must be sent digit for digit, which a detour through a floating-point
  // value would not manage.
  const std::vector<Case> cases = {
      {{"traffic", "C:\\Apps\\web.exe", "203.0.113.7", "443", "--received", "2000000", "--sent",
        "1500", "--host", "example.org"},
       R"({"samples":[{"time":")" + t +
           R"(","pid":4242,"program":"C:\\Apps\\web.exe","protocol":"tcp",)"
           R"("local_address":"192.168.1.10","local_port":50000,"remote_address":"203.0.113.7",)"
           R"("remote_port":443,"sent":1500,"received":2000000,"opened":1,"accepted":0}],)"
           R"("dns":[{"name":"example.org","addresses":["203.0.113.7"]}]})"},
      {{"traffic", "p", "a", "8080", "--inbound"},
       R"({"samples":[{"time":")" + t +
           R"(","pid":4242,"program":"p","protocol":"tcp","local_address":"192.168.1.10",)"
           R"("local_port":8080,"remote_address":"a","remote_port":50000,"sent":0,"received":0,)"
           R"("opened":0,"accepted":1}],"dns":[]})"},
      {{"traffic", "p", "a", "53", "--udp", "--sent", "18446744073709551615"},
       R"({"samples":[{"time":")" + t +
           R"(","pid":4242,"program":"p","protocol":"udp","local_address":"192.168.1.10",)"
           R"("local_port":50000,"remote_address":"a","remote_port":53,)"
           R"("sent":18446744073709551615,"received":0,"opened":0,"accepted":0}],"dns":[]})"},
      {{"traffic", "p", "a", "53", "--udp", "--inbound"},
       R"({"samples":[{"time":")" + t +
           R"(","pid":4242,"program":"p","protocol":"udp","local_address":"192.168.1.10",)"
           R"("local_port":53,"remote_address":"a","remote_port":50000,"sent":0,"received":0,)"
           R"("opened":0,"accepted":1}],"dns":[]})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run_words(c.words)) << joined(c.words);
    EXPECT_EQ(calls_, std::vector<std::string>{"dev.traffic " + c.params}) << joined(c.words);
    // The line is the same for each traffic form; what was sent shows in the recorded call alone.
    EXPECT_EQ(out_.str(), "queued\n");
  }
}

TEST_F(DevScripted, ListContentReadsTheFileFirst) {
  // The id comes first and the file second. The bytes of the file become the content unchanged,
  // with the line breaks escaped by JSON.
  ASSERT_TRUE(run_words({"list-content", "mine", "./list.txt"}));
  EXPECT_EQ(calls_, std::vector<std::string>{
                        R"(lists.update {"id":"mine","content":"1.2.3.4\n10.0.0.0/8\n"})"});
  EXPECT_EQ(out_.str(), "applied\n");
  ASSERT_TRUE(run_words({"list-content", "mine", "empty.txt"}));
  // An empty file is a list without entries, not an error, so the call is still made.
  EXPECT_EQ(calls_, std::vector<std::string>{R"(lists.update {"id":"mine","content":""})"});
  struct Case {
    std::string file;
    std::string message;
  };
  // The first file fails in the reader and the second in the UTF-8 check after it. Both end in the
  // same "cannot read" message, with the path as it was typed.
  const std::vector<Case> cases = {
      {"/no/such.txt", "cannot read /no/such.txt: No such file or directory"},
      {"latin1.txt", "cannot read latin1.txt: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto st = run_words({"list-content", "mine", c.file});
    ASSERT_FALSE(st) << c.file;
    EXPECT_EQ(st.error().exit_code(), 2);
    EXPECT_EQ(st.error().code_text(), "E_INVALID_ARGUMENT");
    EXPECT_EQ(st.error().message(), c.message);
    // Reading comes before the call, so a bad file leaves the list on the service as it was.
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(DevScripted, ForeignRules) {
  const std::string base = R"("description":"added by kesp dev foreign-rule",)";
  struct Case {
    std::vector<std::string> words;
    std::string params;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"foreign-rule", "Other Agent"},
       R"({"add":{"name":"Other Agent",)" + base +
           R"("grouping":"","application":null,"service":null,"direction":"in",)"
           R"("action":"allow","protocol":256,"local_ports":"","remote_ports":"",)"
           R"("remote_addresses":"","enabled":true,"profiles":2147483647}})",
       "added rule 'Other Agent' of another program; the next reconcile sees it\n"},
      {{"foreign-rule", "r", "--ports", "8080", "--program", "C:\\o.exe", "--group", "G",
        "--outbound", "--block", "--disabled"},
       R"({"add":{"name":"r",)" + base +
           R"("grouping":"G","application":"C:\\o.exe","service":null,"direction":"out",)"
           R"("action":"block","protocol":6,"local_ports":"8080","remote_ports":"",)"
           R"("remote_addresses":"","enabled":false,"profiles":2147483647}})",
       "added rule 'r' of another program; the next reconcile sees it\n"},
      {{"foreign-rule", "r", "--ports", " 80, 443-445 "},
       R"({"add":{"name":"r",)" + base +
           R"("grouping":"","application":null,"service":null,"direction":"in",)"
           R"("action":"allow","protocol":6,"local_ports":"80,443-445","remote_ports":"",)"
           R"("remote_addresses":"","enabled":true,"profiles":2147483647}})",
       "added rule 'r' of another program; the next reconcile sees it\n"},
      {{"foreign-rule", "Sneaky Listener", "--remove"},
       R"({"remove":"Sneaky Listener"})",
       "removed rule 'Sneaky Listener' of another program; the next reconcile sees it\n"},
      {{"foreign-rule", "a\x1b[2Jb", "--remove"},
       R"({"remove":"a\u001b[2Jb"})",
       "removed rule 'a\\u{1b}[2Jb' of another program; the next reconcile sees it\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run_words(c.words)) << joined(c.words);
    EXPECT_EQ(calls_, std::vector<std::string>{"dev.foreign_rule " + c.params}) << joined(c.words);
    // The name appears in the line as well, so this also checks how it is shown.
    EXPECT_EQ(out_.str(), c.line);
  }
}

// Ports the firewall would not take are refused before any call, as for a rule of kesp.
TEST_F(DevScripted, ForeignRulePortsAreChecked) {
  // Ports run from 1 to 65535, so 0 and 65536 lie just outside at either end. A list is refused
  // for one bad entry and the message names that entry: 65536 in "80,65536", and an empty one
  // after the comma in "80,". A range must not run backwards.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "--ports: invalid port 'abc' (1-65535)"},
      {"0", "--ports: invalid port '0' (1-65535)"},
      {"80,65536", "--ports: invalid port '65536' (1-65535)"},
      {"90-80", "--ports: invalid port range '90-80'"},
      {"80,", "--ports: invalid port '' (1-65535)"},
  };
  for (const auto& [ports, message] : cases) {
    calls_.clear();
    auto st = run_words({"foreign-rule", "r", "--ports", ports});
    ASSERT_FALSE(st) << ports;
    // A usage error, as the fault is in the words typed and the service was not asked.
    EXPECT_EQ(st.error().kind(), CliError::Kind::Usage) << ports;
    EXPECT_EQ(st.error().message(), message);
    EXPECT_TRUE(calls_.empty()) << ports;
  }
}

TEST_F(DevScripted, JsonModeAndErrors) {
  // The value differs from the usual reply, so the output below can come from nothing but the
  // service's answer.
  reply_ = R"({"queued":1})";
  ASSERT_TRUE(run_words({"traffic", "p", "a", "1"}, true));
  // JSON mode prints the reply itself, indented by two spaces, in place of the line "queued".
  EXPECT_EQ(out_.str(), "{\n  \"queued\": 1\n}\n");
  // The service's refusal on another backend ends the command unchanged; nothing is printed.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"inject", "p", "a", "1"}, "dev.inject_blocked is only available with the memory backend"},
      {{"traffic", "p", "a", "1"}, "dev.traffic is only available with the memory backend"},
      {{"foreign-rule", "r"}, "dev.foreign_rule is only available with the memory backend"},
      {{"list-content", "x", "list.txt"},
       "list content can only be supplied with the memory backend"},
  };
  for (const auto& [words, message] : cases) {
    // The loop gives the scripted service a new refusal for each form, with the message that the
    // run has to hand back word for word.
    error_ = CliError::service(api::KespError(api::ErrorCode::Unsupported, message));
    auto st = run_words(words);
    ASSERT_FALSE(st) << joined(words);
    EXPECT_EQ(st.error().code_text(), "E_UNSUPPORTED");
    EXPECT_EQ(st.error().exit_code(), 1);
    EXPECT_EQ(st.error().message(), message);
    // One call shows that the request went out and was not tried again after the refusal.
    EXPECT_EQ(calls_.size(), 1u);
    EXPECT_EQ(out_.str(), "");
    // run returns the error without printing it, so both streams stay empty and reporting is left
    // to its caller.
    EXPECT_EQ(err_.str(), "");
  }
}

TEST(DevFiles, ReadsWholeFilesAndSaysWhyNot) {
  // The random number in the name keeps runs that share the temporary folder from meeting in the
  // same place.
  const fs::path dir =
      fs::temp_directory_path() / ("kesp-dev-read-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  { std::ofstream(dir / "a.txt", std::ios::binary) << std::string("x\0y\n", 4); }
  // The stream that wrote the file was a temporary, so it is already closed and its data flushed
  // when the file is read here.
  auto ok = read_file(dir / "a.txt");
  ASSERT_TRUE(ok);
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end. Reading must not stop there or change the line break.
  EXPECT_EQ(*ok, std::string("x\0y\n", 4));
  auto missing = read_file(dir / "none.txt");
  ASSERT_FALSE(missing);
  // The wording of system errors differs between platforms, so the expected text is taken from the
  // same error code and not written out.
  EXPECT_EQ(missing.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  auto folder = read_file(dir);
  ASSERT_FALSE(folder);
  // A folder exists, so it passes the first check in read_file and is refused by the one for
  // directories.
  EXPECT_EQ(folder.error(), std::make_error_code(std::errc::is_a_directory).message());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kesp::cli::commands::dev

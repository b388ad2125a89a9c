/*
 * Runs the hashes command from its words to its printed text with a scripted service and a made-up
 * file in place of the real ones. Each test sets the reply for a method, runs the words, then
 * compares the recorded calls or the captured output with exact strings. A method without a reply
 * fails, which is how service errors are produced. The output streams are redirected for every
 * test and restored after it.
 */
#include "cli/commands/hashes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "cli/args/testing/parse_words.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli::commands::hashes {
namespace {

namespace json = core::json;
namespace api = core::api;

using testing::joined;

// Also used for the scripted replies; one that does not parse fails the test and is passed on as
// null.
json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The same digest as the next one in upper case: giving this and expecting the other shows that
// digests are sent in lower case.
const std::string kUpper(64, 'B');
const std::string kSha(64, 'b');
// A digest of its own for the file, so a test can tell a hashed file from a digest that was typed
// in.
const std::string kFileSha(64, 'f');

// A service that answers from a script and records every call as "method params"; the files
// that "exist" are the one named below, relative to the current directory.
class HashesScripted : public ::testing::Test {
 protected:
  // The streams are members, so they outlive every run in a test; output adds up until a test
  // clears it.
  void SetUp() override { output::redirect(&out_, &err_); }
  void TearDown() override { output::restore_streams(); }

  // A refused parse is recorded as a failure, and the run then goes on with empty arguments, which
  // means the listing.
  CliStatus run_words(const std::vector<std::string>& words, bool json_mode = false,
                      std::optional<std::string> reason = std::nullopt) {
    auto p = testing::parse_words<HashesArgs>(TopCommand::Hashes, words);
    EXPECT_TRUE(p.record) << joined(words) << p.exit.err;
    CliContext ctx;
    ctx.json = json_mode;
    ctx.reason = std::move(reason);
    return run(
        ctx, p.record.value_or(HashesArgs{}),
        [this](std::string_view method, const json::Value& params) {
          // Recorded before the reply is looked up, so failing calls are seen too. The params are
          // kept as compact JSON text, which makes the comparison depend on member order: sha256
          // before reason.
          calls_.push_back(std::string(method) + " " + json::dump(params));
          auto it = replies_.find(std::string(method));
          // Clearing `replies_` therefore makes every method fail with an internal error.
          if (it == replies_.end()) {
            return CliResult<json::Value>(std::unexpected(
                CliError::service(api::KespError(api::ErrorCode::Internal, "broken"))));
          }
          return CliResult<json::Value>(parse_json(it->second));
        },
        [](std::string_view value) {
          // Uses the real rules for telling a digest from a path; only the hashing of the file is
          // replaced.
          return resolve_sha256_with(value, [](const std::string& path) {
            // Only the file name is compared, so "prog.exe" and "./prog.exe" both match whatever
            // directory the path was resolved against.
            if (std::filesystem::path(path).filename() == "prog.exe") {
              return std::expected<std::string, std::string>(kFileSha);
            }
            return std::expected<std::string, std::string>(std::unexpected("file not found"));
          });
        });
  }

  // Keyed by method name, each with the JSON text of its reply.
  std::map<std::string, std::string> replies_;
  std::vector<std::string> calls_;
  std::ostringstream out_, err_;
};

// Checks that each form makes exactly one call with the expected params, then that a bad value
// makes none, then that a failed call prints nothing.
TEST_F(HashesScripted, CallsAndTheirParams) {
  struct Case {
    std::vector<std::string> words;
    // Whether the run gets the reason "why". The listing gets it and must not send it; without a
    // reason the params must have no such member.
    bool with_reason;
    std::string call;
  };
  const std::vector<Case> cases = {
      {{}, true, "hashes.list {}"},
      {{"allow", kUpper}, true, R"(hashes.allow {"sha256":")" + kSha + R"(","reason":"why"})"},
      {{"allow", "prog.exe"}, false, R"(hashes.allow {"sha256":")" + kFileSha + R"("})"},
      {{"disallow", kSha}, true, R"(hashes.disallow {"sha256":")" + kSha + R"(","reason":"why"})"},
      {{"disallow", "./prog.exe"}, false, R"(hashes.disallow {"sha256":")" + kFileSha + R"("})"},
  };
  replies_ = {{"hashes.list", "{}"},
              {"hashes.allow", R"({"removed_matches":0})"},
              {"hashes.disallow", R"({"deleted":false})"}};
  for (const auto& c : cases) {
    calls_.clear();
    auto st =
        run_words(c.words, false, c.with_reason ? std::optional<std::string>("why") : std::nullopt);
    ASSERT_TRUE(st) << joined(c.words) << st.error().message();
    // Compares the whole record, so an extra call fails the test as well as a wrong one.
    EXPECT_EQ(calls_, std::vector<std::string>{c.call}) << joined(c.words);
  }
  // A value that is neither a SHA-256 nor a readable file: a usage error before any call.
  for (const char* sub : {"allow", "disallow"}) {
    calls_.clear();
    auto st = run_words({sub, "./nofile"});
    ASSERT_FALSE(st);
    // Exit code 2 marks a usage error, and the message carries the hasher's reason in brackets.
    EXPECT_EQ(st.error().exit_code(), 2);
    EXPECT_EQ(st.error().message(),
              "'./nofile' is neither a SHA-256 nor a readable file (file not found)");
    EXPECT_TRUE(calls_.empty());
  }
  // Service errors pass through and print nothing.
  replies_.clear();
  // The successful runs above left their lines here, so they are removed before checking that
  // failures print nothing.
  out_.str("");
  for (const auto& c : cases) {
    auto st = run_words(c.words);
    ASSERT_FALSE(st) << joined(c.words);
    EXPECT_EQ(st.error().code_text(), "E_INTERNAL");
  }
  EXPECT_EQ(out_.str(), "");
}

// Covers the count shown as "-" when the reply lacks it, and replies whose `deleted` is false,
// missing or text, which all read as no exception.
TEST_F(HashesScripted, AllowAndDisallowLines) {
  struct Case {
    std::vector<std::string> words;
    std::string method;
    std::string reply;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"allow", kUpper},
       "hashes.allow",
       R"({"removed_matches":1})",
       "exception for " + kSha + " added; 1 program(s) released\n"},
      {{"allow", "prog.exe"},
       "hashes.allow",
       "{}",
       "exception for " + kFileSha + " added; - program(s) released\n"},
      {{"disallow", kSha},
       "hashes.disallow",
       R"({"deleted":true})",
       "exception for " + kSha + " removed\n"},
      {{"disallow", kSha},
       "hashes.disallow",
       R"({"deleted":false})",
       "there was no exception for " + kSha + "\n"},
      {{"disallow", kSha}, "hashes.disallow", "{}", "there was no exception for " + kSha + "\n"},
      {{"disallow", kSha},
       "hashes.disallow",
       R"({"deleted":"true"})",
       "there was no exception for " + kSha + "\n"},
  };
  for (const auto& c : cases) {
    out_.str("");
    // Replaces the whole script, so a call of any other method would fail the run.
    replies_ = {{c.method, c.reply}};
    ASSERT_TRUE(run_words(c.words)) << joined(c.words);
    EXPECT_EQ(out_.str(), c.text) << joined(c.words);
    out_.str("");
    // The same reply again in JSON mode: the output must be the reply itself, without the text
    // line.
    ASSERT_TRUE(run_words(c.words, true)) << joined(c.words);
    EXPECT_EQ(out_.str(), output::pretty(parse_json(c.reply))) << joined(c.words);
  }
}

TEST_F(HashesScripted, ReportShowsCountsMatchesAndExceptions) {
  // The second match has control characters in its path, no sha256, no lists and a time that is
  // not one; the second exception has a number as its reason.
  replies_ = {{"hashes.list",
               R"({"matches":[{"path":"C:\\Tools\\bad.exe","sha256":")" + kSha +
                   R"(","lists":["malwarebazaar","own-2"],"found_at":"2026-11-01T08:30:00.5Z"},)"
                   R"({"path":"C:\\x\u001b[31m.exe\u202e","found_at":"soon"}],)"
                   R"("exceptions":[{"sha256":")" +
                   kSha +
                   R"(","reason":"false positive","created_at":"2026-11-02T09:00:00Z",)"
                   R"("created_by":{"kind":"cli","name":"kesp"}},)"
                   R"({"sha256":"x","created_at":"2026-11-03T10:00:00Z","reason":7}],)"
                   R"("checked_files":12,"pending":3,"hashes":300000})"}};
  ASSERT_TRUE(run_words({}));
  // The plain path keeps its single backslashes, while the path with escaped characters has its
  // backslash doubled. Missing lists print as null, and the exception without a usable reason ends
  // in two spaces.
  EXPECT_EQ(out_.str(),
            "300000 hashes on enabled lists, 12 files checked, 3 waiting\n"
            "\n"
            "BLOCKED PROGRAMS (malware hash)\n"
            "  2026-11-01 08:30:00 UTC  C:\\Tools\\bad.exe\n"
            "      sha256 " +
                kSha +
                "  lists [\"malwarebazaar\",\"own-2\"]\n"
                "  soon  C:\\\\x\\u{1b}[31m.exe\\u{202e}\n"
                "      sha256 -  lists null\n"
                "\n"
                "EXCEPTIONS\n"
                "  " +
                kSha +
                "  2026-11-02 09:00:00 UTC  false positive\n"
                "  x  2026-11-03 10:00:00 UTC  \n");
  // An empty object, sections that are empty or of the wrong type, null and an array must all give
  // the same report, with "-" for each count.
  for (const char* reply : {"{}", R"({"matches":[],"exceptions":{}})", "null", "[]"}) {
    out_.str("");
    replies_ = {{"hashes.list", reply}};
    ASSERT_TRUE(run_words({}));
    EXPECT_EQ(out_.str(),
              "- hashes on enabled lists, - files checked, - waiting\n"
              "\n"
              "BLOCKED PROGRAMS (malware hash)\n"
              "  (none)\n"
              "\n"
              "EXCEPTIONS\n"
              "  (none)\n")
        << reply;
  }
  // JSON mode prints the members as sent and in their order, and adds nothing for the two counts
  // that are absent.
  out_.str("");
  replies_ = {{"hashes.list", R"({"matches":[],"exceptions":[],"hashes":0})"}};
  ASSERT_TRUE(run_words({}, true));
  EXPECT_EQ(out_.str(), "{\n  \"matches\": [],\n  \"exceptions\": [],\n  \"hashes\": 0\n}\n");
}

}  // namespace
}  // namespace kesp::cli::commands::hashes

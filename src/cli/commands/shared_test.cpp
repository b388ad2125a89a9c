/*
 * Pins the small helpers that the commands share, mostly with tables: each case holds an input and
 * the exact text or value wanted. Most inputs are JSON text that parse_json turns into a value
 * before the helper sees it, so wrong types, missing members and null are covered as well as the
 * good case. Tests that look at printed text run on the Streams fixture, which catches both output
 * streams; the others only compare results. The last two tests give the SHA-256 lookup a hasher of
 * their own, so no file is read. Expected strings are compared whole, so a change of wording or
 * spacing in a helper has to be made here too.
 */
#include "cli/commands/shared.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/commands/commands.hpp"
#include "cli/commands/lists.hpp"
#include "cli/output.hpp"
#include "core/json/reader.hpp"

namespace kesp::cli::commands {
namespace {

namespace json = core::json;
using windows::service::StartType;

// Bad JSON marks the test as failed and shows the text, then a default value is returned, so the
// caller goes on instead of reading an empty result.
json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Catches what the code under test prints. The output layer is handed the addresses of out_ and
// err_, which die with the fixture, so TearDown has to put the normal streams back after every
// test.
class Streams : public ::testing::Test {
 protected:
  void SetUp() override { output::redirect(&out_, &err_); }
  void TearDown() override { output::restore_streams(); }
  std::ostringstream out_, err_;
};

TEST_F(Streams, ConfirmAnswersYesOnlyToAClearYes) {
  struct Case {
    std::string input;
    bool yes;
  };
  // Blanks around the word and its case do not matter, but the word has to be whole: "ye" and
  // "yess" are both a no. Only the first line counts, so "no\ny\n" stays a no although a yes
  // follows. An empty line and the end of input are a no too.
  const std::vector<Case> cases = {
      {"y\n", true},       {"Y\n", true},   {"  yes \n", true}, {"YES", true},
      {"\tYeS\r\n", true}, {"ye\n", false}, {"yess\n", false},  {"yes please\n", false},
      {"\n", false},       {"", false},     {"n\n", false},     {"no\ny\n", false},
  };
  for (const auto& c : cases) {
    // Cleared for each case, because the check below compares the whole stream with a single
    // prompt.
    err_.str("");
    std::istringstream in(c.input);
    EXPECT_EQ(confirm_from(in, "Remove all firewall rules of group 'kesp' and disable kesp?"),
              c.yes)
        << c.input;
    // The same prompt is wanted for every input, and exactly once: an unclear answer is taken as
    // no and the question is not asked again.
    EXPECT_EQ(err_.str(), "Remove all firewall rules of group 'kesp' and disable kesp? [y/N] ");
  }
  // The question belongs on the error stream. out_ is not cleared in the loop, so one check here
  // covers all cases.
  EXPECT_EQ(out_.str(), "");
}

TEST(SharedOperations, RequireAdminFollowsTheProcessRights) {
  // The outcome depends on the rights of the process that runs the tests, so a single run sees
  // either the success or the refusal, not both.
  auto st = require_admin("kesp reset");
  if (st) return;  // elevated: nothing to check beyond success
  EXPECT_EQ(st.error().kind(), CliError::Kind::Admin);
  EXPECT_EQ(st.error().exit_code(), 4);
  EXPECT_EQ(st.error().message(),
            "'kesp reset' needs administrator rights; run it in an elevated shell");
}

TEST(SharedOperations, U64Field) {
  // "big" is the largest 64-bit unsigned value, 2^64 - 1, and has to come through without loss.
  const json::Value v = parse_json(
      R"({"a":5,"big":18446744073709551615,"neg":-5,"frac":2.5,"whole":3.0,"s":"7","n":null,)"
      R"("b":true})");
  // Whatever is not an unsigned integer reads as 0, without an error: a negative number, a
  // fraction, digits in a string, true, null, a missing key. "whole" shows that 3.0 counts as a
  // fraction although its value is integral. A caller therefore cannot tell a real 0 from a field
  // that is absent or of the wrong type.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"a", 5},      {"big", 18446744073709551615u},
      {"neg", 0},    {"frac", 0},
      {"whole", 0},  {"s", 0},
      {"n", 0},      {"b", 0},
      {"missing", 0}};
  for (const auto& [key, want] : cases) EXPECT_EQ(u64_field(v, key), want) << key;
  // A value that is not an object also gives 0 and does not throw.
  EXPECT_EQ(u64_field(parse_json("[1]"), "a"), 0u);
}

TEST(SharedOperations, SizeText) {
  // Units go up in steps of 1000, not 1024, and bytes are printed without a decimal. 999999 is
  // below 1000000, so it stays in KB: 999.999 rounds to "1000.0 KB". TB is the last unit, so
  // larger sizes just get more digits, as in "5000.0 TB".
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 KB"},
      {1500, "1.5 KB"},
      {999999, "1000.0 KB"},  // the unit is chosen before the rounding
      {1000000, "1.0 MB"},
      {1500000, "1.5 MB"},
      {2500000000, "2.5 GB"},
      {1000000000000, "1.0 TB"},
      {5000000000000000, "5000.0 TB"},
      {18446744073709551615u, "18446744.1 TB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(size_text(bytes), want) << bytes;
}

TEST_F(Streams, TitledList) {
  struct Case {
    std::string value;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {R"(["10.0.0.0/8","a\u001bb"])", "t:\n  10.0.0.0/8\n  a\\u{1b}b\n"},
      {R"(["x",5,null])", "t:\n  x\n  \n  \n"},
      {"[]", "t:\n  (none)\n"},
      {"null", "t:\n  (none)\n"},
      {R"({"a":1})", "t:\n  (none)\n"},
  };
  for (const auto& c : cases) {
    out_.str("");
    print_titled_list("t", parse_json(c.value));
    EXPECT_EQ(out_.str(), c.printed) << c.value;
  }
}

TEST(SharedOperations, ArrayStringsAndRows) {
  // Unlike the titled list above, elements that are not strings are dropped here, while the empty
  // string is kept. The nested ["c"] is dropped whole and not flattened.
  EXPECT_EQ(array_strings(parse_json(R"(["a",1,null,"","b",["c"]])")),
            (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(array_strings(parse_json(R"({"a":"b"})")).empty());
  EXPECT_TRUE(array_strings(parse_json(R"("a")")).empty());
  // The builder gets every element whatever its type, so the number 2 becomes a row with the cell
  // "2".
  const RowBuilder row = [](const json::Value& v) {
    return std::vector<std::string>{output::value_text(v), "x"};
  };
  EXPECT_EQ(array_rows(parse_json(R"(["a",2])"), row),
            (std::vector<std::vector<std::string>>{{"a", "x"}, {"2", "x"}}));
  // An object is not searched for its "items"; unwrapping a reply is the work of
  // output::reply_items, tested further down.
  EXPECT_TRUE(array_rows(parse_json(R"({"items":[1]})"), row).empty());
  EXPECT_TRUE(array_rows(parse_json("null"), row).empty());
}

TEST(SharedOperations, StartTypeWords) {
  // Words are matched exactly, with no trimming and no folding of case, so "Auto" and " auto" are
  // refused. "boot" and "system" are start types that Windows knows, yet they are refused as well.
  const std::vector<std::pair<std::string, std::optional<StartType>>> cases = {
      {"auto", StartType::Automatic},
      {"automatic", StartType::Automatic},
      {"manual", StartType::Manual},
      {"demand", StartType::Manual},
      {"disabled", StartType::Disabled},
      {"Auto", std::nullopt},
      {"DISABLED", std::nullopt},
      {"boot", std::nullopt},
      {"system", std::nullopt},
      {" auto", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(parse_start_type(word), want) << word;
}

TEST(SharedOperations, ContainsIgnoreCase) {
  struct Case {
    std::vector<std::string> texts;
    std::string text;
    bool found;
  };
  // A text has to equal a whole element; "backup" does not match "backup tools". Only the text
  // looked for is trimmed, which is why " backup tools" does not find the identical element: it is
  // compared as "backup tools". In the same way three blanks shrink to the empty text and match an
  // empty element.
  const std::vector<Case> cases = {
      {{"backup tools"}, "Backup Tools", true},
      {{"backup tools"}, "  Backup Tools \t", true},
      {{"x", "BACKUP TOOLS"}, "backup tools", true},
      {{"backup tools "}, "Backup Tools", false},  // elements are not trimmed
      {{" backup tools"}, " backup tools", false},
      {{"\xc3\xa9t\xc3\xa9"}, "\xc3\x89T\xc3\x89", false},  // only ASCII letters fold
      {{"\xc3\xa9t\xc3\xa9"}, "\xc3\xa9T\xc3\xa9", true},
      {{"backup"}, "backup tools", false},
      {{}, "x", false},
      {{""}, "   ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_ignore_case(c.texts, c.text), c.found) << c.text;
}

TEST_F(Streams, MonitorNote) {
  struct Case {
    std::string reply;
    bool json;
    std::string note;
  };
  const std::string off = "note: the network monitor is off ('kesp monitor on')\n";
  // "Off" wins over "not available": with both flags false, only the off note is printed. A flag
  // counts only as a real boolean, so "false" in quotes and 0 give no note. A missing reason shows
  // as "-", and control characters in a reason are escaped. In JSON mode nothing is printed even
  // when the monitor is off.
  const std::vector<Case> cases = {
      {"{}", false, ""},
      {"null", false, ""},
      {R"({"monitor":null})", false, ""},
      {R"({"monitor":{"enabled":true,"available":true}})", false, ""},
      {R"({"monitor":{"enabled":false}})", false, off},
      {R"({"monitor":{"enabled":false,"available":false,"reason":"x"}})", false, off},
      {R"({"monitor":{"enabled":false}})", true, ""},
      {R"({"monitor":{"enabled":true,"available":false,"reason":"no ETW session"}})", false,
       "note: the network monitor is not available: no ETW session\n"},
      {R"({"monitor":{"available":false}})", false,
       "note: the network monitor is not available: -\n"},
      {R"({"monitor":{"available":false,"reason":"a\u001bb"}})", false,
       "note: the network monitor is not available: a\\u{1b}b\n"},
      {R"({"monitor":{"enabled":"false","available":0}})", false, ""},
  };
  for (const auto& c : cases) {
    err_.str("");
    CliContext ctx;
    ctx.json = c.json;
    ctx.monitor_note(parse_json(c.reply));
    EXPECT_EQ(err_.str(), c.note) << c.reply;
  }
  EXPECT_EQ(out_.str(), "");
}

TEST(ValueTexts, MatchedListsText) {
  // Names are joined with a comma and a blank, and 7 is skipped between two of them. A list with
  // only an empty name or only values of other types reads the same as no list at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"lists":["list-a",7,"list-b"]})", "list-a, list-b"},
      {R"({"lists":["spamhaus_drop"]})", "spamhaus_drop"},
      {R"({"lists":[]})", "no enabled list"},
      {R"({"lists":[""]})", "no enabled list"},
      {R"({"lists":[3,null]})", "no enabled list"},
      {R"({"lists":"a"})", "no enabled list"},
      {"{}", "no enabled list"},
      {"null", "no enabled list"},
      {R"(["a"])", "no enabled list"},
  };
  for (const auto& [reply, want] : cases) {
    EXPECT_EQ(lists::matched_lists_text(parse_json(reply)), want) << reply;
  }
}

TEST(ValueTexts, ReplyItems) {
  // Items are not filtered by type, so the plain 2 counts beside the object.
  EXPECT_EQ(output::reply_items(parse_json(R"({"items":[{"a":1},2]})")).size(), 2u);
  for (const char* reply :
       {R"({"items":5})", R"({"items":null})", "{}", "null", "[[1]]", R"({"items":{"a":1}})"}) {
    EXPECT_TRUE(output::reply_items(parse_json(reply)).empty()) << reply;
  }
}

TEST(BlockedSource, LearnedThenListsThenADash) {
  // A text in "learned" decides alone, even when lists are present. null and true are no text, so
  // the lists are asked next; their names are joined with a bare comma, unlike in
  // matched_lists_text. Without a usable name the answer is "-".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"learned":"2025-01-01T00:00:00Z","lists":["a","b"]})", "learned"},
      {R"({"learned":null,"lists":["a","b"]})", "list:a,b"},
      {R"({"lists":["a",1,"b",null]})", "list:a,b"},
      {R"({"lists":[]})", "-"},
      {R"({"lists":[1,2]})", "-"},
      {R"({"lists":"a"})", "-"},
      {R"({"learned":true})", "-"},
      {R"({})", "-"},
      {R"([])", "-"},
  };
  for (const auto& [record, want] : cases)
    EXPECT_EQ(blocked_source_text(parse_json(record)), want) << record;
}

}  // namespace
}  // namespace kesp::cli::commands

namespace kesp::cli::commands {
namespace {

TEST(ResolveSha256, DigitsAreTakenAsTheyAreAnythingElseIsAFile) {
  const std::string upper(64, 'A');
  // 22 digits and 42 more make 64, with both cases mixed, to show that letters are lowered and
  // digits kept.
  const std::string mixed = "0123456789abcdefABCDEF" + std::string(42, 'f');
  struct Case {
    std::string value;
    std::optional<std::string> sha256;  // none: a file is hashed
  };
  const std::vector<Case> cases = {
      {upper, std::string(64, 'a')},
      {mixed, "0123456789abcdefabcdef" + std::string(42, 'f')},
      // The blanks around are ignored for the test and kept in the value sent.
      {" " + upper + "\t", " " + std::string(64, 'a') + "\t"},
      {std::string(63, 'a'), std::nullopt},
      {std::string(65, 'a'), std::nullopt},
      {std::string(63, 'a') + "g", std::nullopt},
      {"./" + std::string(64, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    // Records each path given to the hasher, which shows whether it was called at all; a new
    // vector per case keeps the counts apart.
    std::vector<std::string> hashed;
    auto got = resolve_sha256_with(c.value, [&](const std::string& path) {
      hashed.push_back(path);
      return std::expected<std::string, std::string>(std::string(64, '0'));
    });
    // Has to be an ASSERT, since *got is read right below.
    ASSERT_TRUE(got) << c.value;
    if (c.sha256) {
      EXPECT_EQ(*got, *c.sha256);
      EXPECT_TRUE(hashed.empty()) << c.value;
    } else {
      EXPECT_EQ(*got, std::string(64, '0'));
      ASSERT_EQ(hashed.size(), 1u) << c.value;
      // Made absolute against the current directory before it is hashed.
      EXPECT_EQ(std::filesystem::path(hashed[0]).is_absolute(), true) << hashed[0];
    }
  }
}

TEST(ResolveSha256, FailuresAreUsageErrorsNamingTheValueAsTyped) {
  // Stands in for a hasher that cannot find the file; its text is expected in the parentheses of
  // the message.
  auto not_found = [](const std::string&) {
    return std::expected<std::string, std::string>(std::unexpected("file not found"));
  };
  auto missing = resolve_sha256_with("./nofile", not_found);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CliError::Kind::Usage);
  EXPECT_EQ(missing.error().exit_code(), 2);
  // The message shows './nofile' as typed, although the hasher is given an absolute path.
  EXPECT_EQ(missing.error().message(),
            "'./nofile' is neither a SHA-256 nor a readable file (file not found)");
  auto empty = resolve_sha256_with("", not_found);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), CliError::Kind::Usage);
  // The message is not the one of the hasher, because an empty path already fails when it is made
  // absolute.
  EXPECT_EQ(empty.error().message(), "invalid path '': cannot make an empty path absolute");
  // A hasher that gives no reason leaves the parentheses empty.
  auto silent = resolve_sha256_with(std::string(63, 'a'), [](const std::string&) {
    return std::expected<std::string, std::string>(std::unexpected(""));
  });
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(),
            "'" + std::string(63, 'a') + "' is neither a SHA-256 nor a readable file ()");
}

}  // namespace
}  // namespace kesp::cli::commands

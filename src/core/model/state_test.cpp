// The root document: defaults, key order, schema field, maps and reader errors.

#include "core/model/state.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace kesp::core::model {
namespace {

// Goes through the parsed document, whose iteration keeps the order of the text; the tests rely on
// this, as the expected keys are not alphabetical. `doc` is a named local so that it outlives the
// iterators.
std::vector<std::string> top_keys(const std::string& text) {
  std::vector<std::string> keys;
  const json::Value doc = json::parse(text).value();
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Ten of the twelve fields appear: an unset `snapshot` is written as null, while `seen_programs`
// and `monitor_since` are left out until they hold something.
TEST(StateTest, DefaultDocumentHasTenKeysInOrder) {
  const std::string text = json::to_text(State{}, json::Layout::Pretty);
  EXPECT_EQ(top_keys(text),
            (std::vector<std::string>{"schema_version", "settings", "rules", "wildcards", "derived",
                                      "restore_attempts", "snapshot", "profile_state", "lists",
                                      "guard"}));
  EXPECT_TRUE(
      text.starts_with("{\n  \"schema_version\": 1,\n  \"settings\": {\n    \"enabled\": true,"));
  EXPECT_NE(text.find("\n  \"restore_attempts\": {},\n  \"snapshot\": null,\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n}"));

  State s;
  // Inserted as `b` then `a` to show that the map's own order, not the order of insertion, decides
  // the output.
  s.seen_programs["b"] = time::Timestamp::from_unix(2);
  s.seen_programs["a"] = time::Timestamp::from_unix(1);
  s.monitor_since = time::Timestamp::from_unix(3);
  const auto keys = top_keys(json::to_text(s));
  // Fatal, because the next two lines index positions 10 and 11.
  ASSERT_EQ(keys.size(), 12u);
  EXPECT_EQ(keys[10], "seen_programs");
  EXPECT_EQ(keys[11], "monitor_since");
  EXPECT_NE(json::to_text(s).find(R"("seen_programs":{"a":"1970-01-01T00:00:01Z","b")"),
            std::string::npos);
}

// `schema_version` is the one field that must be given, in either form.
TEST(StateTest, ReadsMinimalAndArrayForms) {
  EXPECT_EQ(json::from_text<State>(R"({"schema_version":1})").value(), State{});
  EXPECT_EQ(json::from_text<State>("[1]").value(), State{});
  auto zero = json::from_text<State>(R"({"schema_version":0,"junk":[{"a":null}],"x":null,"y":5})");
  ASSERT_TRUE(zero);
  // The 0 must survive the round trip instead of being raised to the current version, and unknown
  // keys are skipped whatever value they carry.
  EXPECT_EQ(zero->schema_version, 0u);
  EXPECT_TRUE(json::to_text(*zero).starts_with(R"({"schema_version":0,"settings")"));
  EXPECT_EQ(json::to_text(*zero).find("junk"), std::string::npos);
  auto nulls =
      json::from_text<State>(R"({"schema_version":1,"snapshot":null,"monitor_since":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->snapshot);
}

// Keys are parsed as UUIDs, so the upper-case `FFFFFFFF` comes back in lower case and sorts after
// `0b9e3f4a`, though it was read first.
TEST(StateTest, RestoreAttemptsMapIsByUuid) {
  const std::string a = "0b9e3f4a-8c1d-4e2f-9a3b-5c6d7e8f9a0b";
  const std::string b = "FFFFFFFF-8c1d-4e2f-9a3b-5c6d7e8f9a0b";
  auto s = json::from_text<State>(R"({"schema_version":1,"restore_attempts":{")" + b + R"(":[],")" +
                                  a + R"(":["2024-01-01T00:00:00Z"],")" + a + R"(":[]}})");
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->restore_attempts.size(), 2u);
  EXPECT_TRUE(s->restore_attempts.begin()->second.empty());  // the later value of a repeated key
  EXPECT_NE(json::to_text(*s).find(R"("restore_attempts":{")" + a + R"(":[],"ffffffff-)"),
            std::string::npos);
}

TEST(StateTest, ReaderErrors) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{}", "missing field `schema_version` at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[]", "invalid length 0, expected struct State with 12 elements at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected struct State"},
      {R"({"schema_version":1,"rules":[],"rules":[]})", "duplicate field `rules`"},
      {R"({"schema_version":1,"rules":null})", "invalid type: null, expected a sequence"},
      {R"({"schema_version":1,"restore_attempts":{"nope":[]}})", "UUID parsing failed: "},
      {R"({"schema_version":1} x)", "trailing characters"},
      {"\xEF\xBB\xBF{\"schema_version\":1}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<State>(c.text);
    // Stops the test at the first text wrongly accepted, since there would be no error to look at
    // below.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.text << " gave " << r.error().message;
  }
}

}  // namespace
}  // namespace kesp::core::model

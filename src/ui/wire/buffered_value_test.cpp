/*
 * Checks that the buffered copy of a JSON value loses nothing and reads like the original. The
 * first tests compare the copy's kinds, order and round trip, and those of read_text its results
 * and messages. The broadest test sends many inputs through many codecs twice, once from the JSON
 * value and once from the copy, and wants equal results or equal error messages. The last covers
 * the entry point that takes an explicit codec.
 */
#include "ui/wire/buffered_value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/model/enum_names.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/wire/testing/reply_reading.hpp"

namespace kesp::ui::wire {
namespace {

namespace json = core::json;

using testing::parse;

TEST(BufferedValue, CopiesEachKindOneToOne) {
  auto v = BufferedValue::from_value(
      parse(R"({"b":true,"u":5,"i":-5,"f":2.5,"z":-0.0,"s":"x","a":[null,1],"o":{"k":{}}})"));
  // Stops the test here if the copy is not an object, as std::get below would throw.
  ASSERT_NE(v.entries(), nullptr);
  const auto* entries = &std::get<BufferedEntries>(v.data());
  std::vector<std::string> keys;
  for (const auto& [k, _] : *entries) keys.push_back(k);
  // The keys are not in alphabetical order, so a copy that sorted them would fail.
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "u", "i", "f", "z", "s", "a", "o"}));
  using D = BufferedValue::Data;
  EXPECT_EQ((*entries)[0].second, BufferedValue(D(true)));
  EXPECT_EQ((*entries)[1].second, BufferedValue(D(std::uint64_t{5})));
  EXPECT_EQ((*entries)[2].second, BufferedValue(D(std::int64_t{-5})));
  EXPECT_EQ((*entries)[3].second, BufferedValue(D(2.5)));
  // Only the kind is checked, because -0.0 equals 0.0 and a comparison would not show the sign.
  // What matters is that the value stays a double and is not folded into the unsigned 0.
  EXPECT_TRUE(std::holds_alternative<double>((*entries)[4].second.data()));
  EXPECT_EQ((*entries)[5].second, BufferedValue(D(std::string("x"))));
  EXPECT_EQ(
      (*entries)[6].second,
      BufferedValue(D(BufferedValue::List{BufferedValue(), BufferedValue(D(std::uint64_t{1}))})));
  EXPECT_EQ((*entries)[7].second,
            BufferedValue(D(BufferedEntries{{"k", BufferedValue(D(BufferedEntries{}))}})));
  // A signed zero or positive integer that a writer built as signed still reads as unsigned.
  EXPECT_EQ(BufferedValue::from_value(json::Value(std::int64_t{7})),
            BufferedValue(D(std::uint64_t{7})));
}

TEST(BufferedValue, GoesBackToTheSameValue) {
  const std::string text = R"({"z":1,"a":[true,-2,0.5,"t",null],"m":{"y":{},"b":[]}})";
  auto back = to_json_value(BufferedValue::from_value(parse(text)));
  // Comparing the dumped texts also compares the order of the members: "z" stands before "a", so a
  // sorted result would differ.
  EXPECT_EQ(back.dump(), parse(text).dump());
}

TEST(BufferedValue, FromObjectKeepsTheEntriesInOrder) {
  auto obj = parse(R"({"b":1,"a":2})");
  // The members are moved out of obj, which is not used again afterwards.
  auto v = BufferedValue::from_object(std::move(obj.get_ref<json::Value::object_t&>()));
  ASSERT_NE(v.entries(), nullptr);
  const auto& entries = std::get<BufferedEntries>(v.data());
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries.front().first, "b");
}

TEST(BufferedValue, ReadTextMovesTheTextOrRefusesOtherKinds) {
  // read_text may only be called on a temporary or a moved value, because it empties the value it
  // reads.
  EXPECT_EQ(BufferedValue::from_value(parse(R"("abc")")).read_text().value(), "abc");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"null", "invalid type: null, expected a string"},
      {"5", "invalid type: integer `5`, expected a string"},
      {"[]", "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected a string"},
      {"false", "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& [text, message] : refused) {
    // Each round builds a fresh value, since a refused read consumes its value as well.
    auto r = BufferedValue::from_value(parse(text)).read_text();
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

// Every leaf read from the copy must say what the same read from the JSON value says.
template <class T>
void expect_same_reading(const std::string& text) {
  // The text is parsed once for each side, as both calls take a value of their own.
  auto direct = json::from_value<T>(parse(text));
  auto buffered = read_buffered<T>(BufferedValue::from_value(parse(text)));
  // Both sides must agree on success first; only then is it clear whether to compare values or
  // messages.
  ASSERT_EQ(direct.has_value(), buffered.has_value()) << text;
  if (direct) {
    EXPECT_TRUE(*direct == *buffered) << text;
  } else {
    EXPECT_EQ(direct.error().message, buffered.error().message) << text;
  }
}

TEST(BufferedValue, LeavesReadAsFromTheJsonValue) {
  // Several inputs sit just outside a range: 70000 is too big for 16 bits, 4294967296 is one past
  // the largest uint32, and -2147483649 is one below the smallest int32. 18446744073709551615 is
  // the largest uint64 and does not fit an int64. Others have the right shape but a bad content,
  // such as February 30 or a cut-off UUID.
  const std::vector<std::string> inputs = {
      "null",
      "true",
      "0",
      "7",
      "-1",
      "70000",
      "4294967296",
      "3.0",
      "-0.0",
      "1e21",
      "2.5",
      "-2147483649",
      "\"6\"",
      "\"TCP\"",
      "\"x\\ty\"",
      "[]",
      "[1]",
      "{}",
      "{\"out\":null}",
      "{\"out\":{}}",
      "{\"a\":1,\"b\":2}",
      "\"2024-01-05T10:20:30Z\"",
      "\"2024-02-30T00:00:00Z\"",
      "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"",
      "\"6ba7b810\"",
      "18446744073709551615",
  };
  // Each input goes through each type, so most pairs do not match on purpose: the refusals and
  // their wording are tested as much as the successes.
  for (const auto& text : inputs) {
    expect_same_reading<bool>(text);
    expect_same_reading<std::string>(text);
    expect_same_reading<std::uint16_t>(text);
    expect_same_reading<std::uint32_t>(text);
    expect_same_reading<std::uint64_t>(text);
    expect_same_reading<std::int32_t>(text);
    expect_same_reading<std::int64_t>(text);
    expect_same_reading<std::optional<std::uint32_t>>(text);
    expect_same_reading<std::vector<std::string>>(text);
    expect_same_reading<core::time::Timestamp>(text);
    expect_same_reading<core::uuid::Uuid>(text);
    expect_same_reading<core::model::Direction>(text);
    expect_same_reading<core::model::Protocol>(text);
    expect_same_reading<json::Value>(text);
  }
}

TEST(BufferedValue, CountsNameTheirTypeUsize) {
  std::uint64_t n = 0;
  // The target is a plain uint64, so the name "usize" in the message can come only from the codec
  // passed in, not from the type of n.
  auto st = read_buffered_with<json::SizeCodec>(BufferedValue::from_value(parse("-1")), n);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "invalid value: integer `-1`, expected usize");
  ASSERT_TRUE(read_buffered_with<json::SizeCodec>(BufferedValue::from_value(parse("9")), n));
  EXPECT_EQ(n, 9U);
}

}  // namespace
}  // namespace kesp::ui::wire

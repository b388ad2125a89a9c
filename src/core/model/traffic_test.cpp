/*
 * Checks how traffic samples and DNS answers are read from JSON, both as objects and as arrays
 * whose positions follow the field tables. Texts mostly go through js() to a parsed value and then
 * to read_value or list_from_value; the repeated-key case reads the text directly. Refusals are
 * compared by their message, so a change in the reader's wording or in the order of the fields
 * shows up here.
 */
#include "core/model/traffic.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace kesp::core::model {
namespace {

// Text that does not parse becomes a JSON string, so a typo in a test's input surfaces as a
// wrong-type error from the reader instead of a dereferenced failure.
json::Value js(std::string_view text) {
  auto v = json::parse(text);
  return v ? *v : json::Value("<bad test json>");
}

// "" when it reads, else the reader's message.
std::string sample_error(std::string_view text) {
  auto r = TrafficSample::read_value(js(text));
  return r ? std::string() : r.error().message;
}

// Holds just the four required members; leaving out any one of them would make the read fail.
constexpr const char* kMinimal =
    R"({"time":"2025-03-01T10:00:00Z","pid":7,"protocol":"tcp","remote_address":"8.8.8.8"})";

TEST(TrafficSample, MinimalObjectTakesTheDefaults) {
  auto s = TrafficSample::read_value(js(kMinimal));
  // ASSERT ends the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->time, time::Timestamp::from_civil(2025, 3, 1, 10));
  EXPECT_EQ(s->pid, 7U);
  EXPECT_FALSE(s->program);
  EXPECT_EQ(s->protocol, Protocol::tcp());
  EXPECT_EQ(s->local_address, "");
  EXPECT_EQ(s->local_port, 0);
  EXPECT_EQ(s->remote_address, "8.8.8.8");
  EXPECT_EQ(s->remote_port, 0);
  EXPECT_EQ(s->sent, 0U);
  EXPECT_EQ(s->received, 0U);
  EXPECT_EQ(s->opened, 0U);
  EXPECT_EQ(s->accepted, 0U);
}

// Protocols read from a name or from their IP number, here 17 for UDP and 6 for TCP. A null
// program equals an absent one, and the unknown key "extra" is skipped with all that is nested in
// it.
TEST(TrafficSample, ProtocolNumbersAndNullProgram) {
  auto udp = TrafficSample::read_value(js(
      R"({"time":"2025-03-01T10:00:00Z","pid":7,"program":null,"protocol":17,"remote_address":"x","extra":[1,{"a":2}]})"));
  ASSERT_TRUE(udp) << udp.error().message;
  EXPECT_EQ(udp->protocol, Protocol::udp());
  EXPECT_FALSE(udp->program);
  // Seven of twelve positions are given: time, pid, program, protocol, local address, local port
  // and remote address. The five after them have defaults, so the short array still reads.
  auto tcp =
      TrafficSample::read_value(js(R"(["2025-03-01T10:00:00Z",7,"C:\\a.exe",6,"10.0.0.1",5,"x"])"));
  ASSERT_TRUE(tcp) << tcp.error().message;
  EXPECT_EQ(tcp->protocol, Protocol::tcp());
  EXPECT_EQ(tcp->program, "C:\\a.exe");
  EXPECT_EQ(tcp->local_port, 5);
  EXPECT_EQ(tcp->remote_address, "x");
  EXPECT_EQ(tcp->sent, 0U);
}

TEST(TrafficSample, RefusedForms) {
  // Leaves out pid, so that each case built on it can append its own, good or bad.
  const std::string t = R"("time":"2025-03-01T10:00:00Z","protocol":"tcp","remote_address":"x")";
  // For a short array the number in the message is the index of the first required field not
  // reached, which need not be the array's length. With four elements the local address and port
  // at 4 and 5 take defaults, and the remote address at 6 is missing, hence "invalid length 6".
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"{" + t + R"(,"pid":1,"local_port":65536})", "invalid value: integer `65536`, expected u16"},
      {"{" + t + R"(,"pid":1,"sent":-1})", "invalid value: integer `-1`, expected u64"},
      {"{" + t + R"(,"pid":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"time":"2025-03-01T10:00:00Z","pid":1,"protocol":"tcp"})",
       "missing field `remote_address`"},
      {R"({"pid":1})", "missing field `time`"},
      {R"(["2025-03-01T10:00:00Z",1,null])",
       "invalid length 3, expected struct TrafficSample with 12 elements"},
      {R"(["2025-03-01T10:00:00Z",1,null,"tcp"])",
       "invalid length 6, expected struct TrafficSample with 12 elements"},
      {R"(["2025-03-01T10:00:00Z",1,null,"tcp","",0])",
       "invalid length 6, expected struct TrafficSample with 12 elements"},
      {R"("sample")", "invalid type: string \"sample\", expected struct TrafficSample"},
      {"{" + t + R"(,"pid":1,"opened":5000000000})",
       "invalid value: integer `5000000000`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_error(c.text), c.error) << c.text;
  // The same number that overflows the 32-bit "opened", whose limit is 4294967295, fits the 64-bit
  // "sent".
  EXPECT_EQ(sample_error("{" + t + R"(,"pid":1,"sent":5000000000})"), "");
  // A parsed value keeps one member per key; text still tells a repeated one.
  auto twice = json::from_text<TrafficSample>("{" + t + R"(,"pid":1,"pid":2})");
  ASSERT_FALSE(twice);
  // Only the start is compared, which leaves the message free to go on after the field name.
  EXPECT_TRUE(twice.error().message.starts_with("duplicate field `pid`")) << twice.error().message;
}

TEST(TrafficSample, ListsStopAtTheFirstBadElement) {
  auto two = TrafficSample::list_from_value(js(std::string("[") + kMinimal + "," + kMinimal + "]"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2U);
  // The second element is itself taken as the array form of a sample, so the 1 stands where the
  // time belongs and the error is about a date.
  auto bad = TrafficSample::list_from_value(js(std::string("[") + kMinimal + ",[1]]"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "invalid type: integer `1`, expected an RFC 3339 formatted date "
            "and time string");
  auto null = TrafficSample::list_from_value(json::Value());
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().message, "invalid type: null, expected a sequence");
}

TEST(DnsAnswer, NeedsBothValues) {
  auto empty = DnsAnswer::read_value(js(R"({"name":"example.org","addresses":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->addresses.empty());
  auto pair = DnsAnswer::read_value(js(R"(["example.org",["1.2.3.4","::1"]])"));
  ASSERT_TRUE(pair);
  // The outer parentheses keep the comma between the braces from splitting the macro's arguments.
  EXPECT_EQ(pair->addresses, (std::vector<std::string>{"1.2.3.4", "::1"}));
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"name":"a"})", "missing field `addresses`"},
      {R"({"name":"a","addresses":null})", "invalid type: null, expected a sequence"},
      {R"(["a"])", "invalid length 1, expected struct DnsAnswer with 2 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct DnsAnswer"},
  };
  for (const auto& c : cases) {
    auto r = DnsAnswer::read_value(js(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
  // Elements of one list may mix the array and the object form.
  auto list = DnsAnswer::list_from_value(js(R"([["a",[]],{"name":"b","addresses":["x"]}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at(1).name, "b");
}

}  // namespace
}  // namespace kesp::core::model

/*
 * Checks which keys a blocked connection writes, what it accepts when read, and how the
 * block-event status is written. The writing test builds one record up from bare to full, compares
 * key lists, then reads the full text back. The refusal cases run through a table and one helper
 * that folds success and failure into a string.
 */
#include "core/model/blocked.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/testing/times.hpp"

namespace kesp::core::model {
namespace {

using core::testing::at;

// Order is kept as items() walks the members, because the tests compare the sequence of the keys
// as well as their presence.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.items()) out.push_back(k);
  return out;
}

// Reads from a parsed value, so messages carry no position.
std::string read_blocked_outcome(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  // Success becomes a fixed marker, so a table row can expect either `<ok>` or an exact message in
  // the same string.
  auto r = json::from_value<BlockedConnection>(*v);
  return r ? "<ok>" : r.error().message;
}

TEST(BlockedRecords, WrittenKeysFollowTheFieldsThatAreSet) {
  BlockedConnection bare;
  bare.time = at("2025-03-01T10:00:00Z");
  bare.direction = Direction::Out;
  bare.protocol = Protocol::udp();
  // Only time, direction and protocol were set. The count and both addresses still appear with
  // their defaults, while unset optionals and the empty `lists` are left out.
  EXPECT_EQ(json::to_text(bare),
            R"({"time":"2025-03-01T10:00:00Z","count":1,"direction":"out","protocol":"udp",)"
            R"("local_address":"","remote_address":""})");
  bare.first_time = at("2025-03-01T09:59:59.250Z");
  EXPECT_EQ(keys_of(json::to_value(bare)),
            (std::vector<std::string>{"time", "first_time", "count", "direction", "protocol",
                                      "local_address", "remote_address"}));

  BlockedConnection full = bare;
  full.count = 7;
  full.program = "C:\\Apps\\x.exe";
  full.pid = 4711;
  full.protocol = Protocol::from_ip_number(47);
  full.local_address = "192.168.1.2";
  full.local_port = 50000;
  full.remote_address = "203.0.113.5";
  full.remote_port = 443;
  full.matched_wildcard_id = *uuid::Uuid::parse("3f2a8d61-2c1e-4b7a-9d55-0c8e1f6a7b90");
  full.lists = {"a", "b"};
  full.learned = "Example Signer";
  full.host = "example.org";
  const std::string text = json::to_text(full);
  EXPECT_EQ(
      keys_of(*json::parse(text)),
      (std::vector<std::string>{"time", "first_time", "count", "program", "pid", "direction",
                                "protocol", "local_address", "local_port", "remote_address",
                                "remote_port", "matched_wildcard_id", "lists", "learned", "host"}));
  // Protocol 47 is written as a bare number, unlike `udp` above, which has a name.
  EXPECT_NE(text.find(R"("protocol":47)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("first_time":"2025-03-01T09:59:59.250Z")"), std::string::npos) << text;
  auto back = json::from_text<BlockedConnection>(text);
  ASSERT_TRUE(back) << back.error().message;
  // The defaulted operator== compares all fields, so one that is written but not read back shows
  // up here.
  EXPECT_EQ(*back, full);
}

TEST(BlockedRecords, ReadingRules) {
  // The three required fields are given, plus an unknown `x` that is skipped. The number 6 must
  // read as the same value as tcp(), and the absent count as 1, not 0.
  auto minimal = json::from_value<BlockedConnection>(
      *json::parse(R"({"time":"2025-03-01T10:00:00Z","direction":"in","protocol":6,"x":[1]})"));
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(minimal->count, 1U);
  EXPECT_EQ(minimal->protocol, Protocol::tcp());
  EXPECT_EQ(minimal->local_address, "");
  EXPECT_EQ(minimal->remote_address, "");
  EXPECT_TRUE(minimal->lists.empty());
  EXPECT_FALSE(minimal->program || minimal->pid || minimal->local_port || minimal->host);

  struct Case {
    const char* text;
    std::string expected;
  };
  // `count` has a default but is not optional, so it may be absent yet not null. 70000 is above
  // 65535, the largest u16. In the positional rows `protocol` is the seventh element: seven
  // suffice because the fields after it may be absent, and six are refused.
  const std::vector<Case> cases = {
      {R"({"direction":"in","protocol":"tcp"})", "missing field `time`"},
      {R"({"time":"2025-03-01T10:00:00Z","protocol":"tcp"})", "missing field `direction`"},
      {R"({"time":"2025-03-01T10:00:00Z","direction":"out"})", "missing field `protocol`"},
      {R"({"time":"2025-03-01T10:00:00Z","direction":"out","protocol":"tcp","count":null})",
       "invalid type: null, expected u32"},
      {R"({"time":"2025-03-01T10:00:00Z","direction":"out","protocol":"tcp","local_port":70000})",
       "invalid value: integer `70000`, expected u16"},
      // Optional fields take null.
      {R"({"time":"2025-03-01T10:00:00Z","direction":"out","protocol":"tcp","program":null,)"
       R"("pid":null,"remote_port":null,"matched_wildcard_id":null,"host":null})",
       "<ok>"},
      // The positional form may stop after `protocol`, not before it.
      {R"(["2025-03-01T10:00:00Z",null,3,"C:\\a.exe",null,"out","tcp"])", "<ok>"},
      {R"(["2025-03-01T10:00:00Z",null,3,"C:\\a.exe",null,"out"])",
       "invalid length 6, expected struct BlockedConnection with 15 elements"},
      {R"([])", "invalid length 0, expected struct BlockedConnection with 15 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct BlockedConnection"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_blocked_outcome(c.text), c.expected) << c.text;
}

TEST(BlockedRecords, BlockEventsStatusWritesItsReasonOnlyWhenSet) {
  EXPECT_EQ(json::dump(BlockEventsStatus{true, std::nullopt}.to_value()), R"({"available":true})");
  // The reason is written although the source is available: the member depends on the optional
  // alone, not on `available`.
  EXPECT_EQ(json::dump(BlockEventsStatus{true, "slow"}.to_value()),
            R"({"available":true,"reason":"slow"})");
  EXPECT_EQ(json::dump(BlockEventsStatus{false, "audit off"}.to_value()),
            R"({"available":false,"reason":"audit off"})");
}

}  // namespace
}  // namespace kesp::core::model

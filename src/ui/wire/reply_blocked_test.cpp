/*
 * Pins how replies about blocked connections and their statistics are read from JSON, with the
 * exact error for malformed input, and that the records survive a round trip. Builders supply a
 * valid reply, the cases alter it by key, by position or by swapping a nested record, and the
 * table names `<ok>` or the message. Follow-up reads then check the values that absent fields
 * take, which the table can't show. The time text and the builders are the only things the tests
 * have in common, and none of them changes between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/wire/reply.hpp"
#include "ui/wire/testing/reply_reading.hpp"

namespace kesp::ui::wire {
namespace {

namespace json = core::json;
namespace api = core::api;
namespace model = core::model;
using namespace testing;

// Holds its own double quotes, so it can be spliced into JSON text as a complete string value.
// Passing it to something that expects a bare time would hand over the quotes as well.
constexpr const char* kTime = R"("2024-01-05T10:20:30Z")";

// The smallest connection that reads: time, direction and protocol are its required fields, and
// the rest may be absent.
json::Value connection() {
  return parse(R"({"time":"2024-01-05T10:20:30Z","direction":"out","protocol":"udp"})");
}

// Puts one item, valid or not, into a valid list, so a failure can be traced to the item.
json::Value blocked_list(const json::Value& item) {
  json::Value v = parse(R"({"available":true,"items":[]})");
  v["items"].push_back(item);
  return v;
}

// Draws the line between optional and defaulted fields. The eight keys set to null in one case are
// optional, so null means unset. `count`, `local_address`, `remote_address` and `lists` have
// defaults instead: they may be left out, but null is an error.
TEST(BlockedReply, Connection) {
  const std::string t = kTime;
  // By position the required fields are time at 0, direction at 5 and protocol at 6. An array with
  // only the time therefore reports length 5, not 1, since positions 1 to 4 can be absent; adding
  // the direction moves the error to 6, and seven elements read. Sixteen exceed the 15 fields. For
  // the bad UUID the expected text is taken from the UUID reader itself, so the case checks that
  // its message arrives unchanged without fixing the wording. Unknown keys are skipped however
  // deeply their values nest.
  expect_cases<api::BlockedListResult>({
      {blocked_list(connection()), "<ok>"},
      {blocked_list(edit(connection(), {{"count", "null"}})), "invalid type: null, expected u32"},
      {blocked_list(edit(connection(), {{"local_address", "null"}})),
       "invalid type: null, expected a string"},
      {blocked_list(edit(connection(), {{"remote_address", "null"}})),
       "invalid type: null, expected a string"},
      {blocked_list(edit(connection(), {{"lists", "null"}})),
       "invalid type: null, expected a sequence"},
      {blocked_list(edit(connection(), {{"pid", "null"},
                                        {"local_port", "null"},
                                        {"matched_wildcard_id", "null"},
                                        {"learned", "null"},
                                        {"first_time", "null"},
                                        {"program", "null"},
                                        {"remote_port", "null"},
                                        {"host", "null"}})),
       "<ok>"},
      {blocked_list(edit(connection(), {}, {"direction", "time"})), "missing field `time`"},
      {blocked_list(edit(connection(), {}, {"protocol"})), "missing field `protocol`"},
      {blocked_list(edit(connection(), {{"local_port", "65536"}})),
       "invalid value: integer `65536`, expected u16"},
      {blocked_list(edit(connection(), {{"pid", "-1"}})),
       "invalid value: integer `-1`, expected u32"},
      {blocked_list(edit(connection(), {{"count", "2.5"}})),
       "invalid type: floating point `2.5`, expected u32"},
      {blocked_list(edit(connection(), {{"count", "4294967296"}})),
       "invalid value: integer `4294967296`, expected u32"},
      {blocked_list(edit(connection(), {{"lists", R"(["a",1])"}})),
       "invalid type: integer `1`, expected a string"},
      {blocked_list(edit(connection(), {{"matched_wildcard_id", R"("not-a-uuid")"}})),
       json::from_value<core::uuid::Uuid>(json::Value("not-a-uuid")).error().message},
      {blocked_list(edit(connection(), {{"direction", R"("both")"}})),
       "unknown variant `both`, expected `in` or `out`"},
      {blocked_list(edit(connection(), {{"unknown", R"({"deep":[[[]]]})"}})), "<ok>"},
      {blocked_list(parse("[" + t + "]")),
       "invalid length 5, expected struct BlockedConnection with 15 elements"},
      {blocked_list(parse("[]")),
       "invalid length 0, expected struct BlockedConnection with 15 elements"},
      {blocked_list(parse("[" + t + ",null,3,null,null]")),
       "invalid length 5, expected struct BlockedConnection with 15 elements"},
      {blocked_list(parse("[" + t + R"(,null,3,null,null,"in"])")),
       "invalid length 6, expected struct BlockedConnection with 15 elements"},
      {blocked_list(parse("[" + t + R"(,null,3,null,null,"in","tcp"])")), "<ok>"},
      {blocked_list(parse("[" + t +
                          R"(,null,3,null,null,"in","tcp","",null,"",null,null,[],)"
                          R"(null,null,1])")),
       "invalid length 16, expected fewer elements in array"},
      {blocked_list(parse("5")), "invalid type: integer `5`, expected struct BlockedConnection"},
      {parse(R"({"available":true})"), "missing field `items`"},
      {parse(R"({"items":[]})"), "missing field `available`"},
      {parse(R"({"available":1,"items":[]})"), "invalid type: integer `1`, expected a boolean"},
      {parse(R"({"available":true,"items":{}})"), "invalid type: map, expected a sequence"},
      {parse(R"({"available":true,"items":null})"), "invalid type: null, expected a sequence"},
      {parse(R"([false,[]])"), "<ok>"},
      {parse(R"([false])"), "invalid length 1, expected struct BlockedListResult with 2 elements"},
      {parse("null"), "invalid type: null, expected struct BlockedListResult"},
  });

  // The smallest connection shows the defaults. Note `count`: a record without it stands for one
  // attempt, so it reads as 1 and not 0.
  const auto bare = read_ok<api::BlockedListResult>(blocked_list(connection()));
  ASSERT_EQ(bare.items.size(), 1U);
  const auto& c = bare.items[0];
  EXPECT_EQ(c.count, 1U);
  EXPECT_EQ(c.local_address, "");
  EXPECT_EQ(c.remote_address, "");
  EXPECT_TRUE(c.lists.empty());
  EXPECT_FALSE(c.first_time);
  EXPECT_FALSE(c.program);
  EXPECT_FALSE(c.pid);
  EXPECT_FALSE(c.local_port);
  EXPECT_FALSE(c.remote_port);
  EXPECT_FALSE(c.matched_wildcard_id);
  EXPECT_FALSE(c.learned);
  EXPECT_FALSE(c.host);

  // Seven elements are the shortest array that reads. The 3 at position 2 must land in `count` in
  // place of the default 1, while the fields past the end get their defaults.
  const auto seven = read_ok<api::BlockedListResult>(
      blocked_list(parse("[" + std::string(kTime) + R"(,null,3,null,null,"in","tcp"])")));
  ASSERT_EQ(seven.items.size(), 1U);
  EXPECT_EQ(seven.items[0].count, 3U);
  EXPECT_EQ(seven.items[0].protocol, model::Protocol::tcp());
  EXPECT_TRUE(seven.items[0].lists.empty());
}

// Valid statistics in which the second top program has no `program` key, so the optional name is
// covered by the base value itself.
json::Value stats() {
  return parse(R"({"since":"2024-01-01T00:00:00Z","until":"2024-01-08T00:00:00Z",)"
               R"("available":true,"total_attempts":10,"entries":4,"programs":2,)"
               R"("hourly":[{"start":"2024-01-01T00:00:00Z","attempts":3}],)"
               R"("top_programs":[{"program":"C:\\a.exe","attempts":3,)"
               R"("last_time":"2024-01-01T00:10:00Z"},{"attempts":1,)"
               R"("last_time":"2024-01-01T00:20:00Z"}],"top_remotes":[{"address":"1.2.3.4",)"
               R"("attempts":2,"programs":1}]})");
}

// Covers the statistics record and the three kinds of record nested in its arrays. The nested ones
// have their own lengths and required fields, and their errors name the inner struct.
TEST(BlockedReply, Stats) {
  // Replaces the array under `key` with an array holding just `item`. The brackets are added here,
  // so an item of `[]` means one empty record, not an empty list.
  auto with = [](const char* key, const std::string& item) {
    json::Value v = stats();
    v[key] = parse("[" + item + "]");
    return v;
  };
  const std::string t = kTime;
  // The two empty-record cases differ because of the first field: a program's name is optional, so
  // `[]` fails at `attempts`, length 1, while a remote's address is required and fails at length
  // 0. Counters refuse floating point even when the value is whole, as with `2.0` and `3.0`. The
  // error text also tells `usize` fields from the `u64` total, so changing a counter's type shows
  // up here.
  expect_cases<api::BlockedStats>({
      {stats(), "<ok>"},
      {edit(stats(), {{"hourly", "[]"}, {"top_programs", "[]"}, {"top_remotes", "[]"}}), "<ok>"},
      {edit(stats(), {}, {"hourly"}), "missing field `hourly`"},
      {edit(stats(), {}, {"top_remotes", "since"}), "missing field `since`"},
      {edit(stats(), {{"entries", "-1"}}), "invalid value: integer `-1`, expected usize"},
      {edit(stats(), {{"programs", "2.0"}}), "invalid type: floating point `2.0`, expected usize"},
      {edit(stats(), {{"total_attempts", "-1"}}), "invalid value: integer `-1`, expected u64"},
      {edit(stats(), {{"total_attempts", "3.0"}}),
       "invalid type: floating point `3.0`, expected u64"},
      {edit(stats(), {{"available", R"("yes")"}}),
       "invalid type: string \"yes\", expected a boolean"},
      {with("hourly", "[" + t + ",1]"), "<ok>"},
      {with("hourly", "[" + t + "]"),
       "invalid length 1, expected struct HourBucket with 2 elements"},
      {with("hourly", R"({"attempts":1})"), "missing field `start`"},
      {with("hourly", R"({"start":)" + t + "}"), "missing field `attempts`"},
      {with("top_programs", "[null,4," + t + "]"), "<ok>"},
      {with("top_programs", "[]"), "invalid length 1, expected struct ProgramStat with 3 elements"},
      {with("top_programs", R"(["C:\\a.exe",4])"),
       "invalid length 2, expected struct ProgramStat with 3 elements"},
      {with("top_programs", R"({"program":1,"attempts":1,"last_time":)" + t + "}"),
       "invalid type: integer `1`, expected a string"},
      {with("top_programs", R"({"program":null,"last_time":)" + t + "}"),
       "missing field `attempts`"},
      {with("top_remotes", "[]"), "invalid length 0, expected struct RemoteStat with 3 elements"},
      {with("top_remotes", R"(["1.2.3.4",1,1])"), "<ok>"},
      {with("top_remotes", R"(["1.2.3.4",1,1,1])"),
       "invalid length 4, expected fewer elements in array"},
      {with("top_remotes", R"({"address":null,"attempts":1,"programs":1})"),
       "invalid type: null, expected a string"},
      {with("top_remotes", R"({"address":"a","attempts":1,"programs":-1})"),
       "invalid value: integer `-1`, expected usize"},
      {with("top_remotes", R"({"attempts":1,"programs":1})"), "missing field `address`"},
      {parse("[" + t + "," + t + R"(,true,0,0,0,[],[],[]])"), "<ok>"},
      {parse("[" + t + "," + t + R"(,true,0,0,0,[],[]])"),
       "invalid length 8, expected struct BlockedStats with 9 elements"},
      {parse("null"), "invalid type: null, expected struct BlockedStats"},
  });
  // An entry without a program must stay in the list with the name unset, rather than be dropped
  // or given an empty name.
  const auto s = read_ok<api::BlockedStats>(stats());
  ASSERT_EQ(s.top_programs.size(), 2U);
  EXPECT_FALSE(s.top_programs[1].program);
}

// Round-trips a connection with all fields set, one with little more than the time and protocol,
// and statistics both filled and default-constructed.
TEST(BlockedReply, ReadsBackWhatTheServiceWrites) {
  model::BlockedConnection full;
  full.time = at("2024-01-05T10:20:30.25Z");
  full.first_time = at("2024-01-05T10:00:00Z");
  // The top of the u32 range; the table above shows that one more is refused.
  full.count = 4294967295U;
  full.program = "C:\\a.exe";
  full.pid = 4;
  full.direction = model::Direction::Out;
  full.protocol = model::Protocol::from_ip_number(0);
  full.local_address = "192.168.1.2";
  // Port 0 must stay distinct from an unset port, and 65535 below is the highest a u16 holds.
  full.local_port = 0;
  full.remote_address = "1.2.3.4";
  full.remote_port = 65535;
  full.matched_wildcard_id = *core::uuid::Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  full.lists = {"spamhaus", "mine"};
  full.learned = "Vendor";
  full.host = "example.com";
  // Only time and protocol are set. Direction keeps the default of the type, and the optional
  // fields stay empty.
  model::BlockedConnection sparse;
  sparse.time = at("2024-01-05T10:20:30Z");
  sparse.protocol = model::Protocol::icmpv6();
  expect_round_trip(full);
  expect_round_trip(sparse);
  expect_round_trip(api::BlockedListResult{true, {full, sparse}});
  expect_round_trip(api::BlockedListResult{false, {}});

  api::BlockedStats s;
  s.since = at("2024-01-01T00:00:00Z");
  s.until = at("2024-01-08T00:00:00Z");
  s.available = true;
  // The largest u64. It would be altered by passing through a double and doesn't fit a signed
  // 64-bit integer, so it proves the total is carried as an unsigned integer throughout.
  s.total_attempts = 18446744073709551615ULL;
  s.entries = 3;
  s.programs = 2;
  // The second hour has zero attempts and must be kept as a bucket of its own.
  s.hourly = {{at("2024-01-01T00:00:00Z"), 1}, {at("2024-01-01T01:00:00Z"), 0}};
  // Has one entry with a program and one without, so both states of the optional name are written
  // and read back.
  s.top_programs = {{std::string("C:\\a.exe"), 5, at("2024-01-02T00:00:00Z")},
                    {std::nullopt, 1, at("2024-01-03T00:00:00Z")}};
  s.top_remotes = {{"1.2.3.4", 5, 2}};
  expect_round_trip(s);
  expect_round_trip(api::BlockedStats{});
}

}  // namespace
}  // namespace kesp::ui::wire

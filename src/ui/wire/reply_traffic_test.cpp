/*
 * Checks how the desktop reads three replies, traffic statistics, live traffic and the connection
 * list, and that records written by the service read back equal. Small builders give a valid JSON
 * value, a test alters it by key or by position, and `expect_cases` compares the outcome with
 * "<ok>" or with the exact message. Since the messages are compared whole, a change of wording in
 * the reader fails these tests even when the same inputs are refused. The last test goes the other
 * way and starts from filled C++ records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/monitor_records.hpp"
#include "ui/wire/reply.hpp"
#include "ui/wire/testing/reply_reading.hpp"

namespace kesp::ui::wire {
namespace {

namespace json = core::json;
namespace api = core::api;
namespace model = core::model;
using namespace testing;

// Pasted as text into larger JSON texts, both as the value of a key and as the first array
// element, so it must stay one complete JSON object.
constexpr const char* kMonitor = R"({"enabled":true,"available":true})";

// A program entry in object form without `program`, `first_seen` and `new`, the keys that may be
// absent. Leaving out one more key, such as `connections`, makes the reply fail.
json::Value program_traffic() {
  return parse(R"({"key":"k1","label":"a.exe","sent":1,"received":2,"connections":3})");
}

// Puts `program` into the list as it stands, so a case can pass an object or an array and test
// either form of the entry inside an otherwise valid reply.
json::Value traffic_stats(const json::Value& program) {
  json::Value v = parse(std::string(R"({"monitor":)") + kMonitor +
                        R"(,"since":"2024-01-05T00:00:00Z","hours":24,"sent":1,"received":2,)"
                        R"("buckets":[{"start":"2024-01-05T00:00:00Z","sent":1,"received":2}],)"
                        R"("programs":[]})");
  v["programs"].push_back(program);
  return v;
}

TEST(TrafficReply, Stats) {
  // The quotes are part of the text, so it can be joined into an array as a finished JSON string.
  const std::string t = R"("2024-01-05T00:00:00Z")";
  // `value` is JSON text, not a plain string: "null" becomes a JSON null, and a string needs its
  // own quotes.
  auto stats_with = [](const char* key, const char* value) {
    return edit(traffic_stats(program_traffic()), {{key, value}});
  };
  // Builds the entry by position: `items` is the inside of an array, so "1,2" would become a list
  // of two numbers.
  auto program_array = [&](const std::string& items) {
    return traffic_stats(parse("[" + items + "]"));
  };
  // Entries by position hold eight elements, of which the last two may be left out. The length in
  // the message is the position of the first required element not found, not always the size of
  // the array: `["k"]` reports 2, because the optional element at position 1 may be absent and the
  // label at position 2 may not. Five elements report 5 for the missing connection count, and nine
  // are refused as too many. Numbers must be written as integers, so 5.0 fails for u64, and
  // 4294967296 is one more than u32 holds.
  expect_cases<api::TrafficStats>({
      {traffic_stats(program_traffic()), "<ok>"},
      {traffic_stats(edit(program_traffic(), {{"first_seen", "null"}, {"program", "null"}})),
       "<ok>"},
      {traffic_stats(edit(program_traffic(), {{"new", "null"}})),
       "invalid type: null, expected a boolean"},
      {traffic_stats(edit(program_traffic(), {{"first_seen", "1"}})),
       "invalid type: integer `1`, expected an RFC 3339 formatted date and time string"},
      {traffic_stats(edit(program_traffic(), {{"program", "1"}})),
       "invalid type: integer `1`, expected a string"},
      {traffic_stats(edit(program_traffic(), {}, {"connections", "key"})), "missing field `key`"},
      {traffic_stats(edit(program_traffic(), {}, {"connections"})), "missing field `connections`"},
      {traffic_stats(edit(program_traffic(), {{"sent", "5.0"}})),
       "invalid type: floating point `5.0`, expected u64"},
      {traffic_stats(edit(program_traffic(), {{"sent", "-0.0"}})),
       "invalid type: floating point `-0.0`, expected u64"},
      {traffic_stats(edit(program_traffic(), {{"sent", "1e21"}})),
       "invalid type: floating point `1e21`, expected u64"},
      {traffic_stats(edit(program_traffic(), {{"received", "-1"}})),
       "invalid value: integer `-1`, expected u64"},
      {program_array(R"("k",null,"l",1,2,3)"), "<ok>"},
      {program_array(R"("k",null,"l",1,2,3,null)"), "<ok>"},
      {program_array(R"("k",null,"l",1,2,3,)" + t + ",true"), "<ok>"},
      {program_array(R"("k",null,"l",1,2)"),
       "invalid length 5, expected struct ProgramTraffic with 8 elements"},
      {program_array(R"("k")"), "invalid length 2, expected struct ProgramTraffic with 8 elements"},
      {program_array(R"("k",null,"l",1,2,3,null,false,0)"),
       "invalid length 9, expected fewer elements in array"},
      {stats_with("hours", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {stats_with("monitor", "null"), "invalid type: null, expected struct MonitorStatus"},
      {stats_with("buckets", R"([{"start":"2024-01-05T00:00:00Z","sent":1}])"),
       "missing field `received`"},
      {stats_with("buckets", R"([["2024-01-05T00:00:00Z",1]])"),
       "invalid length 2, expected struct TrafficBucket with 3 elements"},
      {stats_with("buckets", "[]"), "<ok>"},
      {stats_with("programs", "[]"), "<ok>"},
      {stats_with("programs", "{}"), "invalid type: map, expected a sequence"},
      {edit(traffic_stats(program_traffic()), {}, {"programs", "monitor"}),
       "missing field `monitor`"},
      {edit(traffic_stats(program_traffic()), {}, {"programs"}), "missing field `programs`"},
      {parse(std::string("[") + kMonitor + "," + t + ",1,2,3,[],[]]"), "<ok>"},
      {parse(std::string("[") + kMonitor + "," + t + ",1,2,3,[]]"),
       "invalid length 6, expected struct TrafficStats with 7 elements"},
      {parse("null"), "invalid type: null, expected struct TrafficStats"},
  });
  const auto s = read_ok<api::TrafficStats>(traffic_stats(program_traffic()));
  // Stops the test here if the list has another size, since the lines below index element 0. They
  // show that absent keys give empty optionals and false.
  ASSERT_EQ(s.programs.size(), 1U);
  EXPECT_FALSE(s.programs[0].first_seen);
  EXPECT_FALSE(s.programs[0].is_new);
  EXPECT_FALSE(s.programs[0].program);
}

TEST(TrafficReply, Live) {
  // A `std::string` rather than the constant itself, because two character pointers cannot be
  // joined with `+`.
  const std::string m = kMonitor;
  // Covers the object and array forms at each level: the reply, its points and its rates. A rate
  // of `["k"]` reports length 2, as its second element is optional and the third is the first one
  // really missing. A point with two of its three elements also reports 2, there because the third
  // is absent. An empty array for the reply reports 0, since the monitor status is required first.
  expect_cases<api::TrafficLive>({
      {parse(R"({"monitor":)" + m + R"(,"points":[],"programs":[]})"), "<ok>"},
      {parse(R"({"monitor":)" + m +
             R"(,"points":[{"time":"2024-01-05T00:00:00Z","sent":1,"received":2}],)"
             R"("programs":[{"key":"k","label":"l","sent_per_sec":1,"received_per_sec":2}]})"),
       "<ok>"},
      {parse(R"({"monitor":)" + m +
             R"(,"points":[],"programs":[{"key":"k","label":"l","sent_per_sec":1.5,)"
             R"("received_per_sec":2}]})"),
       "invalid type: floating point `1.5`, expected u64"},
      {parse(R"({"monitor":)" + m + R"(,"points":[],"programs":[["k",null,"l",1,2]]})"), "<ok>"},
      {parse(R"({"monitor":)" + m + R"(,"points":[],"programs":[["k"]]})"),
       "invalid length 2, expected struct ProgramRate with 5 elements"},
      {parse(R"({"monitor":)" + m + R"(,"points":[["2024-01-05T00:00:00Z",1]],"programs":[]})"),
       "invalid length 2, expected struct LivePoint with 3 elements"},
      {parse(R"({"monitor":)" + m + R"(,"points":[{"sent":1,"received":1}],"programs":[]})"),
       "missing field `time`"},
      {parse(R"({"points":[],"programs":[]})"), "missing field `monitor`"},
      {parse(R"({"monitor":)" + m + R"(,"programs":[]})"), "missing field `points`"},
      {parse(R"({"monitor":null,"points":[],"programs":[]})"),
       "invalid type: null, expected struct MonitorStatus"},
      {parse("[" + m + ",[],[]]"), "<ok>"},
      {parse("[" + m + ",[]]"), "invalid length 2, expected struct TrafficLive with 3 elements"},
      {parse("[]"), "invalid length 0, expected struct TrafficLive with 3 elements"},
      {parse("null"), "invalid type: null, expected struct TrafficLive"},
  });
}

// Leaves out `program`, `direction`, `host` and `other`, so the plain "<ok>" case also shows that
// an entry reads without them.
json::Value connection_entry() {
  return parse(R"({"key":"e1","label":"a.exe","protocol":"tcp","remote_address":"1.2.3.4",)"
               R"("port":443,"first":"2024-01-05T00:00:00Z","last":"2024-01-05T01:00:00Z",)"
               R"("sent":1,"received":2,"connections":3})");
}

// `total` stays 1 whatever the item is; cases that test the count replace it with `edit`.
json::Value connections(const json::Value& item) {
  json::Value v = parse(std::string(R"({"monitor":)") + kMonitor + R"(,"total":1,"items":[]})");
  v["items"].push_back(item);
  return v;
}

// Gives the first `elements` values of a connection entry in array form. Fourteen make the
// complete entry, and the fifteenth is there only to make it too long. `elements` must not exceed
// 15, because the index into `all` is not checked. For example, 2 gives `["e",null]`.
std::string entry_array(std::size_t elements) {
  const std::vector<std::string> all = {R"("e")",
                                        "null",
                                        R"("l")",
                                        "17",
                                        R"("1.2.3.4")",
                                        "53",
                                        R"("out")",
                                        "null",
                                        R"("2024-01-05T00:00:00Z")",
                                        R"("2024-01-05T00:00:01Z")",
                                        "1",
                                        "2",
                                        "3",
                                        "true",
                                        "null"};
  std::string out = "[";
  for (std::size_t i = 0; i < elements; ++i) {
    if (i) out += ",";
    out += all[i];
  }
  return out + "]";
}

TEST(TrafficReply, Connections) {
  // Bad values are reported before absent keys: with `sent` as a string and `key` taken out, the
  // message is about the string. Among absent keys the record's order decides, so `remote_address`
  // is named ahead of `last`. Key names are matched by case, which makes `Other` an unknown key
  // that is passed over. By position, 13 elements are enough because `other` may be left out,
  // while 12 lack the required connection count. Port 65536 is the first value beyond u16.
  expect_cases<api::ConnectionsListResult>({
      {connections(connection_entry()), "<ok>"},
      {connections(edit(connection_entry(), {{"other", "null"}})),
       "invalid type: null, expected a boolean"},
      {connections(edit(connection_entry(), {{"direction", "null"}, {"host", "null"}})), "<ok>"},
      {connections(edit(connection_entry(), {{"direction", R"("sideways")"}})),
       "unknown variant `sideways`, expected `in` or `out`"},
      {connections(edit(connection_entry(), {{"port", "65536"}})),
       "invalid value: integer `65536`, expected u16"},
      {connections(edit(connection_entry(), {{"port", "70000"}})),
       "invalid value: integer `70000`, expected u16"},
      {connections(edit(connection_entry(), {{"sent", R"("1")"}}, {"key"})),
       "invalid type: string \"1\", expected u64"},
      {connections(edit(connection_entry(), {}, {"last", "remote_address"})),
       "missing field `remote_address`"},
      {connections(edit(connection_entry(), {{"protocol", "-1"}})),
       "data did not match any variant of untagged enum Repr"},
      {connections(edit(connection_entry(), {{"Other", "1"}})), "<ok>"},
      {connections(parse(entry_array(13))), "<ok>"},
      {connections(parse(entry_array(14))), "<ok>"},
      {connections(parse(entry_array(12))),
       "invalid length 12, expected struct ConnectionEntry with 14 elements"},
      {connections(parse(entry_array(1))),
       "invalid length 2, expected struct ConnectionEntry with 14 elements"},
      {connections(parse(entry_array(15))), "invalid length 15, expected fewer elements in array"},
      {edit(connections(connection_entry()), {{"total", "-1"}}),
       "invalid value: integer `-1`, expected usize"},
      {edit(connections(connection_entry()), {}, {"total"}), "missing field `total`"},
      {edit(connections(connection_entry()), {{"items", "[]"}}), "<ok>"},
      {parse(std::string("[") + kMonitor + ",0,[]]"), "<ok>"},
      {parse(std::string("[") + kMonitor + ",0]"),
       "invalid length 2, expected struct ConnectionsListResult with 3 elements"},
      {parse("null"), "invalid type: null, expected struct ConnectionsListResult"},
  });
  const auto r = read_ok<api::ConnectionsListResult>(connections(connection_entry()));
  ASSERT_EQ(r.items.size(), 1U);
  EXPECT_FALSE(r.items[0].other);
  EXPECT_FALSE(r.items[0].direction);
  EXPECT_FALSE(r.items[0].host);
  // Thirteen elements end just before `other`, which must then read as false. The values checked
  // also show that protocol number 17 reads as UDP and that "out" at position 6 becomes the
  // direction.
  const auto short_form = read_ok<api::ConnectionsListResult>(connections(parse(entry_array(13))));
  ASSERT_EQ(short_form.items.size(), 1U);
  EXPECT_FALSE(short_form.items[0].other);
  EXPECT_EQ(short_form.items[0].protocol, model::Protocol::udp());
  EXPECT_EQ(short_form.items[0].direction, model::Direction::Out);
}

TEST(TrafficReply, ReadsBackWhatTheServiceWrites) {
  // The two states differ in the optional text as well as the flags, so the round trips cover a
  // status with a message and one without.
  const model::MonitorStatus on{true, true, std::nullopt};
  const model::MonitorStatus off{false, false, std::string("the network monitor is turned off")};
  // The full and sparse records set each optional member in one and leave it empty in the other,
  // so both ways of writing it are read back.
  const api::ProgramTraffic full_program{"k1", std::string("C:\\a.exe"),   "a.exe", 1, 2,
                                         3,    at("2024-01-05T00:00:00Z"), true};
  const api::ProgramTraffic sparse_program{"k2", std::nullopt, "System", 0, 0,
                                           0,    std::nullopt, false};
  // A failed assertion inside `expect_round_trip` returns from that helper only, so the records
  // after it are still tried.
  expect_round_trip(full_program);
  expect_round_trip(sparse_program);
  expect_round_trip(api::TrafficStats{on,
                                      at("2024-01-04T00:00:00Z"),
                                      48,
                                      10,
                                      20,
                                      {{at("2024-01-04T00:00:00Z"), 10, 20}},
                                      {full_program, sparse_program}});
  expect_round_trip(api::TrafficStats{off, at("2024-01-04T00:00:00Z"), 1, 0, 0, {}, {}});

  const model::LivePoint point{at("2024-01-05T00:00:01Z"), 5, 6};
  const model::ProgramRate full_rate{"k1", std::string("C:\\a.exe"), "a.exe", 7, 8};
  const model::ProgramRate sparse_rate{"k2", std::nullopt, "", 0, 0};
  expect_round_trip(api::TrafficLive{on, {point}, {full_rate, sparse_rate}});
  expect_round_trip(api::TrafficLive{off, {}, {}});

  // The end time carries a single microsecond, so a writer or reader that cut the fraction to
  // milliseconds would break the equality.
  model::ConnectionEntry full_entry{"e1",
                                    std::string("C:\\a.exe"),
                                    "a.exe",
                                    model::Protocol::tcp(),
                                    "1.2.3.4",
                                    443,
                                    model::Direction::In,
                                    std::string("example.com"),
                                    at("2024-01-05T00:00:00Z"),
                                    at("2024-01-05T01:00:00.000001Z"),
                                    1,
                                    2,
                                    3,
                                    true};
  // Takes the edge values: any protocol, port 0, zero counters, no direction and no host. These
  // must come back as they were, with the empty optionals still empty rather than turned into a
  // default.
  model::ConnectionEntry sparse_entry{"e2",
                                      std::nullopt,
                                      "x",
                                      model::Protocol::any(),
                                      "*",
                                      0,
                                      std::nullopt,
                                      std::nullopt,
                                      at("2024-01-05T00:00:00Z"),
                                      at("2024-01-05T00:00:00Z"),
                                      0,
                                      0,
                                      0,
                                      false};
  expect_round_trip(full_entry);
  expect_round_trip(sparse_entry);
  expect_round_trip(api::ConnectionsListResult{on, 2, {full_entry, sparse_entry}});
  expect_round_trip(api::ConnectionsListResult{off, 0, {}});
}

}  // namespace
}  // namespace kesp::ui::wire

/*
 * Pins the exact JSON text of the monitor's records and the start of their readers' error
 * messages, so a change in field names, order or omission shows up here. The helpers row and entry
 * build fixed records; the tests write them, compare the text and read it back to compare the
 * values. Reading is tried in object form and in positional array form, with faulty input for
 * each. The last test covers saturating_add, which has no JSON side.
 */
#include "core/model/monitor_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::model {
namespace {

// Only the program varies, so a test can compare the same row with and without it. The counters 1,
// 2 and 3 differ, so swapped fields would show in the text.
UsageRow row(std::optional<std::string> program) {
  return UsageRow{time::Timestamp::from_civil(2025, 3, 1, 10),
                  "c:/a.exe",
                  std::move(program),
                  "a.exe",
                  1,
                  2,
                  3};
}

ConnectionEntry entry() {
  ConnectionEntry e;
  e.key = "pid:9";
  e.label = "pid 9";
  e.protocol = Protocol::udp();
  e.remote_address = "10.0.0.5";
  e.port = 53;
  // The two fractions need different lengths: 250'000'000 ns is written as .250 and 1'000 ns as
  // .000001.
  e.first = time::Timestamp::from_civil(2025, 3, 1, 10, 0, 0, 250'000'000);
  e.last = time::Timestamp::from_civil(2025, 3, 1, 10, 5, 0, 1'000);
  e.sent = 10;
  e.received = 20;
  e.connections = 1;
  return e;
}

TEST(UsageRow, WrittenWithoutAbsentProgramAndReadBack) {
  const UsageRow without = row(std::nullopt);
  EXPECT_EQ(without.to_json(),
            R"({"hour":"2025-03-01T10:00:00Z","key":"c:/a.exe","label":"a.exe","sent":1,)"
            R"("received":2,"connections":3})");
  EXPECT_EQ(UsageRow::from_json(without.to_json()), without);
  const UsageRow with = row("C:\\a.exe");
  EXPECT_EQ(with.to_json(),
            R"({"hour":"2025-03-01T10:00:00Z","key":"c:/a.exe","program":"C:\\a.exe",)"
            R"("label":"a.exe","sent":1,"received":2,"connections":3})");
  // An explicit null reads the same as a missing key, and the unknown key more is skipped with its
  // nested value.
  auto null_program = UsageRow::from_json(
      R"({"hour":"2025-03-01T10:00:00Z","key":"c:/a.exe","program":null,"label":"a.exe",)"
      R"("sent":1,"received":2,"connections":3,"more":{"x":[]}})");
  ASSERT_TRUE(null_program);
  EXPECT_EQ(*null_program, without);
}

TEST(UsageRow, ReadingErrors) {
  // The third text also lacks label and the counters, yet the duplicate is what gets reported,
  // because it is met before missing fields are looked for.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"hour":"2025-03-01T10:00:00Z","key":"k","label":"l","sent":1,"received":2})",
       "missing field `connections`"},
      {R"(["2025-03-01T10:00:00Z","k",null,"l",1,2])",
       "invalid length 6, expected struct UsageRow with 7 elements"},
      {R"({"hour":"2025-03-01T10:00:00Z","key":"k","key":"l"})", "duplicate field `key`"},
      {R"({"hour":"2025-03-01T10:00:00Z","key":"k","label":"l","sent":"1","received":2,)"
       R"("connections":3})",
       "invalid type: string \"1\", expected u64"},
  };
  for (const auto& c : cases) {
    auto r = UsageRow::from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }
  // List elements are read as records themselves, so a bare integer fails with the record's own
  // type error.
  auto list = UsageRow::list_from_json("[1,2]");
  ASSERT_FALSE(list);
  EXPECT_TRUE(
      list.error().message.starts_with("invalid type: integer `1`, expected struct UsageRow"))
      << list.error().message;
  // The outer brackets are the list and the inner ones a row in positional form, where null holds
  // the program's place.
  auto array = UsageRow::list_from_json(R"([["2025-03-01T10:00:00Z","k",null,"l",1,2,3]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->at(0).connections, 3U);
}

TEST(ConnectionEntry, TenKeysWithoutTheOptionalOnesAndOtherLast) {
  ConnectionEntry e = entry();
  EXPECT_EQ(e.to_json(),
            R"({"key":"pid:9","label":"pid 9","protocol":"udp","remote_address":"10.0.0.5",)"
            R"("port":53,"first":"2025-03-01T10:00:00.250Z","last":"2025-03-01T10:05:00.000001Z",)"
            R"("sent":10,"received":20,"connections":1})");
  EXPECT_EQ(ConnectionEntry::from_json(e.to_json()), e);
  // Writing directly and writing through a value tree must agree in key order as well as content.
  EXPECT_EQ(json::dump(e.to_value()), e.to_json());

  e.program = "C:\\p.exe";
  e.direction = Direction::Out;
  e.host = "example.org";
  e.other = true;
  const std::string text = e.to_json();
  // Each fragment includes the neighbouring keys, so it checks where the optional fields go and
  // not just that they appear.
  EXPECT_NE(text.find(R"("key":"pid:9","program":"C:\\p.exe","label")"), std::string::npos);
  EXPECT_NE(text.find(R"("port":53,"direction":"out","host":"example.org","first")"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("connections":1,"other":true})")) << text;
  EXPECT_EQ(ConnectionEntry::from_json(text), e);
}

TEST(ConnectionEntry, ArrayFormNeedsThirteenValues) {
  const std::string thirteen =
      R"(["k",null,"l","tcp","1.2.3.4",443,null,null,"2025-03-01T10:00:00Z",)"
      R"("2025-03-01T10:00:00Z",1,2,3])";
  auto read = ConnectionEntry::from_json(thirteen);
  ASSERT_TRUE(read) << read.error().message;
  // Thirteen values leave out only the last field, other, which then stays false.
  EXPECT_FALSE(read->other);
  // Here connections is gone too, and it has no default. The message still counts all 14 fields,
  // although 13 are enough.
  auto twelve = ConnectionEntry::from_json(
      R"(["k",null,"l","tcp","1.2.3.4",443,null,null,"2025-03-01T10:00:00Z",)"
      R"("2025-03-01T10:00:00Z",1,2])");
  ASSERT_FALSE(twelve);
  EXPECT_TRUE(twelve.error().message.starts_with(
      "invalid length 12, expected struct ConnectionEntry with 14 elements"))
      << twelve.error().message;
  // The object stops after port, yet the error is about port: 70000 exceeds the u16 top of 65535
  // and fails as it is read.
  auto port = ConnectionEntry::from_json(
      R"({"key":"k","label":"l","protocol":"tcp","remote_address":"a","port":70000})");
  ASSERT_FALSE(port);
  EXPECT_TRUE(port.error().message.starts_with("invalid value: integer `70000`, expected u16"));
  auto protocol = ConnectionEntry::from_json(
      R"({"key":"k","label":"l","protocol":"bogus","remote_address":"a","port":1})");
  ASSERT_FALSE(protocol);
  EXPECT_NE(protocol.error().message.find("bogus"), std::string::npos);
}

TEST(LiveRecords, ValuesInTableOrder) {
  ProgramRate rate{"system", std::nullopt, "System", 5, 6};
  EXPECT_EQ(json::dump(rate.to_value()),
            R"({"key":"system","label":"System","sent_per_sec":5,"received_per_sec":6})");
  // Once set, program is written between key and label, not at the end.
  rate.program = "C:\\x.exe";
  EXPECT_EQ(json::dump(rate.to_value()),
            R"({"key":"system","program":"C:\\x.exe","label":"System","sent_per_sec":5,)"
            R"("received_per_sec":6})");
  LivePoint point{time::Timestamp::from_civil(2025, 3, 1, 10, 0, 7), 1, 2};
  EXPECT_EQ(json::dump(point.to_value()),
            R"({"time":"2025-03-01T10:00:07Z","sent":1,"received":2})");
}

TEST(MonitorStatus, ReasonOnlyWhenSet) {
  EXPECT_EQ(json::dump(MonitorStatus{false, false, std::string(kMonitorTurnedOff)}.to_value()),
            R"({"enabled":false,"available":false,"reason":"the network monitor is turned off"})");
  EXPECT_EQ(json::dump(MonitorStatus{true, true, std::nullopt}.to_value()),
            R"({"enabled":true,"available":true})");
  // A reason is written whenever it is set, even with both flags true.
  EXPECT_EQ(json::dump(MonitorStatus{true, true, "slow"}.to_value()),
            R"({"enabled":true,"available":true,"reason":"slow"})");
}

TEST(SaturatingAdd, StopsAtTheTop) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_add(1, 2), 3U);
  // The first sum reaches the top exactly; the next would wrap to kMax - 1 in plain unsigned
  // arithmetic.
  EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_add(kMax, kMax), kMax);
}

}  // namespace
}  // namespace kesp::core::model

/*
 * Compares whole keys as text, so a change in field order, separator, time unit or the mark for an
 * absent value fails here. Records are altered between expectations, which therefore depend on
 * their order.
 */
#include "ui/logic/row_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kesp::ui::logic {
namespace {

using core::model::Direction;
using core::model::Protocol;
using core::time::Timestamp;

TEST(RowKeys, BlockedConnectionByTimeProgramAddressAndPort) {
  core::model::BlockedConnection b;
  // The 123'456'789 ns are cut to 123 ms in the key.
  b.time = Timestamp::from_unix(1'700'000'000, 123'456'789);
  // The "|" inside the path shows that fields are taken over unescaped.
  b.program = "C:\\a|b.exe";
  b.remote_address = "203.0.113.5";
  b.remote_port = 443;
  EXPECT_EQ(blocked_row_key(b), "1700000000123|C:\\a|b.exe|203.0.113.5|Some(443)");
  b.program.reset();
  // Port 0 is a present value, so it must stay distinct from no port.
  b.remote_port = 0;
  EXPECT_EQ(blocked_row_key(b), "1700000000123||203.0.113.5|Some(0)");
  b.remote_port.reset();
  EXPECT_EQ(blocked_row_key(b), "1700000000123||203.0.113.5|None");
}

TEST(RowKeys, AuditEntryInNanosecondsZeroOutsideTheirRange) {
  core::audit::AuditEntry e;
  e.action = "rule.create";
  e.object.id = "r1";
  // The pairs around each limit differ by one nanosecond: 9'223'372'036 s with 854'775'807 ns is
  // the largest signed 64-bit count, and one more gives 0. At the lower end 145'224'192 ns reaches
  // the minimum exactly, and one less gives 0.
  const std::vector<std::pair<Timestamp, std::string>> cases = {
      {Timestamp::from_unix(1'700'000'000, 5), "1700000000000000005|rule.create|r1"},
      {Timestamp::from_unix(-1, 500'000'000), "-500000000|rule.create|r1"},
      {Timestamp::from_unix(9'223'372'036, 854'775'807), "9223372036854775807|rule.create|r1"},
      {Timestamp::from_unix(9'223'372'036, 854'775'808), "0|rule.create|r1"},
      {Timestamp::from_unix(-9'223'372'037, 145'224'192), "-9223372036854775808|rule.create|r1"},
      {Timestamp::from_unix(-9'223'372'037, 145'224'191), "0|rule.create|r1"},
      {Timestamp::max(), "0|rule.create|r1"},
      {Timestamp::min(), "0|rule.create|r1"},
  };
  for (const auto& [t, key] : cases) {
    e.time = t;
    // The time is printed because several cases expect the same key.
    EXPECT_EQ(audit_row_key(e), key) << t.to_string();
  }
  e.time = Timestamp::from_unix(1);
  e.object.id.reset();
  EXPECT_EQ(audit_row_key(e), "1000000000|rule.create|");
}

TEST(RowKeys, ConnectionEntryTellsTheDirectionsApart) {
  core::model::ConnectionEntry c;
  c.first = Timestamp::from_unix(1'700'000'000, 999'000'000);
  c.key = "c:\\x.exe";
  // A protocol without a name enters the key as its number.
  c.protocol = Protocol::from_ip_number(47);
  c.remote_address = "198.51.100.7";
  c.port = 53;
  EXPECT_EQ(connection_row_key(c), "1700000000999|c:\\x.exe|47|198.51.100.7|53|none");
  c.protocol = Protocol::udp();
  c.direction = Direction::In;
  EXPECT_EQ(connection_row_key(c), "1700000000999|c:\\x.exe|udp|198.51.100.7|53|in");
  c.direction = Direction::Out;
  EXPECT_EQ(connection_row_key(c), "1700000000999|c:\\x.exe|udp|198.51.100.7|53|out");
}

}  // namespace
}  // namespace kesp::ui::logic

/*
 * Checks the texts and chart bins of a monitoring page against values worked out by hand. Times
 * are offsets from one fixed moment, and clock texts are expected through format_time, so the
 * results hold in whatever zone the tests run. Small builders give a base record that a test then
 * alters step by step; later expectations in such a test rest on the changes made before them.
 */
#include "ui/logic/traffic_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {

// gtest finds this by argument-dependent lookup, so it must stay in TrafficBin's own namespace;
// inside the unnamed one below it would not be found and failures would print less readably.
inline void PrintTo(const TrafficBin& b, std::ostream* os) {
  *os << "{" << b.label << ", " << b.range << ", " << b.received << ", " << b.sent << "}";
}

namespace {

using core::model::ListKind;
using core::time::Timestamp;

const Timestamp kNow = Timestamp::from_unix(1'760'000'000);

// Everything but the kind, the switch and the interval stays at its default, so each part of the
// text has to be turned on by the test that wants it.
core::api::ListView list(ListKind kind, bool enabled) {
  core::api::ListView l;
  l.kind = kind;
  l.enabled = enabled;
  l.interval_hours = 24;
  return l;
}

TEST(ListStatusText, PartsInOrder) {
  EXPECT_EQ(list_status_text(list(ListKind::Ip, true), kNow), "0 rules");
  EXPECT_EQ(list_status_text(list(ListKind::Hash, true), kNow), "no data yet");
  // The fallback texts need a list with no parts at all. An enabled IP list never gets there,
  // since its rules part appears even for 0 rules.
  EXPECT_EQ(list_status_text(list(ListKind::Ip, false), kNow), "every 24 h");

  core::api::ListView full = list(ListKind::Ip, true);
  full.status.entries = 12345;
  full.rules = 3;
  full.status.last_success = kNow.plus_seconds(-7200);
  full.status.unchanged = true;
  full.next_update = kNow.plus_seconds(10'800);
  // 7200 s back reads as 2 h and 10'800 s ahead as 3 h. The unchanged mark belongs to the update
  // part and not to a part of its own.
  EXPECT_EQ(list_status_text(full, kNow),
            "12,345 entries \u00b7 3 rules \u00b7 updated 2 h ago (unchanged) \u00b7 next in 3 h");

  core::api::ListView one = list(ListKind::Ip, true);
  one.status.entries = 1;
  one.rules = 1;
  EXPECT_EQ(list_status_text(one, kNow), "1 entry \u00b7 1 rule");
  one.enabled = false;  // a disabled IP list has no rules part
  EXPECT_EQ(list_status_text(one, kNow), "1 entry");

  core::api::ListView hashes = list(ListKind::Hash, true);
  hashes.status.entries = 1;
  hashes.rules = 7;
  // The 7 rules set above must not show: only IP lists have a rules part.
  EXPECT_EQ(list_status_text(hashes, kNow), "1 hash");
  hashes.status.entries = 2'500'000;
  hashes.status.last_success = kNow.plus_seconds(-30);
  EXPECT_EQ(list_status_text(hashes, kNow), "2,500,000 hashes \u00b7 updated 30 s ago");

  core::api::ListView planned = list(ListKind::Ip, false);
  planned.next_update = kNow.plus_seconds(-5);
  // A planned moment already 5 s past reads as "now", not as a negative span. The next part also
  // shows for a disabled list and replaces its interval text.
  EXPECT_EQ(list_status_text(planned, kNow), "next now");
}

TEST(ListNames, BuiltInNamesAndMarkers) {
  // Ids match exactly, including case: "Feodo" is not the built-in "feodo" and comes back
  // unchanged, as do an unknown and an empty id.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"spamhaus-drop-v4", "Spamhaus DROP (IPv4)"},
      {"spamhaus-drop-v6", "Spamhaus DROP (IPv6)"},
      {"firehol-level1", "FireHOL Level 1"},
      {"feodo", "abuse.ch Feodo Tracker"},
      {"malwarebazaar", "abuse.ch MalwareBazaar"},
      {"Feodo", "Feodo"},
      {"my-list", "my-list"},
      {"", ""},
  };
  for (const auto& [id, name] : names) EXPECT_EQ(list_display_name(id), name) << id;

  using Ids = std::vector<std::string>;
  EXPECT_EQ(list_marker(Ids{}), std::nullopt);
  EXPECT_EQ(list_marker(Ids{"feodo"}), "list: abuse.ch Feodo Tracker");
  EXPECT_EQ(list_marker(Ids{"own"}), "list: own");
  // Three ids give the first one's name and +2 for the others; an id without a built-in name still
  // counts.
  EXPECT_EQ(list_marker(Ids{"firehol-level1", "feodo", "own"}), "list: FireHOL Level 1 +2");
}

TEST(ByteText, StepsOfAThousand) {
  // The largest input, 18,446,744,073,709,551,615, divided by 10^12 is 18446744.07 and rounds to
  // 18446744.1; TB has no larger unit to move on to, so its number may grow past 1000.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 KB"},
      {1536, "1.5 KB"},
      {999'999, "1000.0 KB"},  // the unit changes only when the unrounded value reaches 1000
      {1'000'000, "1.0 MB"},
      {2'500'000, "2.5 MB"},
      {1'000'000'000, "1.0 GB"},
      {5'000'000'000'000'000, "5000.0 TB"},
      {5'000'000'000'000, "5.0 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744.1 TB"},
  };
  for (const auto& [n, text] : cases) {
    EXPECT_EQ(byte_text(n), text) << n;
    EXPECT_EQ(byte_size(n), text + "/s") << n;
  }
}

// Takes sent before received, the order of LivePoint's own fields; swapping them would still
// compile, as both are the same type.
core::model::LivePoint point(std::int64_t second, std::uint64_t sent, std::uint64_t received) {
  return {kNow.plus_seconds(second), sent, received};
}

// Drops the ten characters of the date and the space after them, leaving the local clock time that
// the chart labels use.
std::string clock(Timestamp t) { return format_time(t).substr(11); }

TEST(TrafficChartBins, WholeRunsEndingWithTheNewestPoint) {
  std::vector<core::model::LivePoint> points;
  points.reserve(7);
  for (std::int64_t i = 0; i < 7; ++i) {
    // Received is ten times sent, so a mix-up of the two directions shows in the means.
    points.push_back(point(i, static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(10 * i)));
  }
  // 7 points in runs of 3: the oldest is left out.
  const auto bins = traffic_chart_bins(points, 3);
  // Points 1 to 3 received 10, 20 and 30, mean 20, and sent 1, 2 and 3, mean 2; points 4 to 6 give
  // 50 and 5.
  const std::vector<TrafficBin> expected = {
      {clock(points[3].time), clock(points[1].time) + "\u2013" + clock(points[3].time), 20.0, 2.0},
      {clock(points[6].time), clock(points[4].time) + "\u2013" + clock(points[6].time), 50.0, 5.0},
  };
  EXPECT_EQ(bins, expected);

  // 0 counts as 1: every point a bin whose range is its label.
  const auto single = traffic_chart_bins(points, 0);
  ASSERT_EQ(single.size(), 7U);
  for (std::size_t i = 0; i < single.size(); ++i) {
    EXPECT_EQ(single[i], (TrafficBin{clock(points[i].time), clock(points[i].time),
                                     static_cast<double>(10 * i), static_cast<double>(i)}));
  }

  // A run longer than the data gives no bin at all, not a partial one.
  EXPECT_TRUE(traffic_chart_bins(points, 8).empty());
  EXPECT_TRUE(traffic_chart_bins({}, 1).empty());
  // Means are not whole numbers, and huge counts do not wrap.
  const std::vector<core::model::LivePoint> two = {
      point(0, 1, std::numeric_limits<std::uint64_t>::max()),
      point(1, 2, std::numeric_limits<std::uint64_t>::max())};
  const auto mean = traffic_chart_bins(two, 2);
  ASSERT_EQ(mean.size(), 1U);
  EXPECT_EQ(mean[0].sent, 1.5);
  // Two maximal counts added as 64-bit integers would wrap to 2^64 - 2 and halve the mean. As
  // doubles each is exactly 2^64, so the exact comparison holds.
  EXPECT_EQ(mean[0].received, static_cast<double>(std::numeric_limits<std::uint64_t>::max()));
}

// A plain TCP connection seen three times within a minute. It sets neither host nor direction, so
// tests can show what happens without them.
core::model::ConnectionEntry entry() {
  core::model::ConnectionEntry e;
  e.key = "k";
  e.program = "C:\\a.exe";
  e.protocol = core::model::Protocol::tcp();
  e.remote_address = "203.0.113.5";
  e.port = 443;
  e.first = kNow.plus_seconds(-60);
  e.last = kNow;
  e.connections = 3;
  return e;
}

TEST(ConnectionTexts, DestinationAndProtocolPort) {
  core::model::ConnectionEntry e = entry();
  EXPECT_EQ(destination_text(e), "203.0.113.5");
  e.host = "example.org";
  EXPECT_EQ(destination_text(e), "example.org (203.0.113.5)");
  e.other = true;
  // Host and address are still set here, so the folded rest takes precedence over both.
  EXPECT_EQ(destination_text(e), "other destinations");

  const std::vector<std::pair<core::model::Protocol, std::uint16_t>> protocols = {
      {core::model::Protocol::tcp(), 443}, {core::model::Protocol::icmpv4(), 0},
      {core::model::Protocol::any(), 0},   {core::model::Protocol::from_ip_number(47), 0},
      {core::model::Protocol::udp(), 53},  {core::model::Protocol::icmpv6(), 0},
  };
  // Matches the protocols above by index, so both lists must be changed together.
  const std::vector<std::string> texts = {"443 TCP", "ICMPV4", "ANY", "47", "53 UDP", "ICMPV6"};
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    e.protocol = protocols[i].first;
    e.port = protocols[i].second;
    EXPECT_EQ(protocol_port_text(e), texts[i]);
  }
}

TEST(ConnectionAsBlocked, FillsTheBlockedRecord) {
  core::model::ConnectionEntry e = entry();
  e.host = "example.org";
  core::model::BlockedConnection expected;
  expected.time = e.last;
  expected.first_time = e.first;
  expected.count = 3;
  expected.program = "C:\\a.exe";
  // The entry carries no direction, and the record must say outbound in that case.
  expected.direction = core::model::Direction::Out;
  expected.protocol = core::model::Protocol::tcp();
  expected.remote_address = "203.0.113.5";
  expected.remote_port = 443;
  expected.host = "example.org";
  EXPECT_EQ(connection_as_blocked(e), expected);

  e.direction = core::model::Direction::In;
  // A direction that is present is passed on and not overwritten by the outbound default.
  EXPECT_EQ(connection_as_blocked(e).direction, core::model::Direction::In);

  // The folded rest: no address, no port, no program; a count beyond 32 bits is capped.
  e.other = true;
  e.port = 0;
  e.program.reset();
  e.connections = std::uint64_t{1} << 40;
  const auto rest = connection_as_blocked(e);
  EXPECT_EQ(rest.remote_address, "");
  EXPECT_EQ(rest.remote_port, std::nullopt);
  EXPECT_EQ(rest.program, std::nullopt);
  // The low 32 bits of 2^40 are all zero, so plain truncation would show 0 instead of the cap
  // 4,294,967,295.
  EXPECT_EQ(rest.count, std::numeric_limits<std::uint32_t>::max());
  EXPECT_TRUE(rest.local_address.empty());
  EXPECT_EQ(rest.local_port, std::nullopt);
  EXPECT_EQ(rest.pid, std::nullopt);
  EXPECT_TRUE(rest.lists.empty());
}

}  // namespace
}  // namespace kesp::ui::logic

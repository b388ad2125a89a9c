// The monitor's reads against the scans they were: connections.list over the kept order of each
// day against a scan and sort of the whole window, over random weeks of connections, random
// changes to them and random filters; traffic.stats over the window's rows against a test of
// every row.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/api/monitor_records.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/engine/testing/plain_listings.hpp"
#include "core/monitor/monitor.hpp"

namespace kesp::core::engine {
namespace {

// A week of connections and the changes an intake, a flush, a new day or a read of the documents
// makes to it, drawn at random.
class RandomConnectionWeek {
 public:
  RandomConnectionWeek(testing::EngineHarness& h, Engine& e, std::uint32_t seed)
      : h_(h), e_(e), rng_(seed) {}

  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool coin(int percent = 50) { return static_cast<int>(pick(100)) < percent; }
  template <class T>
  const T& one_of(const std::vector<T>& v) {
    return v[pick(v.size())];
  }

  model::ConnectionEntry random_entry(monitor::DayNumber day) {
    static const std::vector<std::string> labels = {
        "web.exe", "WEB.EXE", "Äpfel.exe", "\u212Aelvin.exe", "p1.exe", "P14.exe", "System"};
    static const std::vector<std::string> addresses = {
        "8.8.8.8", "10.0.0.5", "fe80::1", "*", "203.0.113.44", "2001:DB8::443", "127.0.0.1"};
    static const std::vector<std::uint16_t> ports = {0, 443, 8443, 44, 80};
    model::ConnectionEntry c;
    c.label = one_of(labels);
    c.key = coin(80) ? "c:\\apps\\" + text::to_lower(c.label) : (coin() ? "system" : "pid:5");
    if (coin(70)) c.program = (coin() ? "C:\\Apps\\" : "C:\\ÄPPS\\") + c.label;
    c.protocol = coin() ? model::Protocol::tcp() : model::Protocol::udp();
    c.remote_address = one_of(addresses);
    c.port = one_of(ports);
    if (coin(40)) c.host = coin() ? "Host.Example" : "dns.443.net";
    // Coarse times, so that many entries share one.
    c.last = time::Timestamp::from_unix(day * 86'400 + static_cast<std::int64_t>(pick(24)) * 3600);
    c.first = c.last;
    c.sent = ++serial_;
    return c;
  }

  void add_to(monitor::ConnectionTable& table, monitor::DayNumber day, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      model::ConnectionEntry c = random_entry(day);
      monitor::ConnectionKey key{c.key, c.remote_address, c.protocol, c.port};
      key.remote_address += "#" + std::to_string(serial_);  // distinct keys, same texts
      table.insert_or_assign(std::move(key), std::move(c));
    }
  }

  monitor::DayNumber today() const { return monitor::day_of(h_.clock.wall()); }

  void fill() {
    auto& m = e_.monitor;
    for (monitor::DayNumber day = today() - 8; day < today(); ++day) {
      add_to(m.closed_days[day], day, 5 + pick(30));
      m.dirty_days.insert(day);
    }
    ASSERT_TRUE(m.flush(*e_.deps.monitor_store, h_.clock.wall(), true));
    // Two days stay waiting for their write.
    add_to(m.closed_days[today() - 2], today() - 2, 10);
    add_to(m.closed_days[today() - 5], today() - 5, 10);
    m.connection_day = today();
    add_to(m.day_connections, today(), 40);
  }

  void change() {
    auto& m = e_.monitor;
    auto& table = m.day_connections;
    switch (pick(8)) {
      case 0:
      case 1:
        // An intake: some entries seen again now, a few new ones.
        for (auto& [key, c] : table)
          if (coin(20)) c.last = h_.clock.wall();
        add_to(table, today(), pick(4));
        break;
      case 2:
        if (!table.empty()) {
          auto it = table.begin();
          std::advance(it, static_cast<std::ptrdiff_t>(pick(table.size())));
          table.erase(it);
        }
        break;
      case 3:
        ASSERT_TRUE(m.flush(*e_.deps.monitor_store, h_.clock.wall(), true));
        break;
      case 4:
        m.stored_days.clear();  // the documents are read again
        break;
      case 5: {
        const monitor::DayNumber day = today() - 1 - static_cast<monitor::DayNumber>(pick(7));
        if (day != m.connection_day) add_to(m.closed_days[day], day, 1 + pick(5));
        m.dirty_days.insert(day);
        break;
      }
      case 6:
        // The clock moves on, now and then into the next day without an intake.
        h_.clock.set(h_.clock.wall().plus_seconds(static_cast<std::int64_t>(pick(10)) * 3600));
        break;
      default:
        if (!table.empty()) table.begin()->second.last = table.begin()->second.first;
        break;
    }
  }

  api::ConnectionsListParams random_params() {
    // Keys match whole: "pid" and "c:\\apps\\p" are no key's, only the start of some.
    static const std::vector<std::string> programs = {
        "web", "WEB", " p1 ", "", "äp", "c:\\apps\\web.exe", "c:\\apps\\p", "system", "pid", "k"};
    static const std::vector<std::string> texts = {"443",  "44", " 0 ", "",    "host",
                                                   "HOST", "ä",  "k",   "10.", "db8"};
    api::ConnectionsListParams p;
    if (coin(70))
      p.since = h_.clock.wall().plus_seconds(-static_cast<std::int64_t>(pick(std::size_t{9} * 24)) *
                                             3600);
    if (coin(30)) p.program = one_of(programs);
    if (coin(30)) p.text = one_of(texts);
    p.internet_only = coin(25);
    if (coin(70)) p.limit = std::vector<std::size_t>{0, 1, 3, 50, 6000}[pick(5)];
    return p;
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      if (coin(60)) change();
      const api::ConnectionsListParams p = random_params();
      auto got = e_.connections_list(p);
      auto want = testing::scanned_connections(e_, p);
      ASSERT_TRUE(got.has_value() && want.has_value()) << "step " << step;
      ASSERT_EQ(got->total, want->total) << "step " << step;
      ASSERT_EQ(got->items, want->items) << "step " << step;
      ASSERT_EQ(got->monitor, want->monitor);
    }
  }

 private:
  testing::EngineHarness& h_;
  Engine& e_;
  std::mt19937 rng_;
  std::uint64_t serial_ = 0;
};

TEST(ConnectionOrder, ListAnswersAsAScanOverRandomWeeks) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    testing::EngineHarness h;
    h.clock.set(time::Timestamp::from_civil(2025, 3, 10, 12));
    auto started = h.start();
    ASSERT_TRUE(started.has_value());
    RandomConnectionWeek week(h, *started, seed);
    week.fill();
    week.run(200);
  }
}

// A stored day that does not read fails the list as the scan fails it.
TEST(ConnectionOrder, AStoreFailureIsTheListsError) {
  testing::EngineHarness h;
  h.clock.set(time::Timestamp::from_civil(2025, 3, 10, 12));
  auto started = h.start();
  ASSERT_TRUE(started.has_value());
  RandomConnectionWeek week(h, *started, 3);
  week.fill();
  api::ConnectionsListParams p;
  p.since = time::Timestamp::from_civil(2025, 3, 4);
  ASSERT_TRUE(started->connections_list(p).has_value());
  started->monitor.stored_days.clear();
  h.faults->monitor_load = true;
  auto got = started->connections_list(p);
  auto want = testing::scanned_connections(*started, p);
  ASSERT_FALSE(got.has_value());
  ASSERT_FALSE(want.has_value());
  EXPECT_EQ(got.error(), want.error());
  h.faults->monitor_load = false;
  got = started->connections_list(p);
  want = testing::scanned_connections(*started, p);
  ASSERT_TRUE(got.has_value() && want.has_value());
  EXPECT_EQ(got->items, want->items);
}

// Hourly rows of the last two days and daily rows of the month before, at times on and off the
// hour, for a few programs; the clock moves between the reads.
TEST(ConnectionOrder, TrafficStatsReadsTheWindowsRowsAsAScanDoes) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    testing::EngineHarness h;
    const time::Timestamp start = time::Timestamp::from_civil(2025, 3, 10, 12);
    h.clock.set(start);
    auto started = h.start();
    ASSERT_TRUE(started.has_value());
    Engine& e = *started;
    std::mt19937 rng(seed);
    auto pick = [&rng](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    auto add_row = [&](monitor::UsageRows& rows, std::int64_t unix_millis) {
      model::UsageRow row;
      row.hour = time::Timestamp::from_unix_millis(unix_millis);
      row.key = "c:\\apps\\p" + std::to_string(pick(12)) + ".exe";
      row.label = row.key.substr(8);
      row.sent = pick(1000);
      row.received = pick(1000);
      row.connections = pick(5);
      rows.insert_or_assign(monitor::RowKey{row.hour.unix_seconds(), row.key}, row);
    };
    const std::int64_t now_ms = start.unix_seconds() * 1000;
    for (int i = 0; i < 300; ++i) {
      const std::int64_t hour = static_cast<std::int64_t>(pick(50)) * 3'600'000;
      const std::int64_t off = pick(4) == 0 ? static_cast<std::int64_t>(pick(3000)) : 0;
      add_row(e.monitor.hourly, now_ms - hour + off);
      const std::int64_t day = static_cast<std::int64_t>(pick(32)) * 86'400'000;
      add_row(e.monitor.daily, now_ms - (now_ms % 86'400'000) - day + off);
    }
    const std::vector<std::uint32_t> hours = {0, 1, 5, 24, 47, 48, 49, 200, 720, 1000};
    const std::vector<std::size_t> tops = {0, 1, 3, 500};
    for (int step = 0; step < 120; ++step) {
      if (pick(3) == 0)
        h.clock.set(h.clock.wall().plus_seconds(static_cast<std::int64_t>(pick(7200))));
      api::TrafficStatsParams p;
      if (pick(5) != 0) p.hours = hours[pick(hours.size())];
      if (pick(3) != 0) p.top = tops[pick(tops.size())];
      ASSERT_EQ(e.traffic_stats(p), testing::scanned_traffic_stats(e, p)) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace kesp::core::engine

// The network monitor's methods through the dispatcher, on the in-memory ports and the manual
// clock: traffic fed by dev.traffic reaches the queries at the next tick, and the two writes are
// saved before they delete documents or switch the traffic source.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/monitor_records.hpp"
#include "core/backend/testing/renamed_firewall.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/writer.hpp"
#include "core/store/testing/faulty_store.hpp"

namespace kesp::core::dispatch {
namespace {

using model::ClientKind;
using store::testing::kSaveError;
using testing::DispatchFixture;
using testing::error_code_of;
using time::Timestamp;

// One TCP connection as dev.traffic takes it. Tests override only the fields they are about with
// designated initializers, which C++ requires in declaration order, so moving a member here can
// stop tests from compiling.
struct Traffic {
  std::string program = "C:\\Apps\\web.exe";
  std::string remote = "203.0.113.7";
  int remote_port = 443;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  int opened = 1;
  int pid = 100;
};

std::string sample_json(const Traffic& t) {
  std::string s = R"({"time":"2025-03-01T00:00:00Z","pid":)" + std::to_string(t.pid);
  // An empty program leaves the key out altogether instead of sending an empty string.
  if (!t.program.empty()) {
    s += R"(,"program":)";
    // Windows paths hold backslashes, which have to be escaped to be valid JSON; plain
    // concatenation would break the document.
    json::append_quoted(s, t.program);
  }
  s += R"(,"protocol":"tcp","local_port":50000,"remote_address":)";
  json::append_quoted(s, t.remote);
  s += R"(,"remote_port":)" + std::to_string(t.remote_port) + R"(,"sent":)" +
       std::to_string(t.sent) + R"(,"received":)" + std::to_string(t.received) + R"(,"opened":)" +
       std::to_string(t.opened) + "}";
  return s;
}

// The dns text is pasted in unquoted, so it has to be a complete JSON array. With no traffic the
// samples array is empty.
std::string dev_params(const std::vector<Traffic>& traffic, std::string_view dns = "[]") {
  std::string p = R"({"samples":[)";
  for (std::size_t i = 0; i < traffic.size(); ++i) {
    if (i > 0) p += ",";
    p += sample_json(traffic[i]);
  }
  p += R"(],"dns":)" + std::string(dns) + "}";
  return p;
}

// An engine on the manual clock with a finished hello, ready for method calls. The clock is set
// before the start, so start-up already runs at the test's time. The checks are EXPECT because
// GoogleTest's fatal assertions cannot be used in a constructor.
struct MonitorSession {
  explicit MonitorSession(Timestamp start = Timestamp::from_civil(2025, 3, 1, 12)) {
    f.harness.clock.set(start);
    EXPECT_TRUE(f.start());
    EXPECT_FALSE(f.hello(ClientKind::Cli).error);
  }

  // Calls a method that has to succeed. A failure is recorded with the method and message, and a
  // default Value is returned, so the test runs on to its own checks.
  json::Value ok(std::string_view method, std::string_view params = {}) {
    auto r = f.call(method, params);
    EXPECT_FALSE(r.error) << method << ": " << (r.error ? r.error->message : "");
    return r.result ? *r.result : json::Value();
  }
  // dev.traffic, then the tick that takes it in.
  void feed(const std::vector<Traffic>& traffic, std::string_view dns = "[]") {
    EXPECT_EQ(ok("dev.traffic", dev_params(traffic, dns)),
              json::Value::parse(R"({"queued":true})"));
    (void)f.engine->tick();
  }
  engine::Engine& engine() { return *f.engine; }
  monitor::Monitor& monitor() { return f.engine->monitor; }
  // A store that cannot list gives an empty vector here, so an empty result proves deletion only
  // while no list fault is set.
  std::vector<std::string> documents() {
    auto names = f.harness.monitor_store.list();
    return names ? *names : std::vector<std::string>{};
  }
  std::size_t audits(std::string_view action) {
    std::size_t n = 0;
    for (const auto& e : f.audit_entries())
      if (e.action == action) ++n;
    return n;
  }

  // Failures are switched on through two members: f.saves->fail_saves breaks saving the engine's
  // state, while f.harness.faults breaks the monitor's document store and the traffic source.
  DispatchFixture f;
};

TEST(MonitorMethods, DevTrafficShowsUpAfterTheNextTick) {
  MonitorSession t;
  // Called directly and not through feed, because feed would tick at once and hide the state
  // between queueing and taking in.
  EXPECT_EQ(
      t.ok("dev.traffic", dev_params({{.sent = 1500, .received = 2'000'000}},
                                     R"([{"name":"Example.org","addresses":["203.0.113.7"]}])")),
      json::Value::parse(R"({"queued":true})"));
  EXPECT_TRUE(t.monitor().day_connections.empty());
  (void)t.engine().tick();

  const auto stats = t.ok("traffic.stats");
  EXPECT_EQ(stats["monitor"], json::Value::parse(R"({"enabled":true,"available":true})"));
  EXPECT_EQ(stats["sent"], 1500);
  EXPECT_EQ(stats["received"], 2'000'000);
  EXPECT_EQ(stats["hours"], 24);
  ASSERT_EQ(stats["programs"].size(), 1U);
  EXPECT_EQ(stats["programs"][0]["label"], "web.exe");
  EXPECT_EQ(stats["programs"][0]["connections"], 1);
  // This is the engine's clock at the tick, not the 00:00 that the sample itself carries.
  EXPECT_EQ(stats["programs"][0]["first_seen"], "2025-03-01T12:00:00Z");
  EXPECT_EQ(stats["programs"][0]["new"], false);

  const auto list = t.ok("connections.list", "{}");
  EXPECT_EQ(list["total"], 1);
  const auto& item = list["items"][0];
  EXPECT_EQ(item["host"], "example.org");
  EXPECT_EQ(item["remote_address"], "203.0.113.7");
  EXPECT_EQ(item["port"], 443);
  EXPECT_EQ(item["direction"], "out");
  // An ordinary entry leaves this flag out instead of sending false.
  EXPECT_FALSE(item.contains("other"));

  const auto live = t.ok("traffic.live");
  ASSERT_EQ(live["points"].size(), 1U);
  EXPECT_EQ(
      live["points"][0],
      json::Value::parse(R"({"time":"2025-03-01T12:00:00Z","sent":1500,"received":2000000})"));
  EXPECT_EQ(live["programs"][0]["sent_per_sec"], 1500);
}

TEST(MonitorMethods, DevTrafficParamsAndTheMemoryBackend) {
  MonitorSession t;
  // A sample may also be a positional array, so the second case fails on its length, 6 values
  // where 12 are needed, and not on its type.
  const struct {
    const char* params;
    const char* error;
  } cases[] = {
      {R"({"samples":null})", "invalid params: invalid type: null, expected a sequence"},
      {R"({"samples":[["2025-03-01T10:00:00Z",1,null,"tcp","",0]]})",
       "invalid params: invalid length 6, expected struct TrafficSample with 12 elements"},
      {R"({"dns":[{"name":"x","addresses":null}]})",
       "invalid params: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = t.f.call("dev.traffic", c.params);
    ASSERT_TRUE(r.error) << c.params;
    EXPECT_EQ(error_code_of(r), "E_INVALID_ARGUMENT");
    EXPECT_EQ(r.error->message, c.error);
  }
  // A request whose params do not read must queue nothing, not even a part of its samples.
  EXPECT_TRUE(t.engine().pending_samples.empty());
  // Both lists may be missing; an empty object is still accepted as queued.
  EXPECT_EQ(t.ok("dev.traffic", "{}"), json::Value::parse(R"({"queued":true})"));
}

TEST(MonitorMethods, DevTrafficIsRefusedWithAnotherBackend) {
  DispatchFixture f;
  auto deps = f.harness.deps();
  // The wrapper takes over the old backend before the assignment replaces the member, so the
  // memory backend lives on inside it and only looks like another one to the engine.
  deps.backend = std::make_unique<backend::testing::RenamedFirewall>(std::move(deps.backend));
  auto started = engine::Engine::start("kesp", std::move(deps));
  ASSERT_TRUE(started);
  // The engine is built from the changed deps and put into the fixture by hand, in place of
  // f.start(). Hello has to follow, as the calls go through the fixture's session.
  f.engine.emplace(std::move(*started));
  ASSERT_FALSE(f.hello(ClientKind::Cli).error);
  auto refused = f.call("dev.traffic", dev_params({{.sent = 1}}));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(error_code_of(refused), "E_UNSUPPORTED");
  EXPECT_EQ(refused.error->message, "dev.traffic is only available with the memory backend");
  EXPECT_TRUE(f.engine->pending_samples.empty());
  // Params that do not read fail first.
  EXPECT_EQ(error_code_of(f.call("dev.traffic", R"({"samples":null})")), "E_INVALID_ARGUMENT");
}

TEST(MonitorMethods, TrafficStatsBucketsAndLimits) {
  MonitorSession t(Timestamp::from_civil(2025, 3, 1, 10, 15));
  t.feed({{.sent = 5}});
  t.f.harness.clock.set(Timestamp::from_civil(2025, 3, 2, 10, 30));
  t.feed({{.program = "C:\\b.exe", .received = 3}});

  auto day = t.ok("traffic.stats", R"({"hours":24})");
  // The period starts at 10:30, but its first bucket is the whole hour from 10:00, so the 5 bytes
  // fed at 10:15 still count. From 10:00 on 03-01 to 10:00 on 03-02, both included, there are 25
  // hourly buckets.
  EXPECT_EQ(day["since"], "2025-03-01T10:30:00Z");
  ASSERT_EQ(day["buckets"].size(), 25U);
  EXPECT_EQ(day["buckets"][0],
            json::Value::parse(R"({"start":"2025-03-01T10:00:00Z","sent":5,"received":0})"));
  EXPECT_EQ(day["buckets"][24]["start"], "2025-03-02T10:00:00Z");
  EXPECT_EQ(day["buckets"][24]["received"], 3);

  // Hours are held between 1 and 720, and buckets turn from hours to days above 48. At 10:30 on
  // 03-02, 0 becomes 1 and touches the hours 09:00 and 10:00. 49 reaches back to 02-28 09:30 and
  // gives the three days 02-28, 03-01 and 03-02. 5000 becomes 720, which is 30 days back to 01-31,
  // so 31 daily buckets.
  const struct {
    const char* params;
    std::uint32_t hours;
    std::size_t buckets;
    const char* first;
  } cases[] = {
      {R"({"hours":0})", 1, 2, "2025-03-02T09:00:00Z"},
      {R"({"hours":48})", 48, 49, "2025-02-28T10:00:00Z"},
      {R"({"hours":49})", 49, 3, "2025-02-28T00:00:00Z"},
      {R"({"hours":5000})", 720, 31, "2025-01-31T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto s = t.ok("traffic.stats", c.params);
    EXPECT_EQ(s["hours"], c.hours) << c.params;
    EXPECT_EQ(s["buckets"].size(), c.buckets) << c.params;
    EXPECT_EQ(s["buckets"][0]["start"], c.first) << c.params;
  }

  // A top of 0 is raised to 1, and web.exe with 5 bytes beats b.exe with 3.
  auto top = t.ok("traffic.stats", R"({"top":0})");
  ASSERT_EQ(top["programs"].size(), 1U);
  EXPECT_EQ(top["programs"][0]["label"], "web.exe");
  // Equal traffic stays in key order.
  t.feed({{.program = "C:\\a.exe", .sent = 5}});
  auto tie = t.ok("traffic.stats", R"({"hours":48})");
  ASSERT_EQ(tie["programs"].size(), 3U);
  // Keys are paths in lower case with forward slashes. Both leaders have 5 bytes, and "c:/a.exe"
  // sorts before "c:/apps/web.exe" because '.' comes before 'p'; b.exe with 3 bytes is third.
  EXPECT_EQ(tie["programs"][0]["key"], "c:/a.exe");
  EXPECT_EQ(tie["programs"][1]["key"], "c:/apps/web.exe");
}

TEST(MonitorMethods, DailyRowsCountWholeWhenTheirDayEndsInsideThePeriod) {
  MonitorSession t(Timestamp::from_civil(2025, 3, 10, 10, 30));
  const Timestamp two_back = Timestamp::from_civil(2025, 3, 8);
  // The row covers all of 03-08 and is put straight into the daily table. The 48 hour period
  // begins at 10:30 that day, before the row's day ends, so all 7 bytes count and land in the
  // first bucket, although the row starts ten hours before that bucket.
  t.monitor().daily.emplace(monitor::RowKey{two_back.unix_seconds(), "k"},
                            model::UsageRow{two_back, "k", {}, "k", 7, 0, 0});
  auto h48 = t.ok("traffic.stats", R"({"hours":48})");
  EXPECT_EQ(h48["sent"], 7);
  EXPECT_EQ(h48["buckets"][0]["sent"], 7);
  EXPECT_EQ(h48["buckets"][0]["start"], "2025-03-08T10:00:00Z");
  // Here the period begins on 03-09 at 10:30, after the row's day has ended, so nothing of it
  // counts.
  EXPECT_EQ(t.ok("traffic.stats", R"({"hours":24})")["sent"], 0);
}

TEST(MonitorMethods, NewProgramsAfterTheFirstHour) {
  MonitorSession t;
  engine::Engine& e = t.engine();
  const Timestamp now = t.f.harness.clock.wall();
  // Monitoring began at 07:00 and it is now 12:00, so the first hour, whose programs are not
  // called new, ended at 08:00.
  const Timestamp since = now.plus_seconds(std::int64_t{-5} * 3600);
  e.state.monitor_since = since;
  // 07:30 lies inside the first hour, while 08:00 exactly is already past it. The third time is
  // one second short of a day ago, recent enough to be new, and fails only because it is before
  // 08:00. An unknown first sighting is never new.
  const struct {
    std::optional<Timestamp> first_seen;
    bool is_new;
  } cases[] = {
      {since.plus_seconds(1800), false},
      {since.plus_seconds(3600), true},
      {now.plus_seconds(-86'399), false},  // before the first hour ended
      {std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(e.is_new_program(c.first_seen, now), c.is_new);
  const Timestamp seen = since.plus_seconds(7200);
  // A program stays new for less than 24 hours: at 86,399 seconds it still is, at 86,400 it no
  // longer is.
  EXPECT_TRUE(e.is_new_program(seen, seen.plus_seconds(86'399)));
  EXPECT_FALSE(e.is_new_program(seen, seen.plus_seconds(86'400)));
  e.state.monitor_since.reset();
  // Without a start of monitoring there is no first hour to measure from, so even a program seen
  // this very moment is not new.
  EXPECT_FALSE(e.is_new_program(seen, seen));
}

TEST(MonitorMethods, TrafficLiveSecondsAreBounded) {
  MonitorSession t;
  // 4000 points are more than the longest answer of 3600, so the limit and not the amount of data
  // decides the size. Each point carries its index as sent, which tells the points apart.
  for (int i = 0; i < 4000; ++i) {
    t.monitor().live_points.push_back(
        model::LivePoint{Timestamp::from_unix(i), static_cast<std::uint64_t>(i), 0});
  }
  // Seconds are held between 10 and 3600, and 300 is used when none are given: 5 becomes 10,
  // 100000 becomes 3600, and 60 is taken as it is.
  const struct {
    const char* params;
    std::size_t points;
  } cases[] = {{R"({"seconds":5})", 10},
               {"{}", 300},
               {R"({"seconds":100000})", 3600},
               {R"({"seconds":60})", 60}};
  for (const auto& c : cases) {
    auto live = t.ok("traffic.live", c.params);
    ASSERT_EQ(live["points"].size(), c.points) << c.params;
    // The newest point comes last whatever the length, so shortening drops the oldest ones.
    EXPECT_EQ(live["points"][c.points - 1]["sent"], 3999);
  }
}

TEST(MonitorMethods, ConnectionsListFilters) {
  MonitorSession t;
  t.feed({{.program = "C:\\Mozilla\\firefox.exe", .remote = "8.8.8.8", .sent = 1},
          {.remote = "10.0.0.5", .remote_port = 8443, .sent = 2},
          {.remote = "fe80::1", .sent = 3},
          {.remote = "198.51.100.44", .remote_port = 80, .sent = 4}});
  const struct {
    const char* params;
    std::vector<std::string> remotes;  // newest first; equal times stay in table order
  } cases[] = {
      {R"({"program":"FIREFOX"})", {"8.8.8.8"}},
      {R"({"program":"  "})", {"8.8.8.8", "10.0.0.5", "fe80::1", "198.51.100.44"}},
      {R"({"program":"c:/apps/web.exe"})", {"10.0.0.5", "fe80::1", "198.51.100.44"}},
      {R"({"text":"443"})", {"8.8.8.8", "fe80::1"}},  // port 8443 is not 443
      {R"({"text":" 44 "})", {"198.51.100.44"}},      // nor is 443 44
      {R"({"internet_only":true})", {"8.8.8.8", "198.51.100.44"}},
  };
  for (const auto& c : cases) {
    auto list = t.ok("connections.list", c.params);
    std::vector<std::string> remotes;
    for (const auto& item : list["items"]) remotes.push_back(item["remote_address"]);
    // Both sides are sorted, so these cases check which rows match and not the order they come in.
    std::sort(remotes.begin(), remotes.end());
    auto expected = c.remotes;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(remotes, expected) << c.params;
    EXPECT_EQ(list["total"], c.remotes.size()) << c.params;
  }
  // A limit of 0 is raised to 1. The total counts the matches before the limit cuts the list.
  auto one = t.ok("connections.list", R"({"limit":0})");
  EXPECT_EQ(one["items"].size(), 1U);
  EXPECT_EQ(one["total"], 4);

  // Overflow entries count as internet.
  auto& table = t.monitor().day_connections;
  // Copying a real entry keeps its times inside the default window, so only the overflow marks set
  // below differ.
  model::ConnectionEntry other = table.begin()->second;
  other.remote_address = "*";
  other.other = true;
  table.emplace(monitor::ConnectionKey{"x", "*", model::Protocol::any(), 0}, other);
  EXPECT_EQ(t.ok("connections.list", R"({"internet_only":true})")["total"], 3);
}

TEST(MonitorMethods, ConnectionsListReadsTheStoredWeekNewestFirst) {
  MonitorSession t(Timestamp::from_civil(2025, 3, 1, 12));
  for (int day = 0; day < 10; ++day) {
    t.f.harness.clock.set(Timestamp::from_civil(2025, 3, 1 + day, 12));
    t.feed({{.remote = "192.0.2." + std::to_string(day + 1), .sent = 1}});
    // The last argument forces the write, so each day is in the store before the clock moves on to
    // the next.
    ASSERT_TRUE(t.monitor().flush(t.f.harness.monitor_store, t.f.harness.clock.wall(), true));
  }
  // Today is 03-10: the default window is one day back, the longest seven.
  EXPECT_EQ(t.ok("connections.list", "{}")["total"], 2);
  // A since in February is moved up to seven days before now, 03-03 12:00. The eight days from
  // 03-03 to 03-10 remain, newest first.
  auto week = t.ok("connections.list", R"({"since":"2025-02-01T00:00:00Z"})");
  EXPECT_EQ(week["total"], 8);  // 03-03 12:00 to today
  EXPECT_EQ(week["items"][0]["remote_address"], "192.0.2.10");
  EXPECT_EQ(week["items"][7]["remote_address"], "192.0.2.3");
  EXPECT_EQ(t.monitor().stored_days.size(), 7U);

  t.f.harness.faults->monitor_list = true;  // listing is not needed to read a day
  // From 03-05 to 03-10 there are six days, all found while the store refuses to list its
  // documents.
  EXPECT_EQ(t.ok("connections.list", R"({"since":"2025-03-05T00:00:00Z"})")["total"], 6);
}

TEST(MonitorMethods, TheCurrentDayComesOnceWhileTheMonitorIsOff) {
  MonitorSession t(Timestamp::from_civil(2025, 3, 1, 22));
  t.feed({{.sent = 1}});
  ASSERT_TRUE(t.ok("settings.set_monitor", R"({"enabled":false})").is_object());
  // Switching off has stored the day 03-01. At 08:00 the next morning the default window reaches
  // back to 03-01 08:00, so the connection of 22:00 is in it and must be listed once, not once
  // from memory and again from the store.
  t.f.harness.clock.set(Timestamp::from_civil(2025, 3, 2, 8));
  (void)t.engine().tick();
  auto list = t.ok("connections.list", "{}");
  EXPECT_EQ(list["total"], 1);
  // A monitor that is off also reports itself as not available and adds the reason, a key that is
  // absent while it runs.
  EXPECT_EQ(list["monitor"],
            json::Value::parse(R"({"enabled":false,"available":false,)"
                               R"("reason":"the network monitor is turned off"})"));
  EXPECT_EQ(t.ok("traffic.stats")["monitor"]["enabled"], false);
  EXPECT_EQ(t.ok("traffic.live")["monitor"]["reason"], "the network monitor is turned off");
}

TEST(MonitorMethods, ClearForgetsTheHistoryOnceSaved) {
  MonitorSession t;
  // This name comes in the positional form [name, [addresses]], which is read just like the object
  // form used elsewhere.
  t.feed({{.sent = 1}, {.program = "C:\\b.exe", .sent = 1}}, R"([["a.example",["192.0.2.9"]]])");
  ASSERT_TRUE(t.monitor().flush(t.f.harness.monitor_store, t.f.harness.clock.wall(), true));
  // A document that is not one of the monitor's own days; the clear has to leave it in the store.
  ASSERT_TRUE(t.f.harness.monitor_store.save("notes", "[]"));
  // Time moves on so that the new start of monitoring can be told from the one the engine began
  // with.
  t.f.harness.clock.advance(std::chrono::seconds(90));

  EXPECT_EQ(t.ok("monitor.clear", R"({"reason":"fresh start"})"),
            json::Value::parse(R"({"queued":false})"));
  EXPECT_EQ(t.documents(), (std::vector<std::string>{"notes"}));
  EXPECT_TRUE(t.monitor().day_connections.empty());
  EXPECT_TRUE(t.monitor().hourly.empty());
  // Resolved host names are not part of the history and outlive the clear.
  EXPECT_EQ(*t.monitor().host_name("192.0.2.9"), "a.example");
  EXPECT_TRUE(t.engine().state.seen_programs.empty());
  EXPECT_EQ(t.engine().state.monitor_since, t.f.harness.clock.wall());
  // The restart of monitoring has to be in the saved state too, or a restarted engine would go by
  // the old time.
  EXPECT_EQ(t.f.harness.store.load_state()->monitor_since, t.f.harness.clock.wall());
  const auto entry = t.f.audit_entries().front();
  EXPECT_EQ(entry.action, "monitor.clear");
  // The count is taken before the clear empties the list: web.exe and b.exe make 2.
  EXPECT_EQ(entry.details, json::Value::parse(R"({"programs":2})"));
  EXPECT_EQ(entry.reason, "fresh start");
}

// A clear that cannot be saved, or whose store cannot even list, changes nothing at all.
TEST(MonitorMethods, AFailedClearChangesNothing) {
  // The two failures hit different steps: in one the store cannot list which documents to delete,
  // in the other the engine's state cannot be saved. Both must leave memory, documents and audit
  // log as they were.
  for (const bool list_fails : {false, true}) {
    MonitorSession t;
    t.feed({{.sent = 1}});
    ASSERT_TRUE(t.monitor().flush(t.f.harness.monitor_store, t.f.harness.clock.wall(), true));
    const auto documents = t.documents();
    // A full copy, so the comparison below catches a change in any compared part of the state and
    // not just in the monitor's fields.
    const auto state = t.engine().state;
    if (list_fails) {
      t.f.harness.faults->monitor_list = true;
    } else {
      t.f.saves->fail_saves = true;
    }
    auto r = t.f.call("monitor.clear");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, list_fails ? "I/O error: injected list" : kSaveError);
    // The fault has to go before documents() is called, since that lists through the same store
    // and would come back empty.
    t.f.harness.faults->monitor_list = false;
    EXPECT_EQ(t.documents(), documents);
    EXPECT_EQ(t.monitor().day_connections.size(), 1U);
    EXPECT_EQ(t.monitor().hourly.size(), 1U);
    EXPECT_EQ(t.engine().state, state);
    EXPECT_EQ(t.audits("monitor.clear"), 0U);
  }
}

// Documents that cannot be deleted after the save: the history is cleared as saved, and the
// caller hears that files are left.
TEST(MonitorMethods, AClearWhoseFilesStayIsReported) {
  MonitorSession t;
  t.feed({{.sent = 1}});
  ASSERT_TRUE(t.monitor().flush(t.f.harness.monitor_store, t.f.harness.clock.wall(), true));
  t.f.harness.faults->monitor_remove = true;
  auto r = t.f.call("monitor.clear");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(error_code_of(r), "E_INTERNAL");
  EXPECT_EQ(r.error->message,
            "the network monitor history is cleared, but not all of its day files could be "
            "deleted (clear it again with 'kesp monitor clear'): I/O error: injected remove");
  // The save is the point of no return. Although the caller gets an error, memory is empty, the
  // saved state is cleared and the audit entry exists.
  EXPECT_TRUE(t.monitor().day_connections.empty());
  EXPECT_TRUE(t.f.harness.store.load_state()->seen_programs.empty());
  EXPECT_EQ(t.audits("monitor.clear"), 1U);
  t.f.harness.faults->monitor_remove = false;
  // A second clear works with an already empty history and removes the files left over, as the
  // error message promises.
  EXPECT_FALSE(t.f.call("monitor.clear").error);
  EXPECT_TRUE(t.documents().empty());
}

TEST(MonitorMethods, SwitchingOffWritesTheDaysThenStopsTheSource) {
  MonitorSession t;
  t.feed({{.sent = 1}});  // written by the tick's flush
  t.feed({{.sent = 2}});  // within 300 s: not yet
  // Forgets calls recorded earlier, so that the list below holds only what the switches themselves
  // do.
  t.f.harness.faults->traffic_enabled_calls.clear();
  auto settings = t.ok("settings.set_monitor", R"({"enabled":false,"reason":"quiet"})");
  EXPECT_EQ(settings["monitor_enabled"], false);
  EXPECT_EQ(t.documents(),
            (std::vector<std::string>{"connections-2025-03-01", "usage-2025-03-01"}));
  auto stored = model::ConnectionEntry::list_from_json(
      **t.f.harness.monitor_store.load("connections-2025-03-01"));
  ASSERT_TRUE(stored);
  // The tick's own flush had written just 1; the sum 1 + 2 = 3 shows that switching off forces a
  // write of what was still waiting.
  EXPECT_EQ(stored->at(0).sent, 3U);
  EXPECT_EQ(t.f.harness.faults->traffic_enabled_calls, (std::vector<bool>{false}));
  EXPECT_FALSE(t.f.harness.store.load_state()->settings.monitor_enabled);
  const auto entry = t.f.audit_entries().front();
  EXPECT_EQ(entry.action, "settings.monitor");
  EXPECT_EQ(entry.details, json::Value::parse(R"({"enabled":false})"));
  EXPECT_EQ(entry.reason, "quiet");

  // Switching on again calls the source, saves and audits again, each time.
  EXPECT_EQ(t.ok("settings.set_monitor", R"({"enabled":true})")["monitor_enabled"], true);
  EXPECT_EQ(t.ok("settings.set_monitor", R"({"enabled":true})")["monitor_enabled"], true);
  EXPECT_EQ(t.f.harness.faults->traffic_enabled_calls, (std::vector<bool>{false, true, true}));
  // One entry for the switch off and two for the switches on, the second of which changed no
  // value.
  EXPECT_EQ(t.audits("settings.monitor"), 3U);
  // The enabled field has no default, so leaving it out is an error and not a switch in either
  // direction.
  EXPECT_EQ(error_code_of(t.f.call("settings.set_monitor", "{}")), "E_INVALID_ARGUMENT");
}

TEST(MonitorMethods, AFailedSwitchChangesNothing) {
  // The cases follow the order of the steps: write the days, save the setting, tell the source.
  // The fault is a plain function pointer, so these lambdas cannot capture and get the session
  // passed in.
  const struct {
    const char* what;
    bool enabled;
    void (*fault)(MonitorSession&);
    const char* error;
  } cases[] = {
      {"flush fails", false, [](MonitorSession& t) { t.f.harness.faults->monitor_save = true; },
       "I/O error: injected save"},
      {"save fails", false, [](MonitorSession& t) { t.f.saves->fail_saves = true; }, kSaveError},
      {"source refuses", false,
       [](MonitorSession& t) { t.f.harness.faults->traffic_set_enabled = true; },
       "I/O error: injected set_enabled"},
      {"save fails on", true, [](MonitorSession& t) { t.f.saves->fail_saves = true; }, kSaveError},
      {"source refuses on", true,
       [](MonitorSession& t) { t.f.harness.faults->traffic_set_enabled = true; },
       "I/O error: injected set_enabled"},
  };
  for (const auto& c : cases) {
    MonitorSession t;
    t.feed({{.sent = 1}});
    t.feed({{.sent = 1}});  // a day for the forced flush to write
    // Switching on can only be seen to fail from an off state, so these cases switch off first,
    // while no fault is set yet.
    if (c.enabled) {
      ASSERT_TRUE(t.ok("settings.set_monitor", R"({"enabled":false})").is_object());
    }
    const auto audits = t.audits("settings.monitor");
    t.f.harness.faults->traffic_enabled_calls.clear();
    c.fault(t);
    auto r = t.f.call("settings.set_monitor",
                      c.enabled ? R"({"enabled":true})" : R"({"enabled":false})");
    ASSERT_TRUE(r.error) << c.what;
    EXPECT_EQ(r.error->message, c.error) << c.what;
    // The setting keeps the opposite of what was asked for, in memory and, as checked below, in
    // the store. When the source refuses, the setting had already been saved, so the old value
    // must be saved back.
    EXPECT_EQ(t.engine().state.settings.monitor_enabled, !c.enabled) << c.what;
    t.f.saves->fail_saves = false;
    EXPECT_EQ(t.f.harness.store.load_state()->settings.monitor_enabled, !c.enabled) << c.what;
    EXPECT_EQ(t.audits("settings.monitor"), audits) << c.what;
    // The source is reached only after the flush and the save have worked, so just the cases in
    // which it refuses record a call.
    const bool refused = std::string_view(c.what).starts_with("source");
    EXPECT_EQ(t.f.harness.faults->traffic_enabled_calls.size(), refused ? 1U : 0U) << c.what;
  }
}

// Where the monitor cannot run, its setting cannot be turned off (the source would refuse to
// turn it on again); turning it on still tries the source, which says why it cannot.
TEST(MonitorMethods, AMonitorThatCannotRunKeepsItsSettingOn) {
  MonitorSession t;
  const std::string reason = "the network monitor is not available on this system";
  t.f.harness.faults->traffic_unavailable = reason;
  t.f.harness.faults->traffic_enabled_calls.clear();
  const auto audits = t.audits("settings.monitor");
  auto off = t.f.call("settings.set_monitor", R"({"enabled":false})");
  ASSERT_TRUE(off.error);
  EXPECT_EQ(error_code_of(off), "E_UNSUPPORTED");
  EXPECT_EQ(off.error->message, "the network monitor is not running (" + reason +
                                    "); there is nothing to turn off, and its setting stays on");
  EXPECT_TRUE(t.engine().state.settings.monitor_enabled);
  // Switching off is refused before the source is asked, so no call is recorded.
  EXPECT_TRUE(t.f.harness.faults->traffic_enabled_calls.empty());
  EXPECT_EQ(t.audits("settings.monitor"), audits);
  auto on = t.f.call("settings.set_monitor", R"({"enabled":true})");
  ASSERT_TRUE(on.error);
  EXPECT_EQ(on.error->message, reason);
  EXPECT_TRUE(t.engine().state.settings.monitor_enabled);
  // Once it runs again it turns off as ever.
  t.f.harness.faults->traffic_unavailable.reset();
  EXPECT_EQ(t.ok("settings.set_monitor", R"({"enabled":false})")["monitor_enabled"], false);
}

// In a write group every request hears of its own follow-up failure only.
TEST(MonitorMethods, AGroupAnswersEachRequestForItsOwnFollowUp) {
  MonitorSession t;
  t.feed({{.sent = 1}});
  ASSERT_TRUE(t.ok("settings.set_monitor", R"({"enabled":false})").is_object());
  // Set after switching off, which needs the source to agree; from here on only the group's switch
  // on runs into it.
  t.f.harness.faults->traffic_set_enabled = true;

  std::vector<api::RpcRequest> requests = {
      DispatchFixture::request("monitor.clear"),
      DispatchFixture::request("settings.set_monitor", R"({"enabled":true})"),
      DispatchFixture::request("dev.traffic", "{}"),
  };
  // The items hold raw pointers into requests and sessions, so both vectors have their full size
  // before the first item is made and must not grow afterwards.
  std::vector<Session> sessions(requests.size(), t.f.session);
  std::vector<GroupedRequest> items;
  items.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i)
    items.push_back({&sessions[i], &requests[i], {}});
  handle_write_group(t.engine(), items);
  EXPECT_FALSE(items[0].response.error);
  ASSERT_TRUE(items[1].response.error);
  EXPECT_EQ(items[1].response.error->message, "I/O error: injected set_enabled");
  // A response carries either a result or an error, so a reply prepared before the source refused
  // must not be left beside the error.
  EXPECT_FALSE(items[1].response.result);
  EXPECT_FALSE(items[2].response.error);
  // The refused switch is undone in memory and in the store, while the clear saved in the same
  // group stands and its documents are gone.
  EXPECT_FALSE(t.engine().state.settings.monitor_enabled);
  EXPECT_FALSE(t.f.harness.store.load_state()->settings.monitor_enabled);
  EXPECT_TRUE(t.documents().empty());
}

TEST(MonitorMethods, AFailedGroupSaveTakesQueuedTrafficBack) {
  MonitorSession t;
  std::vector<api::RpcRequest> requests = {
      DispatchFixture::request("dev.traffic", dev_params({{.sent = 1}})),
      DispatchFixture::request("monitor.clear"),
  };
  std::vector<Session> sessions(requests.size(), t.f.session);
  std::vector<GroupedRequest> items;
  items.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i)
    items.push_back({&sessions[i], &requests[i], {}});
  t.f.saves->fail_saves = true;
  handle_write_group(t.engine(), items);
  // The group shares one save, so its failure is the answer to both requests, even to dev.traffic,
  // which only queues.
  EXPECT_TRUE(items[0].response.error);
  EXPECT_TRUE(items[1].response.error);
  // Samples left in the queue would be taken in by the next tick although their sender was told
  // that the request failed.
  EXPECT_TRUE(t.engine().pending_samples.empty());
}

}  // namespace
}  // namespace kesp::core::dispatch

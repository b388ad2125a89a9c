#include "core/monitor/monitor.hpp"

#include <gtest/gtest.h>

namespace kesp::core::monitor {
namespace {

TEST(MonitorPrune, RemovesOnlyOldDocumentsOfKnownKinds) {
  MemoryMonitorStore store;
  for (const char* name : {"usage-2025-02-28", "usage-2025-03-01", "connections-2025-03-23",
                           "connections-2025-03-24", "notes", "connections-x", "other-2020-01-01"})
    ASSERT_TRUE(store.save(name, "[]").has_value());
  ASSERT_TRUE(Monitor::prune(store, time::Timestamp::from_civil(2025, 3, 31, 10)).has_value());
  EXPECT_EQ(*store.list(),
            (std::vector<std::string>{"connections-2025-03-24", "connections-x", "notes",
                                      "other-2020-01-01", "usage-2025-03-01"}));
}

TEST(MonitorIngest, SendersInFirstOrderWithoutLoopback) {
  Monitor m;
  auto s = [](std::uint32_t pid, std::optional<std::string> program, std::string remote) {
    backend::TrafficSample x;
    x.pid = pid;
    x.program = std::move(program);
    x.remote_address = std::move(remote);
    return x;
  };
  const auto ids = m.ingest({s(1, "C:\\Tools\\App.exe", "203.0.113.1"),
                             s(2, "C:\\lo.exe", "::ffff:127.0.0.1"), s(4, "  ", "localhost"),
                             s(1234, std::nullopt, "8.8.8.8"), s(9, "c:/tools/app.exe", "1.1.1.1")},
                            {}, time::Timestamp::from_civil(2025, 3, 1));
  ASSERT_EQ(ids.size(), 3U);
  EXPECT_EQ(ids[0], (ProgramIdentity{"c:/tools/app.exe", "C:\\Tools\\App.exe", "App.exe"}));
  EXPECT_EQ(ids[1], (ProgramIdentity{"system", std::nullopt, "System"}));
  EXPECT_EQ(ids[2], (ProgramIdentity{"pid:1234", std::nullopt, "pid 1234"}));
}

TEST(MonitorScope, ClassesAddresses) {
  EXPECT_EQ(address_scope("0.1.2.3"), AddressScope::Internet);
  EXPECT_EQ(address_scope("100.64.0.1"), AddressScope::Local);
  EXPECT_EQ(address_scope("100.128.0.1"), AddressScope::Internet);
  EXPECT_EQ(address_scope(" [::1] "), AddressScope::Loopback);
  EXPECT_EQ(address_scope("fe80::1"), AddressScope::Local);
  EXPECT_EQ(address_scope("240.0.0.1"), AddressScope::Local);
  EXPECT_EQ(address_scope("example.com"), AddressScope::Internet);
}

TEST(MonitorFlush, WritesAtMostEvery300SecondsUnlessForced) {
  Monitor m;
  MemoryMonitorStore store;
  const auto t = time::Timestamp::from_civil(2025, 3, 1);
  ASSERT_TRUE(m.flush(store, t, false).has_value());
  EXPECT_EQ(m.last_flush, t);
  ASSERT_TRUE(m.flush(store, t.plus_seconds(299), false).has_value());
  EXPECT_EQ(m.last_flush, t);
  ASSERT_TRUE(m.flush(store, t.plus_seconds(299), true).has_value());
  EXPECT_EQ(m.last_flush, t.plus_seconds(299));
}

}  // namespace
}  // namespace kesp::core::monitor

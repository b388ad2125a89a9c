#include "core/history/history_store.hpp"

#include <gtest/gtest.h>

namespace kesp::core::history {
namespace {

backend::BlockedConnection rec(time::Timestamp t, std::optional<std::string> program) {
  backend::BlockedConnection b;
  b.time = t;
  b.program = std::move(program);
  return b;
}

TEST(MemoryHistory, QueryFiltersSortsAndCuts) {
  MemoryHistoryStore h;
  const auto t = time::Timestamp::from_civil(2025, 3, 10, 1);
  ASSERT_TRUE(h.append(rec(t, "C:\\Tools\\App.exe")).has_value());
  ASSERT_TRUE(h.append(rec(t.plus_seconds(1), "C:\\APPS\\x.exe")).has_value());
  ASSERT_TRUE(h.append(rec(t.plus_seconds(1), std::nullopt)).has_value());
  ASSERT_TRUE(h.append(rec(t.plus_seconds(2), "C:\\other.exe")).has_value());

  HistoryQuery q;
  q.limit = 10;
  q.program = "app";
  auto got = h.query(q);
  ASSERT_EQ(got->size(), 2U);
  EXPECT_EQ((*got)[0].program, "C:\\APPS\\x.exe");

  q = {};
  q.limit = 10;
  q.since = t.plus_seconds(1);
  q.until = t.plus_seconds(2);
  got = h.query(q);
  ASSERT_EQ(got->size(), 2U);
  EXPECT_EQ((*got)[0].program, "C:\\APPS\\x.exe");  // equal times keep append order

  q.limit = 0;
  EXPECT_TRUE(h.query(q)->empty());
}

TEST(MemoryHistory, PruneKeepsSevenDays) {
  MemoryHistoryStore h;
  const auto now = time::Timestamp::from_civil(2025, 3, 10, 1);
  ASSERT_TRUE(h.append(rec(time::Timestamp::from_civil(2025, 3, 3, 0, 59, 59), "old")).has_value());
  ASSERT_TRUE(h.append(rec(time::Timestamp::from_civil(2025, 3, 3, 1), "kept")).has_value());
  ASSERT_TRUE(h.prune(now).has_value());
  HistoryQuery q;
  q.limit = 10;
  auto got = h.query(q);
  ASSERT_EQ(got->size(), 1U);
  EXPECT_EQ((*got)[0].program, "kept");
}

}  // namespace
}  // namespace kesp::core::history

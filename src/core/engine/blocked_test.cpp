#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"

namespace kesp::core::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineHarness;

struct BlockedRing : ::testing::Test {
  void SetUp() override {
    auto started = h.start();
    ASSERT_TRUE(started) << started.error().message;
    engine.emplace(std::move(*started));
  }
  // A ring record first seen `age` before now, named by its remote address.
  void add(std::string address, std::chrono::seconds age, bool stored = false,
           std::optional<std::chrono::seconds> first_age = std::nullopt) {
    backend::BlockedConnection r;
    r.time = h.clock.wall().minus(age);
    if (first_age) r.first_time = h.clock.wall().minus(*first_age);
    r.count = 1;
    r.remote_address = std::move(address);
    engine->blocked.push_back(BlockedEntry{std::move(r), stored});
  }
  std::vector<std::string> in_history() {
    std::vector<std::string> out;
    history::HistoryQuery all;
    all.limit = 100;
    auto records = h.history.query(all);
    EXPECT_TRUE(records);
    for (const auto& r : *records) out.push_back(r.remote_address);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<bool> stored_marks() const {
    std::vector<bool> out;
    for (const auto& e : engine->blocked) out.push_back(e.stored);
    return out;
  }

  EngineHarness h;
  std::optional<Engine> engine;
};

TEST_F(BlockedRing, UnforcedFlushWritesOnlyWhatCanTakeNoMoreRepeats) {
  add("a", 120s);
  add("b", 60s);              // exactly a minute old: written
  add("c", 10s, false, 59s);  // first seen 59 s ago: may still take repeats
  add("d", 5s, false, 90s);   // its first sighting decides, not its last
  add("e", 300s, true);       // already in the history
  ASSERT_TRUE(engine->flush_blocked_history(false));
  EXPECT_EQ(in_history(), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(stored_marks(), (std::vector<bool>{true, true, false, true, true}));

  ASSERT_TRUE(engine->flush_blocked_history(true));
  EXPECT_EQ(in_history(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(stored_marks(), (std::vector<bool>(5, true)));
  ASSERT_TRUE(engine->flush_blocked_history(true));  // nothing is written twice
  EXPECT_EQ(in_history().size(), 4u);
}

TEST_F(BlockedRing, TheFirstFailedAppendEndsTheWalkAndTheRestWaits) {
  add("a", 1s);
  add("b", 1s);
  add("c", 1s);
  h.faults->history_appends_left = 1;
  auto failed = engine->flush_blocked_history(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "I/O error: injected append");
  EXPECT_EQ(stored_marks(), (std::vector<bool>{true, false, false}));

  h.faults->history_appends_left.reset();
  ASSERT_TRUE(engine->flush_blocked_history(true));
  EXPECT_EQ(in_history(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(UpdaterState, AChangeDropsTheListRulePlan) {
  EngineHarness h;
  auto e = h.start();
  ASSERT_TRUE(e);
  e->list_rule_plan = ListRulePlan{};
  e->set_updater_program(std::nullopt);
  EXPECT_TRUE(e->list_rule_plan) << "no change keeps the plan";
  e->set_updater_program("C:\\Program Files\\kesp\\kesp-service.exe");
  EXPECT_EQ(e->updater_program, "C:\\Program Files\\kesp\\kesp-service.exe");
  EXPECT_FALSE(e->list_rule_plan);
  e->list_rule_plan = ListRulePlan{};
  e->set_updater_program("C:\\Program Files\\kesp\\kesp-service.exe");
  EXPECT_TRUE(e->list_rule_plan);
}

}  // namespace
}  // namespace kesp::core::engine

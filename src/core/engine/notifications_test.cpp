/*
 * Checks the engine's in-memory handling of blocked programs: the cap on pending entries, the
 * counting of repeats, quiet times, removal by key or id, and the loss of both lists on restart.
 * The fixture starts a fresh engine from a harness for each test, and the tests call it directly
 * and read its notifications member. Times are the harness clock plus fixed offsets, so expiry is
 * tested by passing a later time, not by waiting. Notifications hold paths as written, while
 * lookups use the lower-case key with forward slashes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"

namespace kesp::core::engine {
namespace {

using testing::EngineHarness;
using testing::sequential_id;

api::Notification note(std::uint64_t n, std::string program, time::Timestamp t) {
  api::Notification x;
  // The offset lets a test name an entry again: note(2, ...) is found under sequential_id(902).
  x.id = sequential_id(900 + n);
  x.program = std::move(program);
  x.first_time = t;
  x.last_time = t;
  x.attempts = 1;
  return x;
}

class Notes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = h.start();
    // A fatal failure here keeps the test body from running without an engine.
    ASSERT_TRUE(started.has_value());
    e.emplace(std::move(*started));
  }
  // Declared before the engine, so it is destroyed after it.
  EngineHarness h;
  std::optional<Engine> e;
};

TEST_F(Notes, The51stDropsTheOldest) {
  // Ids run from 900 to 950. The last push makes 51 entries, so 900 leaves the front and 901 takes
  // its place.
  for (std::uint64_t i = 0; i < 51; ++i)
    e->push_notification(note(i, "C:\\p" + std::to_string(i) + ".exe", h.clock.wall()));
  ASSERT_EQ(e->notifications.pending.size(), 50U);
  EXPECT_EQ(e->notifications.pending.front().id, sequential_id(901));
}

TEST_F(Notes, RepeatsCountAndSaturate) {
  const auto t = h.clock.wall();
  e->push_notification(note(1, "C:\\Tools\\App.exe", t));
  backend::BlockedConnection ev;
  ev.time = t.plus_seconds(5);
  ev.count = 0;  // counts as one
  EXPECT_EQ(e->note_blocked_program("c:/tools/app.exe", ev, t), NoteOutcome::Counted);
  EXPECT_EQ(e->notifications.pending[0].attempts, 2U);
  EXPECT_EQ(e->notifications.pending[0].last_time, ev.time);
  ev.time = t;  // earlier: last_time stays
  // Two attempts are already counted, so adding the maximum would wrap without the cap.
  ev.count = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(e->note_blocked_program("c:/tools/app.exe", ev, t), NoteOutcome::Counted);
  EXPECT_EQ(e->notifications.pending[0].attempts, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(e->notifications.pending[0].last_time, t.plus_seconds(5));
  EXPECT_EQ(e->note_blocked_program("c:/other.exe", ev, t), NoteOutcome::New);
}

TEST_F(Notes, QuietTimesKeepTheLaterAndExpire) {
  const auto t = h.clock.wall();
  e->quiet_program("c:/a.exe", t.plus_seconds(60));
  // The earlier end must not shorten the first, so the program is still quiet at 30 seconds.
  e->quiet_program("c:/a.exe", t.plus_seconds(10));
  EXPECT_TRUE(e->is_quiet("c:/a.exe", t.plus_seconds(30)));
  backend::BlockedConnection ev;
  EXPECT_EQ(e->note_blocked_program("c:/a.exe", ev, t.plus_seconds(59)), NoteOutcome::Quiet);
  // The end is exclusive: quiet at 59 seconds, over at 60. This call also erases the entry, which
  // the next check relies on.
  EXPECT_EQ(e->note_blocked_program("c:/a.exe", ev, t.plus_seconds(60)), NoteOutcome::New);
  EXPECT_FALSE(e->notifications.quiet_until.contains("c:/a.exe"));
}

TEST_F(Notes, DropAndTakeGoByKeyAndId) {
  const auto t = h.clock.wall();
  e->push_notification(note(1, "C:\\Tools\\App.exe", t));
  e->push_notification(note(2, "C:\\b.exe", t));
  e->push_notification(note(3, "c:/tools/APP.exe", t));
  // Entries 901 and 903 differ in spelling but share one key, so both go and 902 stays.
  EXPECT_TRUE(e->drop_notifications("c:/tools/app.exe"));
  ASSERT_EQ(e->notifications.pending.size(), 1U);
  EXPECT_FALSE(e->drop_notifications("c:/none.exe"));
  EXPECT_FALSE(e->take_notification(sequential_id(1)).has_value());
  auto got = e->take_notification(sequential_id(902));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->program, "C:\\b.exe");
  EXPECT_TRUE(e->notifications.pending.empty());
}

TEST(NotesRestart, NothingSurvivesARestart) {
  EngineHarness h;
  {
    // The inner scope ends the first engine before the same harness starts the second.
    auto e = h.start();
    ASSERT_TRUE(e.has_value());
    e->push_notification(note(1, "C:\\a.exe", h.clock.wall()));
    e->quiet_program("c:/a.exe", h.clock.wall().plus_seconds(600));
    // Saved on purpose, so the restart shows that even a saved state brings back neither list.
    ASSERT_TRUE(e->save_state().has_value());
  }
  auto again = h.start();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->notifications.pending.empty());
  EXPECT_TRUE(again->notifications.quiet_until.empty());
}

}  // namespace
}  // namespace kesp::core::engine

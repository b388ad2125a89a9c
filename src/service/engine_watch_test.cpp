// The engine thread's share of the file watcher: which folders it hands over, the watcher status
// it writes, and the rescans when a failed root comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "service/engine_thread.hpp"
#include "service/testing/log_capture.hpp"

namespace kesp::service::app {
namespace {

using namespace std::chrono_literals;
using core::Status;
using core::api::WatcherStatus;
using core::engine::Engine;

// Watches whatever is not in `missing`; records what it was asked.
class FakeDirectory final : public watcher::DirectoryWatcher {
 public:
  // The set is shared with the fixture, so a test can make a folder vanish or appear after the
  // watcher has taken ownership of this object.
  explicit FakeDirectory(std::shared_ptr<std::set<std::string>> missing)
      : missing_(std::move(missing)) {}
  std::expected<void, std::string> watch(std::string_view folder) override {
    if (missing_->contains(std::string(folder))) return std::unexpected("not there");
    return {};
  }
  void unwatch(std::string_view) override {}
  // No folder is ever reported lost, so the failures in these tests come from watch() refusing a
  // name.
  std::vector<std::string> take_lost() override { return {}; }

 private:
  std::shared_ptr<std::set<std::string>> missing_;
};

core::model::WildcardRule wildcard(std::string base, bool enabled) {
  core::model::WildcardRule w;
  w.id = core::uuid::Uuid::new_v4();
  w.base = std::move(base);
  w.spec.enabled = enabled;
  return w;
}

// Pairs an engine from the harness with a watcher whose folders and clock the test controls. No
// engine thread runs: the tests call refresh_watcher and tick_work themselves, so each pass
// happens exactly where it is written.
class EngineWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = harness_.start();
    ASSERT_TRUE(started) << started.error().message;
    engine_.emplace(std::move(*started));
    // The rescan fails on purpose: the counter shows that it ran, and the error shows whether the
    // caller logs it or drops it.
    engine().jobs.rescan_programs = [this](Engine&) -> Status {
      ++rescans_;
      return core::err(core::api::KespError(core::api::ErrorCode::Internal, "walk failed"));
    };
    watcher::FileWatcher w;
    w.directory = std::make_unique<FakeDirectory>(missing_);
    // The clock reads now_ at each call, and last_retry starts at the same instant, so no retry is
    // due until a test moves now_ forward.
    w.clock = [this] { return now_; };
    w.last_retry = now_;
    parts_.watcher.emplace(std::move(w));
  }
  Engine& engine() { return *engine_; }

  core::engine::testing::EngineHarness harness_;
  std::optional<Engine> engine_;
  std::shared_ptr<std::set<std::string>> missing_ = std::make_shared<std::set<std::string>>();
  watcher::Instant now_ = watcher::Instant(1000s);
  LoopParts parts_;
  int rescans_ = 0;
};

TEST_F(EngineWatchTest, RootsAreTheBasesOfEnabledWildcardsSortedAndOnce) {
  // Six rules give three roots: the disabled one and the one without a base drop out, and the
  // second "C:\Apps" merges with the first. "C:\apps" stays a root of its own because case counts,
  // and sorts last because "a" follows "T" in byte order.
  engine().state.wildcards = {wildcard("C:\\Tools", true), wildcard("C:\\Apps", true),
                              wildcard("C:\\Off", false),  wildcard("", true),
                              wildcard("C:\\Apps", true),  wildcard("C:\\apps", true)};
  EXPECT_EQ(watch_roots_of(engine()),
            (std::vector<std::string>{"C:\\Apps", "C:\\Tools", "C:\\apps"}));
}

TEST_F(EngineWatchTest, EachPassHandsOverChangedRootsAndWritesTheStatus) {
  LoopParts without;  // no watcher: the status keeps its start value
  engine().state.wildcards = {wildcard("C:\\Apps", true)};
  refresh_watcher(engine(), without);
  EXPECT_EQ(engine().watcher, (WatcherStatus{{}, true}));

  missing_->insert("C:\\Later");
  engine().state.wildcards.push_back(wildcard("C:\\Later", true));
  refresh_watcher(engine(), parts_);
  // The refused folder is missing from the status and turns its flag false, yet it stays among the
  // watcher's roots, so a later retry can still find it.
  EXPECT_EQ(engine().watcher, (WatcherStatus{{"C:\\Apps"}, false}));
  EXPECT_EQ(parts_.watcher->roots, (std::vector<std::string>{"C:\\Apps", "C:\\Later"}));

  // The folder appears; only the retry of a tick finds it and rescans, its failure a warning.
  testing::LogCapture log;
  missing_->clear();
  // The roots are the same as in the last pass, so the folder is not tried again here although it
  // now exists.
  refresh_watcher(engine(), parts_);
  EXPECT_EQ(rescans_, 0);
  now_ += watcher::kRetryInterval;
  tick_work(engine(), parts_);
  const auto warnings = log.warnings();
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "rescan: walk failed"), 1);
  refresh_watcher(engine(), parts_);
  EXPECT_EQ(engine().watcher, (WatcherStatus{{"C:\\Apps", "C:\\Later"}, true}));

  // A failed root found again when other roots change rescans too, its error not logged.
  log.clear();
  const int before = rescans_;
  missing_->insert("C:\\Gone");
  engine().state.wildcards.push_back(wildcard("C:\\Gone", true));
  refresh_watcher(engine(), parts_);
  EXPECT_EQ(rescans_, before);
  missing_->clear();
  // The added root makes the set differ, which gets "C:\Gone" tried again although the clock has
  // not moved.
  engine().state.wildcards.push_back(wildcard("C:\\Extra", true));
  refresh_watcher(engine(), parts_);
  EXPECT_EQ(rescans_, before + 1);
  // The watched folders are not in sorted order: "C:\Extra" comes after "C:\Later", and the folder
  // that came back follows the new one.
  EXPECT_EQ(engine().watcher,
            (WatcherStatus{{"C:\\Apps", "C:\\Later", "C:\\Extra", "C:\\Gone"}, true}));
  const auto later = log.warnings();
  EXPECT_EQ(std::count(later.begin(), later.end(), "rescan: walk failed"), 0);
}

}  // namespace
}  // namespace kesp::service::app

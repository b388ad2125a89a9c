// The file watcher on real folders under a KESP_DRIVES stand-in, with inotify; the timing rules
// run on a clock the tests move by hand.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/testing/log_capture.hpp"
#include "service/watcher.hpp"

namespace kesp::service::watcher {
namespace {

using namespace std::chrono_literals;
using Kind = FileChange::Kind;

// A clock that moves only through set. Copies and the functions from fn share one counter through
// the pointer, so a clock handed to a watcher or a thread follows the test and stays valid after
// the FakeClock is gone. The counter is atomic because the debounce thread reads it while the test
// moves it.
class FakeClock {
 public:
  MonotonicClock fn() const {
    return [ns = ns_] { return Instant(std::chrono::nanoseconds(ns->load())); };
  }
  Instant now() const { return fn()(); }
  void set(std::chrono::nanoseconds t) { ns_->store(t.count()); }

 private:
  // Far from zero, so moving back stays a valid instant.
  std::shared_ptr<std::atomic<std::int64_t>> ns_ =
      std::make_shared<std::atomic<std::int64_t>>(std::chrono::nanoseconds(1000s).count());
};

// Counts from the same 1000 s at which FakeClock starts, so at(380ms) is the instant 1000.38 s and
// earlier instants can still be expressed.
Instant at(std::chrono::milliseconds ms) { return Instant(1000s + ms); }

// The changes of a flush; empty when it sent nothing, {"rescan"} for a rescan.
std::vector<FileChange> changes_of(const std::optional<EngineMessage>& message) {
  if (!message) return {};
  if (std::holds_alternative<RescanMessage>(*message)) return {{Kind::Created, "rescan"}};
  // std::get throws for any other kind of message, so an unexpected one fails the test instead of
  // passing as an empty list.
  return std::get<FileChangesMessage>(*message).changes;
}

// For results of a folder walk, whose order is that of the directory listing and thus not fixed.
std::vector<FileChange> sorted(std::vector<FileChange> v) {
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return v;
}

// Gives each test a fresh temporary folder as KESP_DRIVES, where the subfolder C stands for drive
// C:, so Apps/a.exe on disk is C:\Apps\a.exe to the watcher.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesp-watch-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the array must be writable and is
    // read only after the call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    drives_ = tmpl;
    setenv("KESP_DRIVES", drives_.c_str(), 1);
    mkdir((drives_ + "/C").c_str(), 0755);
    mkdir((drives_ + "/C/Apps").c_str(), 0755);
  }
  void TearDown() override {
    unsetenv("KESP_DRIVES");
    const std::string cmd = "rm -rf '" + drives_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Paths below C:\ as the local folders name them ("Apps/New").
  void make_dir(const std::string& rel) const {
    ASSERT_EQ(mkdir((drives_ + "/C/" + rel).c_str(), 0755), 0) << rel;
  }
  // The stream is a temporary that closes at the end of the statement, so under a live watch both
  // the creation and the close after writing are reported.
  void touch(const std::string& rel) const { std::ofstream(drives_ + "/C/" + rel) << "MZ"; }
  void link(const std::string& target_rel, const std::string& rel) const {
    ASSERT_EQ(symlink((drives_ + "/C/" + target_rel).c_str(), (drives_ + "/C/" + rel).c_str()), 0);
  }
  // One batch, received and flushed at the same instant: flush itself does not ask whether the
  // batch is due, so tests of what is found need no timing.
  std::optional<EngineMessage> flush(const std::vector<std::string>& paths) const {
    Debouncer batch(at(0ms));
    batch.receive(WatchMessage{paths}, at(0ms));
    return batch.flush();
  }

  std::string drives_;
};

// ---- Timing of batches.

struct Step {
  std::chrono::milliseconds t;
  bool message;                    // a message arrives at t; else only the checks run
  std::chrono::milliseconds wait;  // expected wait after the step
  bool due;                        // expected flush decision at t
};

// The steps run in order on one Debouncer, so each expectation depends on the messages of the
// steps before it.
struct TimingCase {
  const char* name;
  std::vector<Step> steps;
};

// The expected wait is the smaller of two remainders: 300 ms after the last message and 1 s after
// the first. In the second case the message at 800 ms would allow quiet until 1100 ms, but the
// batch ends at 1000 ms, so 200 ms are left. In the third the clock falls from 500 ms to 100 ms;
// that counts as no time passed, so the full 300 ms remain and the batch is due at 800 ms.
TEST(Debounce, QuietTimeAndLongestBatch) {
  const std::vector<TimingCase> cases = {
      {"three events within 100 ms flush 300 ms after the last",
       {{0ms, true, 300ms, false},
        {40ms, true, 300ms, false},
        {80ms, true, 300ms, false},
        {379ms, false, 1ms, false},
        {380ms, false, 0ms, true}}},
      {"events every 200 ms flush 1 s after the first",
       {{0ms, true, 300ms, false},
        {200ms, true, 300ms, false},
        {400ms, true, 300ms, false},
        {600ms, true, 300ms, false},
        {800ms, true, 200ms, false},
        {999ms, false, 1ms, false},
        {1000ms, true, 0ms, true}}},
      {"a clock that goes back measures no time",
       {{500ms, true, 300ms, false}, {100ms, false, 300ms, false}, {800ms, false, 0ms, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Debouncer batch(at(0ms));
    EXPECT_FALSE(batch.open());
    EXPECT_EQ(batch.wait(at(0ms)), kIdleWait);
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.t.count());
      if (s.message) batch.receive(WatchMessage{{"C:\\Apps\\a.exe"}}, at(s.t));
      EXPECT_EQ(batch.wait(at(s.t)), s.wait);
      EXPECT_EQ(batch.due(at(s.t), false), s.due);
    }
    (void)batch.flush();
    EXPECT_FALSE(batch.open());
    // A flush must also forget the times of the old batch; otherwise the wait would still be
    // measured from them instead of being the idle wait.
    EXPECT_EQ(batch.wait(at(5s)), kIdleWait);
    // The next message opens a new batch with its own quiet time.
    batch.receive(WatchMessage{{"C:\\Apps\\b.exe"}}, at(5s));
    EXPECT_EQ(batch.wait(at(5s)), 300ms);
    EXPECT_TRUE(batch.due(at(5s), true));  // a closed channel flushes at once
  }
}

TEST_F(WatcherTest, ThreeEventsForOneNewFileGiveOneCreated) {
  // The file has to exist, because the flush looks at the disk: a missing program file would come
  // out as Removed.
  touch("Apps/new.exe");
  Debouncer batch(at(0ms));
  // The last message at 100 ms sets the end of the quiet time, so the batch is not due at 399 ms
  // and is due at 400 ms. The three equal paths fall together in the batch's set.
  for (auto t : {0ms, 50ms, 100ms}) batch.receive(WatchMessage{{"C:\\Apps\\new.exe"}}, at(t));
  EXPECT_FALSE(batch.due(at(399ms), false));
  ASSERT_TRUE(batch.due(at(400ms), false));
  EXPECT_EQ(changes_of(batch.flush()),
            (std::vector<FileChange>{{Kind::Created, "C:\\Apps\\new.exe"}}));
}

// ---- What a flush finds.

TEST_F(WatcherTest, AFlushLooksAtEachPathOnceAsItIsNow) {
  touch("Apps/setup.Exe");
  touch("Apps/.exe");
  touch("Apps/lib.dll");
  touch("Apps/real.exe");
  // The target is a real program file, so the missing alias.exe in the result shows that the link
  // itself is passed over, not a dead end.
  link("Apps/real.exe", "Apps/alias.exe");
  make_dir("Apps/Elsewhere");
  touch("Apps/Elsewhere/hidden.exe");
  link("Apps/Elsewhere", "Apps/Linked");
  const std::vector<FileChange> found = changes_of(flush({
      "C:\\Apps\\setup.Exe",  // a program file in any case
      "C:\\Apps\\.exe",       // no extension
      "C:\\Apps\\lib.dll",    // no program
      "C:\\Apps\\gone.exe",   // made and deleted before the flush
      "C:\\Apps\\gone.dll",   // gone, no program
      "C:\\Apps\\alias.exe",  // a link
      "C:\\Apps\\Linked",     // a linked folder is not walked
      "C:\\Apps\\setup.Exe",  // the same path twice
  }));
  // Eight paths give two changes. They come in the batch's sorted order, not in the order
  // received, so gone.exe stands before setup.Exe. A missing path counts as Removed only with a
  // program's name, which is why gone.dll gives nothing.
  EXPECT_EQ(found, (std::vector<FileChange>{{Kind::Removed, "C:\\Apps\\gone.exe"},
                                            {Kind::Created, "C:\\Apps\\setup.Exe"}}));
}

// Three pending paths give five changes: three from the walk of New, then New\a.exe again for its
// own pending path, then New b.exe as Removed because it was never made. The file x.exe must not
// appear, since it is reachable below New only through a link.
TEST_F(WatcherTest, ANewFolderGivesItsProgramFilesAndAPendingFileASecondTime) {
  make_dir("Apps/New");
  make_dir("Apps/New/sub");
  touch("Apps/New/a.exe");
  touch("Apps/New/b.EXE");
  touch("Apps/New/c.dll");
  touch("Apps/New/sub/d.exe");
  make_dir("Apps/Outside");
  touch("Apps/Outside/x.exe");
  link("Apps/Outside", "Apps/New/junction");
  // Sorted name by name, the folder comes before its own file and "New b" after both.
  const auto found =
      changes_of(flush({"C:\\Apps\\New b.exe", "C:\\Apps\\New\\a.exe", "C:\\Apps\\New"}));
  // Must stop the test on failure, because the lines below index into the result.
  ASSERT_EQ(found.size(), 5u);
  // Only the walk's own part is sorted before comparing; the positions of the last two changes are
  // fixed by the batch's order and are checked as they are.
  EXPECT_EQ(sorted({found.begin(), found.begin() + 3}),
            (std::vector<FileChange>{{Kind::Created, "C:\\Apps\\New\\a.exe"},
                                     {Kind::Created, "C:\\Apps\\New\\b.EXE"},
                                     {Kind::Created, "C:\\Apps\\New\\sub\\d.exe"}}));
  EXPECT_EQ(found[3], (FileChange{Kind::Created, "C:\\Apps\\New\\a.exe"}));
  EXPECT_EQ(found[4], (FileChange{Kind::Removed, "C:\\Apps\\New b.exe"}));
}

TEST_F(WatcherTest, ANameThatIsNoUnicodeIsSkippedWithAWarning) {
  testing::LogCapture log(kLogTarget);
  make_dir("Apps/New");
  touch("Apps/New/ok.exe");
  touch("Apps/New/bad\xff.exe");
  EXPECT_EQ(changes_of(flush({"C:\\Apps\\New"})),
            (std::vector<FileChange>{{Kind::Created, "C:\\Apps\\New\\ok.exe"}}));
  // The byte FF cannot stand in UTF-8, so the warning shows the replacement character U+FFFD, the
  // bytes EF BF BD, in its place. The file beside it is still reported.
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"skipped a path that is not valid Unicode: "
                                                     "C:\\Apps\\New\\bad\xEF\xBF\xBD.exe"});
}

TEST_F(WatcherTest, TheWalkBudgetBoundsABatch) {
  make_dir("Apps/Big");
  // More entries than the budget of 50,000, so the walk has to stop inside this folder.
  for (int i = 0; i < 60'000; ++i) touch("Apps/Big/f" + std::to_string(i) + ".exe");
  make_dir("Apps/Later");
  touch("Apps/Later/l.exe");
  touch("Apps/single.exe");
  // The budget is shared: the second folder finds nothing, a file path is still handled.
  const auto found =
      changes_of(flush({"C:\\Apps\\Big", "C:\\Apps\\Later", "C:\\Apps\\single.exe"}));
  // Big uses up all 50,000 and Later gets none, while single.exe costs no walk and adds the one
  // extra change.
  ASSERT_EQ(found.size(), kWalkBudget + 1);
  EXPECT_EQ(found.back(), (FileChange{Kind::Created, "C:\\Apps\\single.exe"}));
  for (std::size_t i = 0; i < kWalkBudget; ++i)
    ASSERT_TRUE(found[i].path.starts_with("C:\\Apps\\Big\\f")) << found[i].path;

  std::vector<FileChange> changes;
  // Each entry of Big is a program file, so a budget of 3 gives exactly three changes and ends at
  // zero.
  std::size_t budget = 3;
  collect_exes("C:\\Apps\\Big", changes, budget);
  EXPECT_EQ(changes.size(), 3u);
  EXPECT_EQ(budget, 0u);
}

// Only the last dot of the last name counts: a.exe.old ends in old, and the dot in the folder
// A.exe says nothing about b. A dot that opens the name starts no extension, so .exe has none, but
// in ..exe the second dot does.
TEST(ProgramName, IsTheExtensionOfTheLastNameInAnyCase) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"C:\\A\\setup.Exe", true},  {"C:\\A\\a.exe", true},   {"C:\\A\\.exe", false},
      {"C:\\A\\a.exe.old", false}, {"C:\\A.exe\\b", false},  {"C:\\A\\..", false},
      {"C:\\A\\.", false},         {"C:\\A\\a.exee", false}, {"C:\\A\\..exe", true},
  };
  for (const auto& [path, program] : cases) EXPECT_EQ(is_program_name(path), program) << path;
}

TEST(ComponentOrder, AFolderComesBeforeItsContentAndItsSiblings) {
  // Plain byte order would put C:\A b before C:\A\a, because a space sorts before a backslash. Six
  // paths go in and five come out: both separators count as the same, so C:\A/b equals C:\A\b and
  // the one inserted first stays.
  const std::set<std::string, ComponentLess> paths = {"C:\\A b",  "C:\\A\\b", "C:\\A",
                                                      "C:\\A\\a", "C:\\A/b",  "C:\\B"};
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.end()),
            (std::vector<std::string>{"C:\\A", "C:\\A\\a", "C:\\A\\b", "C:\\A b", "C:\\B"}));
}

// ---- The event handler.

TEST(OnEvent, ErrorsAndLostEventsAskForARescanAccessAndEmptyEventsAreDropped) {
  // Each case sends its notice between two ordinary events, which shows that the events around it
  // still pass. A rescan adds a third message; a dropped notice leaves two.
  struct Case {
    const char* name;
    DirNotice between;
    bool rescan;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"an error", std::unexpected(std::string("queue broke")), true,
       "file watcher error: queue broke"},
      {"lost events", DirEvent{DirEvent::Kind::Other, {"C:\\Apps\\x.exe"}, true}, true, nullptr},
      {"an access event", DirEvent{DirEvent::Kind::Access, {"C:\\Apps\\x.exe"}, false}, false,
       nullptr},
      {"no paths", DirEvent{DirEvent::Kind::Other, {}, false}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log(kLogTarget);
    auto [tx, rx] = WatchChannel::make();
    on_event(tx, DirEvent{DirEvent::Kind::Other, {"C:\\Apps\\a.exe"}, false});
    on_event(tx, c.between);
    on_event(tx, DirEvent{DirEvent::Kind::Other, {"C:\\Apps\\b.exe"}, false});
    // Giving up the only sender closes the channel, so the loop below ends after the queued
    // messages instead of waiting for more.
    tx = WatchChannel::Sender();
    Debouncer batch(at(0ms));
    std::size_t messages = 0;
    while (auto m = rx.receive()) {
      batch.receive(std::move(*m), at(0ms));
      ++messages;
    }
    EXPECT_EQ(messages, c.rescan ? 3u : 2u);
    // One rescan in the batch outweighs the paths before and after it: the flush sends a
    // RescanMessage instead of the changes.
    const auto sent = batch.flush();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(std::holds_alternative<RescanMessage>(*sent), c.rescan);
    EXPECT_EQ(log.warnings(),
              c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

TEST(OnEvent, ASendToAnEndedDebounceThreadIsDropped) {
  testing::LogCapture log(kLogTarget);
  auto [tx, rx] = WatchChannel::make();
  { auto gone = std::move(rx); }
  // The receiver is destroyed, so neither send can arrive. The second notice still leaves its
  // warning, which does not depend on the send.
  on_event(tx, DirEvent{DirEvent::Kind::Other, {"C:\\Apps\\a.exe"}, false});
  on_event(tx, std::unexpected(std::string("x")));
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"file watcher error: x"});
}

// ---- The debounce thread.

TEST_F(WatcherTest, TheDebounceThreadFlushesOnceMoreWhenItsChannelCloses) {
  touch("Apps/a.exe");
  auto [tx, rx] = WatchChannel::make();
  auto [engine_tx, engine_rx] = EngineChannel::make();
  FakeClock clock;  // never moves: only the closing channel flushes
  std::thread debounce(debounce_thread, std::move(rx), engine_tx, clock.fn());
  // The thread holds its own copy. With this one gone, the empty receive at the end proves that
  // the thread has given up the last sender.
  engine_tx = EngineSender();
  ASSERT_TRUE(tx.send(WatchMessage{{"C:\\Apps\\a.exe"}}));
  tx = WatchChannel::Sender();
  auto sent = engine_rx.receive();
  debounce.join();
  EXPECT_EQ(changes_of(sent), (std::vector<FileChange>{{Kind::Created, "C:\\Apps\\a.exe"}}));
  EXPECT_FALSE(engine_rx.receive().has_value());  // ended: its sender is gone
}

TEST_F(WatcherTest, TheDebounceThreadEndsWhenTheEngineIsGone) {
  touch("Apps/a.exe");
  auto [tx, rx] = WatchChannel::make();
  auto [engine_tx, engine_rx] = EngineChannel::make();
  { auto gone = std::move(engine_rx); }
  FakeClock clock;
  std::atomic<bool> ended = false;
  std::thread debounce(
      [&ended, clock, receiver = std::move(rx), sender = std::move(engine_tx)]() mutable {
        debounce_thread(std::move(receiver), sender, clock.fn());
        ended = true;
      });
  // Each message comes an hour after the batch opened, so the batch is flushed; the flush finds
  // no engine, and the thread ends with its channel still open.
  while (!ended) {
    // An hour is far beyond the 1 s limit of a batch, so a batch opened by an earlier message is
    // due as soon as the thread looks at the clock again.
    clock.set(clock.now().time_since_epoch() + 1h);
    (void)tx.send(WatchMessage{{"C:\\Apps\\a.exe"}});
    std::this_thread::sleep_for(1ms);
  }
  debounce.join();
  // The send fails because the receiver went with the thread, although the sender here was never
  // closed.
  EXPECT_FALSE(tx.send(WatchMessage{{"C:\\Apps\\a.exe"}}));
}

// ---- Roots.

class RootsTest : public WatcherTest {
 protected:
  // The fake clock goes to start, so advance moves the retry rule. The engine's receiver is kept
  // as a member so that the debounce thread has somewhere to send while a test runs.
  void SetUp() override {
    WatcherTest::SetUp();
    auto [tx, rx] = EngineChannel::make();
    engine_rx_.emplace(std::move(rx));
    auto started = start(tx, {create_directory_watcher, clock_.fn()});
    ASSERT_TRUE(started) << started.error();
    watcher_.emplace(std::move(*started));
  }
  void TearDown() override {
    // The watcher must end before the base class deletes the folders and unsets KESP_DRIVES;
    // otherwise its thread would still be reporting the clean-up.
    watcher_.reset();
    WatcherTest::TearDown();
  }
  void advance(std::chrono::nanoseconds d) { clock_.set(clock_.now().time_since_epoch() + d); }

  FakeClock clock_;
  std::optional<EngineReceiver> engine_rx_;
  std::optional<FileWatcher> watcher_;
};

TEST_F(RootsTest, AMissingRootIsRetriedEvery30SecondsUntilItCanBeWatched) {
  testing::LogCapture log(kLogTarget);
  FileWatcher& w = *watcher_;
  const std::vector<std::string> roots = {"C:\\Apps", "C:\\Later"};
  // False although C:\Apps is watched now: the result speaks only of roots that had failed before,
  // and none had.
  EXPECT_FALSE(watch_roots(w, roots));
  const std::string missing = "cannot watch C:\\Later: No such file or directory (os error 2)";
  EXPECT_EQ(log.infos(), std::vector<std::string>{"watching C:\\Apps"});
  EXPECT_EQ(log.warnings(), std::vector<std::string>{missing});
  EXPECT_EQ(w.watched, std::vector<std::string>{"C:\\Apps"});
  EXPECT_EQ(w.failed, std::vector<std::string>{"C:\\Later"});
  EXPECT_FALSE(w.healthy());

  log.clear();
  advance(29'999ms);
  EXPECT_FALSE(retry_roots(w));
  EXPECT_TRUE(log.warnings().empty());
  advance(1ms);
  EXPECT_FALSE(retry_roots(w));  // tried, still missing
  EXPECT_EQ(log.warnings(), std::vector<std::string>{missing});

  // Made before the clock moves, so the refusals that follow come from the 30 s rule and not from
  // a missing folder.
  make_dir("Later");
  log.clear();
  advance(29s);
  EXPECT_FALSE(retry_roots(w));  // 30 s count from the last attempt
  advance(-60s);
  EXPECT_FALSE(retry_roots(w));  // a clock gone back tries nothing
  // The last attempt was at 30 s. The clock then went to 59 s, back to -1 s and now to 60 s, which
  // is exactly 30 s after that attempt.
  advance(61s);
  EXPECT_TRUE(retry_roots(w));
  EXPECT_EQ(log.infos(), std::vector<std::string>{"watching C:\\Later"});
  EXPECT_TRUE(log.warnings().empty());
  EXPECT_EQ(w.watched, roots);
  EXPECT_TRUE(w.healthy());

  log.clear();
  // Handing over the same roots neither watches nor logs anything again, and with no failed root
  // even an hour later there is nothing to retry.
  EXPECT_FALSE(watch_roots(w, roots));
  advance(1h);
  EXPECT_FALSE(retry_roots(w));
  EXPECT_TRUE(log.infos().empty());
  EXPECT_TRUE(log.warnings().empty());

  // A failed root dropped from the roots is forgotten; no roots end every watch.
  EXPECT_FALSE(watch_roots(w, {"C:\\Apps", "C:\\Nowhere"}));
  // C:\Later left the list while being watched and must not turn up among the failed ones; only
  // the new missing root does.
  EXPECT_EQ(w.failed, std::vector<std::string>{"C:\\Nowhere"});
  EXPECT_FALSE(watch_roots(w, {}));
  EXPECT_TRUE(w.watched.empty());
  EXPECT_TRUE(w.failed.empty());
  EXPECT_TRUE(w.roots.empty());
}

TEST_F(WatcherTest, WithoutADirectoryWatcherEveryRootFailsAndTheDebounceThreadEnds) {
  testing::LogCapture log(kLogTarget);
  auto [tx, rx] = EngineChannel::make();
  FakeClock clock;
  // start still succeeds when the factory fails; the handle then has no directory watcher, and
  // each root handed over lands in failed.
  auto started = start(tx, {[](const DirHandler&) -> DirectoryWatcherResult {
                              return std::unexpected("no inotify");
                            },
                            clock.fn()});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(log.errors(), std::vector<std::string>{"cannot start file watcher: no inotify"});
  EXPECT_FALSE(watch_roots(*started, {"C:\\Apps"}));
  EXPECT_EQ(started->failed, std::vector<std::string>{"C:\\Apps"});
  EXPECT_FALSE(started->healthy());
  // Makes the retry due, so the false below comes from an attempt that fails and not from the time
  // limit.
  clock.set(clock.now().time_since_epoch() + 1h);
  EXPECT_FALSE(retry_roots(*started));
  // The debounce thread found its channel closed: once the test's sender goes, nobody holds one.
  tx = EngineSender();
  EXPECT_FALSE(rx.receive().has_value());
}

// ---- inotify itself, on a real clock: waiting for what arrives, never timing it.

class InotifyTest : public WatcherTest {
 protected:
  // Uses the default options, so real inotify and the steady clock are at work, and the root is
  // watched before a test touches any file.
  void SetUp() override {
    WatcherTest::SetUp();
    auto [tx, rx] = EngineChannel::make();
    engine_rx_.emplace(std::move(rx));
    auto started = start(std::move(tx));
    ASSERT_TRUE(started) << started.error();
    watcher_.emplace(std::move(*started));
    EXPECT_FALSE(watch_roots(*watcher_, {"C:\\Apps"}));
    ASSERT_EQ(watcher_->watched, std::vector<std::string>{"C:\\Apps"});
  }
  void TearDown() override {
    watcher_.reset();
    WatcherTest::TearDown();
  }
  // Messages until `done` says enough or nothing came for a while.
  template <class Done>
  std::vector<EngineMessage> receive_until(Done done) {
    std::vector<EngineMessage> got;
    // A silence of 10 s or a closed channel ends the loop, so a missing event shows up as a failed
    // expectation in the caller and not as a hang.
    while (!done(got)) {
      auto r = engine_rx_->receive_for(10s);
      auto* m = std::get_if<0>(&r);
      if (m == nullptr) break;
      got.push_back(std::move(*m));
    }
    return got;
  }
  // Collects the paths of whichever kind is asked for, Removed as well. A set, because one file
  // can be reported by the walk of its folder and again by its own event.
  static std::set<std::string> created(const std::vector<EngineMessage>& got, Kind kind) {
    std::set<std::string> out;
    for (const auto& m : got)
      if (const auto* c = std::get_if<FileChangesMessage>(&m))
        for (const auto& change : c->changes)
          if (change.kind == kind) out.insert(change.path);
    return out;
  }

  std::optional<EngineReceiver> engine_rx_;
  std::optional<FileWatcher> watcher_;
};

TEST_F(InotifyTest, FilesOfANewFolderArriveInWindowsFormAndGoAgain) {
  testing::LogCapture log(kLogTarget);
  const std::set<std::string> expected = {"C:\\Apps\\New\\a.exe", "C:\\Apps\\New\\b.EXE",
                                          "C:\\Apps\\New\\sub\\deep\\d.exe"};
  // The folders and files are made without waiting, so some may exist before their parent is
  // watched. Whether the walk or an event finds them is open, hence the comparison of sets and not
  // of messages.
  make_dir("Apps/New");
  make_dir("Apps/New/sub");
  make_dir("Apps/New/sub/deep");
  touch("Apps/New/a.exe");
  touch("Apps/New/b.EXE");
  touch("Apps/New/c.dll");
  touch("Apps/New/sub/deep/d.exe");
  touch("Apps/New/bad\xfe.exe");
  auto got = receive_until([&](const auto& g) { return created(g, Kind::Created) == expected; });
  EXPECT_EQ(created(got, Kind::Created), expected);

  // The folders made before their watch are watched as well.
  ASSERT_EQ(unlink((drives_ + "/C/Apps/New/sub/deep/d.exe").c_str()), 0);
  got = receive_until([&](const auto& g) { return !created(g, Kind::Removed).empty(); });
  EXPECT_EQ(created(got, Kind::Removed), std::set<std::string>{"C:\\Apps\\New\\sub\\deep\\d.exe"});
  // Both the watcher and the walk may meet the bad name, so the number of warnings is not fixed;
  // each one is compared with the expected text.
  for (const auto& line : log.warnings())
    EXPECT_EQ(line, "skipped a path that is not valid Unicode: C:\\Apps\\New\\bad\xEF\xBF\xBD.exe");
}

TEST_F(InotifyTest, ARemovedRootAsksForARescanAndWaitsForARetry) {
  testing::LogCapture log(kLogTarget);
  ASSERT_EQ(std::system(("rm -rf '" + drives_ + "/C/Apps'").c_str()), 0);
  // Changes may arrive before the rescan in batches of their own, so this waits for the last
  // message to be a rescan.
  auto got = receive_until(
      [](const auto& g) { return !g.empty() && std::holds_alternative<RescanMessage>(g.back()); });
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(std::holds_alternative<RescanMessage>(got.back()));
  const auto warnings = log.warnings();
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "file watcher error: watched folder C:\\Apps is gone"),
            warnings.end());
  // Returns false because no attempt is due, yet the call still moves the lost root from watched
  // to failed, which the next lines check.
  EXPECT_FALSE(retry_roots(*watcher_));  // tried at most every 30 s
  EXPECT_TRUE(watcher_->watched.empty());
  EXPECT_EQ(watcher_->failed, std::vector<std::string>{"C:\\Apps"});
  EXPECT_FALSE(watcher_->healthy());
}

}  // namespace
}  // namespace kesp::service::watcher

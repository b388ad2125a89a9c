// The ports' implementations: the manual clock's order, the dispatcher's way back to its thread
// and the runner's threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/runtime/dispatcher.hpp"
#include "ui/runtime/manual_clock.hpp"
#include "ui/runtime/qt_runtime.hpp"
#include "ui/runtime/services.hpp"
#include "ui/runtime/testing/pump.hpp"

namespace kesp::ui::runtime {
namespace {

using namespace std::chrono_literals;

using testing::pump_until;

TEST(ManualClock, RunsStepsAtTheirTimeInOrderAlsoThoseAskedForMeanwhile) {
  ManualClock clock;
  std::vector<std::string> ran;
  clock.after(300ms, [&] { ran.emplace_back("c"); });
  clock.after(100ms, [&] {
    ran.emplace_back("a@" + std::to_string(clock.elapsed().count()));
    // Asked for while the clock stands at 100 ms, so it falls due at 150 ms: one past the first
    // advance, which ends at 149, and exactly on the second.
    clock.after(50ms, [&] { ran.emplace_back("a2@" + std::to_string(clock.elapsed().count())); });
  });
  clock.after(100ms, [&] { ran.emplace_back("b"); });  // same time: in the order asked
  clock.advance(149ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"a@100", "b"}));
  clock.advance(1ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"a@100", "b", "a2@150"}));
  EXPECT_EQ(clock.pending(), 1u);
  clock.advance(1s);
  EXPECT_EQ(ran.back(), "c");
  // 149 + 1 + 1000: the clock ends at the target of the advance, not at the 300 ms where the last
  // step ran.
  EXPECT_EQ(clock.elapsed(), 1150ms);
  const auto t0 = clock.steady_now();
  const auto w0 = clock.now();
  clock.advance(4000ms);
  EXPECT_EQ(clock.steady_now() - t0, 4000ms);
  EXPECT_EQ(clock.now().unix_millis() - w0.unix_millis(), 4000);
}

TEST(Dispatcher, StepsFromOtherThreadsRunOnItsThreadInOrder) {
  Dispatcher dispatcher;
  const auto ui = std::this_thread::get_id();
  std::vector<int> ran;
  bool all_here = true;
  // The steps capture plain locals without a lock, which holds because they run only while this
  // thread pumps events.
  std::thread worker([&, post = dispatcher.poster()] {
    for (int i = 0; i < 100; ++i) {
      post([&, i] {
        all_here = all_here && std::this_thread::get_id() == ui;
        ran.push_back(i);
      });
    }
  });
  // Joining before the first pump leaves all 100 steps in the queue, behind a single wake event.
  worker.join();
  ASSERT_TRUE(pump_until([&] { return ran.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(all_here);
}

TEST(Dispatcher, StepsPostedAfterItIsGoneAreDropped) {
  int ran = 0;
  bridge::Poster poster;
  {
    Dispatcher dispatcher;
    poster = dispatcher.poster();
    // No events are processed before the scope ends, so the step is still queued when the
    // destructor drops it.
    poster([&] { ++ran; });  // waiting when it goes
  }
  // The poster shares ownership of the queue's state, so this call is valid after the dispatcher's
  // end; it finds a null target and returns.
  poster([&] { ++ran; });
  // Gives a step that had wrongly survived the chance to run; without it the count would be 0 in
  // either case.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(ran, 0);
}

TEST(WhileAlive, AStepOfATargetThatIsGoneDoesNothing) {
  int ran = 0;
  Life life = make_life();
  auto step = while_alive(life, [&] { ++ran; });
  step();
  life.reset();
  step();
  // The one run is the call made before the reset.
  EXPECT_EQ(ran, 1);
}

TEST(QtScheduler, AStepRunsAfterItsDelayOnTheEventLoop) {
  // Serves only as the QObject that owns the timers; nothing is posted to it.
  Dispatcher context;
  QtScheduler scheduler(&context);
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  bool ran = false;
  scheduler.after(30ms, [&] {
    waited = std::chrono::steady_clock::now() - start;
    ran = true;
  });
  ASSERT_TRUE(pump_until([&] { return ran; }));
  // The start is read before after() computes the due time, so the measured wait includes the full
  // 30 ms; the bound leaves some slack.
  EXPECT_GE(waited, 25ms);
}

// A long delay is where Qt picks a coarse timer, which may run up to 5 % early; the click-twice
// labels fall back on such a step and would be drawn unchanged.
TEST(QtScheduler, ALongDelayNeverRunsEarly) {
  Dispatcher context;
  QtScheduler scheduler(&context);
  constexpr int kSteps = 3;
  std::vector<std::chrono::steady_clock::duration> early;
  int ran = 0;
  for (int i = 0; i < kSteps; ++i) {
    // Delays of 2000, 2037 and 2074 ms.
    const auto delay = 2000ms + std::chrono::milliseconds(37 * i);
    const auto start = std::chrono::steady_clock::now();
    // `start` and `delay` are copied because they belong to a loop pass that is over when the step
    // runs.
    scheduler.after(delay, [&, start, delay] {
      const auto waited = std::chrono::steady_clock::now() - start;
      if (waited < delay) early.push_back(delay - waited);
      ++ran;
    });
  }
  ASSERT_TRUE(pump_until([&] { return ran == kSteps; }));
  // The streamed text is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(early.empty()) << early.size() << " of " << kSteps
                             << " steps ran early, the first by "
                             << std::chrono::duration<double, std::micro>(early.front()).count()
                             << " us";
}

TEST(ThreadRunner, JobsRunOffTheCallersThreadAndPostTheirResultsBack) {
  Dispatcher dispatcher;
  std::atomic<int> off_thread{0};
  std::vector<int> results;
  {
    ThreadRunner runner(2);
    const auto ui = std::this_thread::get_id();
    for (int i = 0; i < 10; ++i) {
      runner.run([&, i, ui, post = dispatcher.poster()] {
        // Atomic because two workers may count at once, and counted before the post, so ten
        // results imply ten finished counts.
        if (std::this_thread::get_id() != ui) ++off_thread;
        post([&, i] { results.push_back(i); });
      });
    }
    // Only the number of results is checked: jobs start in order, but two workers may post theirs
    // in another.
    ASSERT_TRUE(pump_until([&] { return results.size() == 10; }));
  }
  EXPECT_EQ(off_thread.load(), 10);
}

}  // namespace
}  // namespace kesp::ui::runtime

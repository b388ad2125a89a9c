/*
 * Checks the channel's order, timeout, closing and dropping on one thread, and its wake-up across
 * two, with small payloads in place of engine messages. The later tests call helpers of the engine
 * thread and the error text with fixed values. No engine is started, and the tests share no state.
 */
#include "service/engine_messages.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "service/engine_thread.hpp"

namespace kesp::service {
namespace {

using namespace std::chrono_literals;
using IntChannel = Channel<int>;

TEST(EngineChannel, KeepsOrderAcrossSendersAndReportsTimeoutAndClose) {
  auto [a, rx] = IntChannel::make();
  auto b = a;
  EXPECT_TRUE(a.send(1));
  EXPECT_TRUE(b.send(2));
  EXPECT_TRUE(a.send(3));
  for (int want : {1, 2, 3}) {
    auto got = rx.receive_for(0ms);
    ASSERT_EQ(got.index(), 0u);
    EXPECT_EQ(std::get<0>(got), want);
  }
  EXPECT_TRUE(std::holds_alternative<IntChannel::Timeout>(rx.receive_for(10ms)));

  // Queued items are still delivered after the last sender went; then the channel is closed.
  EXPECT_TRUE(b.send(4));
  // Assigning an empty sender destroys the old handle, which lowers the sender count; after both
  // lines it is 0.
  a = IntChannel::Sender();
  b = IntChannel::Sender();
  auto last = rx.receive_for(0ms);
  ASSERT_EQ(last.index(), 0u);
  EXPECT_EQ(std::get<0>(last), 4);
  // Returns without waiting out the 1s, since a sender count of 0 already satisfies the wait.
  EXPECT_TRUE(std::holds_alternative<IntChannel::Closed>(rx.receive_for(1s)));
}

TEST(EngineChannel, SendFailsOnceTheReceiverIsGoneAndQueuedItemsAreDropped) {
  auto [tx, rx] = Channel<std::shared_ptr<int>>::make();
  auto item = std::make_shared<int>(7);
  // Holds no ownership, so it expires only when the queue's reference, the last one, is destroyed.
  std::weak_ptr<int> watch = item;
  EXPECT_TRUE(tx.send(std::move(item)));
  { auto gone = std::move(rx); }
  EXPECT_TRUE(watch.expired());  // a queued request's reply goes with it
  EXPECT_FALSE(tx.send(std::make_shared<int>(8)));
}

TEST(EngineChannel, ReceiveWakesForASendFromAnotherThread) {
  auto [tx, rx] = IntChannel::make();
  std::thread t([s = tx] {
    std::this_thread::sleep_for(20ms);
    (void)s.send(5);
  });
  auto got = rx.receive_for(5s);
  t.join();
  ASSERT_EQ(got.index(), 0u);
  EXPECT_EQ(std::get<0>(got), 5);
}

TEST(TickWait, FollowsTheLastTick) {
  const auto t0 = std::chrono::steady_clock::time_point(10s);
  EXPECT_EQ(app::tick_wait(t0, t0), app::kTickInterval);
  // 50ms of the 200ms interval have passed, which leaves 150ms.
  EXPECT_EQ(app::tick_wait(t0, t0 + 50ms), 150ms);
  EXPECT_EQ(app::tick_wait(t0, t0 + 200ms), 0ns);
  EXPECT_EQ(app::tick_wait(t0, t0 + 5s), 0ns);
  // Plain subtraction would give 200ms + 1s = 1.2s here, so the wait is held to one interval.
  EXPECT_EQ(app::tick_wait(t0, t0 - 1s), app::kTickInterval);  // the clock went back
}

TEST(EngineThreadLog, ErrorCodeNames) {
  EXPECT_EQ(app::error_code_name(core::api::ErrorCode::Protocol), "Protocol");
  EXPECT_EQ(app::error_code_name(core::api::ErrorCode::BroadPatternUnconfirmed),
            "BroadPatternUnconfirmed");
  EXPECT_EQ(app::error_code_name(core::api::ErrorCode::Internal), "Internal");
}

TEST(RunErrorText, JoinsCauses) {
  EXPECT_EQ(RunError("cannot create pipe 'p'", {"pipe 'p' is already in use"}).text(),
            "cannot create pipe 'p': pipe 'p' is already in use");
  EXPECT_EQ(RunError("alone").text(), "alone");
}

}  // namespace
}  // namespace kesp::service

// The instance pipe as a named pipe under wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "core/uuid/uuid.hpp"
#include "ui/instance/instance.hpp"
#include "ui/testing/scoped_env.hpp"

namespace kesp::ui::instance {
namespace {

using namespace std::chrono_literals;

// Polls because the server reads its clients on a thread of its own, so a request may reach the
// channel some time after the sender has returned. Running out of time yields nullopt, which the
// tests also use to show that nothing was sent.
std::optional<ShowRequest> take_within(ShowChannel& channel, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto r = channel.try_take()) return r;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// A service pipe name of its own, so tests and runs never meet.
std::string unique_pipe() { return "t" + core::uuid::Uuid::new_v4().to_string().substr(0, 8); }

TEST(InstanceWin, TheSecondStartHandsOver) {
  const testing::ScopedEnv user("USERNAME", "u");
  const std::string pipe = unique_pipe();
  Claim first = claim(pipe, StartRequest{});
  ASSERT_EQ(first.kind, Claim::Kind::First) << first.warning;
  ASSERT_TRUE(notify_running(pipe_name(pipe), Page::Network));
  EXPECT_EQ(take_within(*first.receiver, 2s), ShowRequest{Page::Network});
  ASSERT_TRUE(notify_running(pipe_name(pipe), std::nullopt));
  EXPECT_EQ(take_within(*first.receiver, 2s), ShowRequest{});

  // A claim that finds the name held passes its page to the holder, so the request shows up in the
  // first claim's receiver and not in its own.
  Claim second = claim(pipe, StartRequest{false, Page::Alerts});
  EXPECT_EQ(second.kind, Claim::Kind::Exit) << second.warning;
  EXPECT_EQ(take_within(*first.receiver, 2s), ShowRequest{Page::Alerts});
  Claim background = claim(pipe, StartRequest{true, Page::Rules});
  EXPECT_EQ(background.kind, Claim::Kind::Exit);
  // A background start must exit without sending. Absence can only be shown by letting the whole
  // 300 ms pass.
  EXPECT_EQ(take_within(*first.receiver, 300ms), std::nullopt);
  // Another service pipe: an instance of its own.
  Claim beside = claim(unique_pipe(), StartRequest{});
  EXPECT_EQ(beside.kind, Claim::Kind::First);
}

TEST(InstanceWin, TheNameIsFreeOnceTheServerEnds) {
  const testing::ScopedEnv user("USERNAME", "u");
  const std::string pipe = unique_pipe();
  {
    Claim first = claim(pipe, StartRequest{});
    ASSERT_EQ(first.kind, Claim::Kind::First);
    // The first claim still holds its server here. Leaving the scope destroys it, which joins the
    // pipe thread and closes the waiting instance before the next claim.
    auto again = create_first(pipe_name(pipe));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().taken) << again.error().text;
  }
  Claim next = claim(pipe, StartRequest{});
  EXPECT_EQ(next.kind, Claim::Kind::First) << next.warning;
  // Nobody listens on the old server's instances any more.
  next.server.reset();
  next.receiver.reset();
  EXPECT_FALSE(notify_running(pipe_name(pipe), std::nullopt));
}

// With no pipe to open, every attempt fails and is followed by a pause, so this test lasts through
// all the retries.
TEST(InstanceWin, NoInstanceMeansAFailedHandOver) {
  auto sent = notify_running(pipe_name(unique_pipe()), std::nullopt);
  EXPECT_FALSE(sent);
}

}  // namespace
}  // namespace kesp::ui::instance

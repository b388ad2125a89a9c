// The instance socket against real clients, in a private socket folder (KESP_PIPE_DIR).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/testing/temp_dir.hpp"
#include "ui/instance/instance.hpp"
#include "ui/testing/scoped_env.hpp"

namespace kesp::ui::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test gets a socket folder of its own, named through the environment, so claims meet neither
// a real instance nor another test's sockets. The constructor only names the "pipes" folder; a
// test that needs it before its first claim creates it itself.
class InstancePosix : public ::testing::Test {
 protected:
  InstancePosix()
      : dir_("kesp-ui-inst-"),
        pipes_(dir_.path() / "pipes"),
        env_dir_("KESP_PIPE_DIR", pipes_.string()),
        env_user_("USERNAME", "u") {}

  // Spells the expected file name out instead of asking pipe_name, so a change of the naming rule
  // shows up here. The part is not sanitised: pass only letters, digits and '-'. "kt" gives
  // "kesp-ui-kt-u".
  fs::path socket_path(std::string_view pipe) const {
    return pipes_ / ("kesp-ui-" + std::string(pipe) + "-u");
  }

  // A raw client of the instance socket; -1 when it cannot connect.
  int connect_raw(std::string_view pipe) const {
    const std::string path = socket_path(pipe).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed address supplies the terminating null. No length is checked, so the temporary
    // folder's path must stay short enough for sun_path.
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    // The caller owns the descriptor and closes it.
    return fd;
  }

  // A fatal assertion needs a void function and leaves only this one; the calling test runs on
  // after a failure.
  static void send_all(int fd, std::string_view bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // Waits until the server closes the connection; the time it took.
  static Clock::duration until_closed(int fd) {
    const auto start = Clock::now();
    char byte = 0;
    // Both an orderly close (0) and a reset (-1) end the loop. There is no time limit, so a server
    // that kept the connection open would hang the test.
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    return Clock::now() - start;
  }

  // Polls, because the channel offers no wait. A test that expects nothing therefore spends the
  // whole limit, while an expected request returns within about 10 ms of its arrival.
  static std::optional<ShowRequest> take_within(ShowChannel& channel, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (auto r = channel.try_take()) return r;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // The order of these members matters: pipes_ is built from dir_, and env_dir_ from pipes_.
  // Destruction runs the other way, so the variables go before the folder does.
  core::testing::TempDir dir_;
  fs::path pipes_;
  testing::ScopedEnv env_dir_;
  testing::ScopedEnv env_user_;
};

TEST_F(InstancePosix, SecondShowStartHandsItsPageOver) {
  Claim first = claim("kt", StartRequest{false, std::nullopt});
  ASSERT_EQ(first.kind, Claim::Kind::First) << first.warning;
  struct stat st {};
  ASSERT_EQ(::lstat(socket_path("kt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto start = Clock::now();
  // Both claims run in this one process. The second bind fails with EADDRINUSE, the probe's
  // connect finds the first listener alive, and only then is the page sent. The probe itself
  // connects and closes without a byte, which must not count as a request.
  Claim second = claim("kt", StartRequest{false, Page::Alerts});
  EXPECT_EQ(second.kind, Claim::Kind::Exit) << second.warning;
  // Even 20 failed opens would pause for only about 1 s (20 x 50 ms).
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(take_within(*first.receiver, 2s), ShowRequest{Page::Alerts});

  Claim third = claim("kt", StartRequest{false, std::nullopt});
  EXPECT_EQ(third.kind, Claim::Kind::Exit);
  // ShowRequest{} means that a request without a page came; std::nullopt would mean that none
  // came.
  EXPECT_EQ(take_within(*first.receiver, 2s), ShowRequest{});
}

TEST_F(InstancePosix, SecondBackgroundStartSendsNothing) {
  Claim first = claim("kt", StartRequest{true, std::nullopt});
  ASSERT_EQ(first.kind, Claim::Kind::First);
  // The page is set on purpose: a background start must not pass it on.
  Claim second = claim("kt", StartRequest{true, Page::Rules});
  EXPECT_EQ(second.kind, Claim::Kind::Exit);
  EXPECT_EQ(take_within(*first.receiver, 500ms), std::nullopt);
}

TEST_F(InstancePosix, AnotherServicePipeRunsBeside) {
  Claim kt = claim("kt", StartRequest{});
  ASSERT_EQ(kt.kind, Claim::Kind::First);
  Claim other = claim("other", StartRequest{});
  ASSERT_EQ(other.kind, Claim::Kind::First);
  // Takes the full pipe name; the "\\.\pipe\" prefix is cut off before the socket path is made.
  ASSERT_TRUE(notify_running(pipe_name("other"), Page::Network));
  EXPECT_EQ(take_within(*other.receiver, 2s), ShowRequest{Page::Network});
  // No wait is needed here, since the request has already turned up at the other instance.
  EXPECT_EQ(kt.receiver->try_take(), std::nullopt);
}

TEST_F(InstancePosix, AKilledFirstStartsSocketDoesNotStopTheNext) {
  {
    // What a killed instance leaves: a socket file nobody listens on.
    Claim killed = claim("kt", StartRequest{});
    ASSERT_EQ(killed.kind, Claim::Kind::First);
  }
  // The claim above ended in good order at the brace and removed its socket, so the leftover has
  // to be made by hand.
  fs::create_directories(pipes_);
  const std::string path = socket_path("kt").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // bind creates the file and close does not remove it, which leaves a socket that refuses
  // connections.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(path));

  // Here bind reports EADDRINUSE, the probe gets ECONNREFUSED and calls the file stale, the file
  // is unlinked, and the second bind succeeds.
  Claim next = claim("kt", StartRequest{false, Page::Rules});
  ASSERT_EQ(next.kind, Claim::Kind::First) << next.warning;
  Claim again = claim("kt", StartRequest{false, Page::Rules});
  EXPECT_EQ(again.kind, Claim::Kind::Exit);
  EXPECT_EQ(take_within(*next.receiver, 2s), ShowRequest{Page::Rules});

  // The server that ends takes its socket with it.
  next.server.reset();
  // The destructor unlinks the path only while device and inode still match the socket it bound.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(InstancePosix, AnythingButASocketInItsPlaceIsNoInstance) {
  fs::create_directories(pipes_);
  ::chmod(pipes_.c_str(), 0700);
  // A connect to a plain file is refused just as one to a dead socket is, so only the later file
  // type check keeps this file from being unlinked. It therefore survives the first round and is
  // there for the second.
  std::ofstream(socket_path("kt")) << "not a socket";
  for (bool background : {false, true}) {
    Claim c = claim("kt", StartRequest{background, std::nullopt});
    EXPECT_EQ(c.kind, Claim::Kind::RunAlone);
    // The text is checked in two pieces because the path between them changes with the temporary
    // folder.
    EXPECT_NE(c.warning.find("kesp-ui: cannot create the instance pipe ("), std::string::npos)
        << c.warning;
    EXPECT_NE(c.warning.find("exists and is no socket); starting anyway\n"), std::string::npos)
        << c.warning;
  }
}

TEST_F(InstancePosix, AClientWithoutALineFeedIsDroppedAfter2s) {
  Claim first = claim("kt", StartRequest{});
  ASSERT_EQ(first.kind, Claim::Kind::First);
  const int slow = connect_raw("kt");
  ASSERT_GE(slow, 0);
  // Without the line feed this would be a valid request if the input ended here, but the
  // connection stays open.
  send_all(slow, "show rules");
  // A slow client holds up nobody else.
  const int quick = connect_raw("kt");
  ASSERT_GE(quick, 0);
  send_all(quick, "show alerts\n");
  EXPECT_LT(until_closed(quick), 1s);
  ::close(quick);
  EXPECT_EQ(take_within(*first.receiver, 1s), ShowRequest{Page::Alerts});

  const auto waited = until_closed(slow);
  ::close(slow);
  // The clock starts only after the quick client is done, so less than the full 2 s may be left;
  // hence the lower bound of 1.5 s.
  EXPECT_GE(waited, 1500ms);
  EXPECT_LT(waited, 3500ms);
  // Running out of time is not an end of input: the partial "show rules" is thrown away.
  EXPECT_EQ(take_within(*first.receiver, 300ms), std::nullopt);
}

TEST_F(InstancePosix, LinesOver4KiBAreDropped) {
  Claim first = claim("kt", StartRequest{});
  ASSERT_EQ(first.kind, Claim::Kind::First);
  const int fd = connect_raw("kt");
  ASSERT_GE(fd, 0);
  // 10 + 5000 = 5010 bytes, over the 4096 allowed. The close must come within 1 s, so it is the
  // length and not the 2 s limit that ends this client.
  send_all(fd, "show rules" + std::string(5000, ' '));
  EXPECT_LT(until_closed(fd), 1s);
  ::close(fd);
  // A client that ends its input without a line feed still counts.
  const int eof = connect_raw("kt");
  send_all(eof, "show lists");
  ::shutdown(eof, SHUT_WR);
  EXPECT_LT(until_closed(eof), 1s);
  ::close(eof);
  // The queue gives the oldest first, so a request from the overlong line would have come out
  // before this one.
  EXPECT_EQ(take_within(*first.receiver, 1s), ShowRequest{Page::Lists});
  EXPECT_EQ(first.receiver->try_take(), std::nullopt);
}

// Runs `body` in a child process as the user nobody; its exit status.
template <class Body>
int as_nobody(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, since a process that has given up root may no longer change it. _exit
    // keeps the child from running the test program's own clean-up.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 90 means the change of user failed, 99 that a signal ended the child.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(InstancePosix, TheServerTakesLinesOnlyFromItsOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  Claim first = claim("kt", StartRequest{});
  ASSERT_EQ(first.kind, Claim::Kind::First);
  // Open the way for the other user, as a careless folder would.
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(pipes_.c_str(), 0755);
  ::chmod(socket_path("kt").c_str(), 0666);
  const std::string path = socket_path("kt").string();
  // With the modes opened, only the check of the peer's user is left to stop the child. A result
  // of 0 shows that it did connect.
  const int rc = as_nobody([&] {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 1;
    // The server may have closed the connection already; then the send fails, as it should.
    const std::string line = "show rules\n";
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    char byte = 0;
    // Waiting for the close means the server has decided about this client before the parent looks
    // at the queue.
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    return 0;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(take_within(*first.receiver, 500ms), std::nullopt);
  // Turning a stranger away must not stop the server from accepting its own user afterwards.
  ASSERT_TRUE(notify_running(pipe_name("kt"), Page::Audit));
  EXPECT_EQ(take_within(*first.receiver, 2s), ShowRequest{Page::Audit});
}

TEST_F(InstancePosix, TheClientWritesOnlyToAServerOfItsOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  // A sticky folder anyone may add to: another user's socket takes the instance's name.
  fs::create_directories(pipes_);
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(pipes_.c_str(), 01777);
  const std::string path = socket_path("kt").string();
  // The child writes one byte here once it listens, so the hand-over below cannot start too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(91);
    ::chmod(path.c_str(), 0666);
    ::listen(fd, 8);
    (void)!::write(ready[1], "r", 1);
    // Whatever a client sends, it is counted here.
    for (;;) {
      const int c = ::accept(fd, nullptr, nullptr);
      char byte = 0;
      // Exit code 92 records that a client sent something. A client that closes without a byte
      // gives 0, and the loop goes on.
      if (c >= 0 && ::recv(c, &byte, 1, 0) > 0) ::_exit(92);
      if (c >= 0) ::close(c);
    }
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // Every attempt connects, sees the foreign user and closes, so this takes about 1 s and returns
  // the last error.
  auto sent = notify_running(pipe_name("kt"), Page::Rules);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("is served by uid 65534"), std::string::npos) << sent.error();
  // The child must still have been in its loop when SIGKILL came. Had it left with 92 before, the
  // signal would change nothing and the status would show a normal exit.
  EXPECT_FALSE(WIFEXITED(status)) << "the foreign server got a byte";
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace kesp::ui::instance

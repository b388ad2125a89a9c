// The client against a tiny server on a real Unix socket that answers canned lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "ipc/client/client.hpp"
#include "ipc/client/testing/hello_reply.hpp"
#include "ipc/client/testing/pipe_dir_posix.hpp"
#include "ipc/pipe_trust.hpp"

namespace kesp::ipc {
namespace {

namespace api = core::api;
namespace fs = std::filesystem;

using testing::kHelloOk;
using testing::PipeDir;

// Reads one request line from the connection; empty at end of stream.
std::string read_request(int fd) {
  // Takes one byte per recv so that nothing after the LF is consumed and the next call starts at
  // the next request. If the peer hangs up inside a line, the bytes read so far come back.
  std::string line;
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// MSG_NOSIGNAL turns a write to a peer that has hung up into an error; a SIGPIPE would end the
// whole test process. The error just stops the sending.
void send_text(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// A listening socket; `serve` runs on its own thread for each accepted connection, one at a time.
class FakeServer {
 public:
  using Handler = std::function<void(int fd)>;
  // Binds and listens before returning, so a client may connect as soon as the object exists, even
  // before the thread reaches accept. The zeroed address supplies the NUL after the path, which
  // must be shorter than sun_path. With a null handler no thread starts and connections stay in
  // the queue.
  FakeServer(const std::string& path, int backlog, Handler handler, int connections = 1)
      : handler_(std::move(handler)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    if (handler_) {
      thread_ = std::thread([this, connections] {
        // The thread ends after this many connections and the destructor waits for it, so a test
        // that passes a handler has to connect that often.
        for (int i = 0; i < connections; ++i) {
          const int c = ::accept(fd_, nullptr, nullptr);
          if (c < 0) return;
          handler_(c);
          ::close(c);
        }
      });
    }
  }
  ~FakeServer() {
    // Joined before the descriptor is closed, because accept uses it. The tests declare their
    // client after the server, so the client goes first and a handler still waiting in recv sees
    // the end of the stream.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  Handler handler_;
  std::thread thread_;
};

TEST(ClientSocket, HelloAndOneExchange) {
  PipeDir dir;
  std::string seen;
  FakeServer server(dir.path("p"), 4, [&](int fd) {
    read_request(fd);
    send_text(fd, kHelloOk);
    // Stored before the reply is sent, so the text is complete once the client's call has
    // returned. The hello took id 1, which makes this request number 2.
    seen = read_request(fd);
    send_text(fd, R"({"jsonrpc":"2.0","id":2,"result":{"ok":true}})"
                  "\n");
  });
  auto c = Client::connect("p");
  ASSERT_TRUE(c) << c.error().message;
  ASSERT_TRUE(c->hello(core::model::ClientKind::Cli, "kesp"));
  auto r = c->call("status", core::json::Value::object());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(core::json::dump(*r), R"({"ok":true})");
  EXPECT_EQ(seen, R"({"jsonrpc":"2.0","id":2,"method":"status","params":{}})");
}

TEST(ClientSocket, MissingPipeFailsAtOnceWithTheSystemText) {
  PipeDir dir;
  auto c = Client::connect("nothing-here");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().pipe, "nothing-here");
  // The system's text is passed on as it came; a pipe taken for busy would end in the busy text
  // instead.
  EXPECT_EQ(c.error().message, "No such file or directory (os error 2)");
}

TEST(ClientSocket, InvalidPipeNameIsRefusedBeforeAnyPath) {
  PipeDir dir;
  auto c = Client::connect("../etc");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "invalid pipe name '../etc'");
}

TEST(ClientSocket, FullAcceptQueueCountsAsBusyAndIsRetried) {
  PipeDir dir;
  // Nobody accepts and the queue holds one connection: the second connect is "busy".
  FakeServer server(dir.path("busy"), 0, nullptr);
  // Succeeds without an accept: connect on a Unix stream socket is complete once the connection is
  // in the listener's queue.
  auto first = Client::connect("busy");
  ASSERT_TRUE(first) << first.error().message;
  int attempts = 0;
  int waits = 0;
  // Adds only a count around the real opener, so the busy answers come from the socket itself. The
  // sleeper below returns at once; 100 real waits of 50 ms would take 5 s.
  auto counting_open = [&](std::string_view name) {
    ++attempts;
    return open_pipe_once(name);
  };
  auto r = Client::connect_with("busy", counting_open, [&](std::chrono::milliseconds) { ++waits; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "all pipe instances are busy");
  EXPECT_EQ(attempts, 100);
  EXPECT_EQ(waits, 100);
}

// A listener on `path` in a process of its own that runs as another user (needs root).
class ForeignListener {
 public:
  // The child reports over a pipe, one byte once it listens. The constructor blocks until that
  // byte or the end of the pipe, so ready() is settled when it returns; it is false when pipe or
  // fork fails.
  ForeignListener(const std::string& path, uid_t uid) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // The group goes first: once the user id has changed, the process may no longer change its
      // group. _exit skips the exit handlers copied from the test process.
      if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.data(), path.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0)
        ::_exit(1);
      const char ok = 'y';
      (void)::write(ready[1], &ok, 1);
      for (;;) ::pause();  // never accepts; the queue takes the connections
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its own write end by now, so a child that exits early makes read
    // return 0 and ready_ stays false. With that end open the read would block for ever.
    ready_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process this one may
    // signal. waitpid collects the killed child so that no zombie stays.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Before anything is sent, the socket's folder chain and then the server's user must be ours or
// root's; what another user put in our place is refused naming what was found.
TEST(ClientSocket, RefusesASocketAnotherUserCouldHavePutThere) {
  {
    PipeDir dir;
    const std::string folder = fs::path(dir.path("p")).parent_path();
    // Serves one connection: the first that reached it.
    std::string first_request;
    {
      FakeServer server(dir.path("p"), 4, [&](int fd) {
        first_request = read_request(fd);
        send_text(fd, kHelloOk);
      });
      ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
      auto c = Client::connect("p");
      ASSERT_FALSE(c);
      EXPECT_EQ(c.error().message,
                "unsafe pipe folder '" + folder + "': writable by other users and not sticky");
      // The refused client never connected: the next one is the first the server sees.
      ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
      auto again = Client::connect("p");
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_TRUE(again->hello(core::model::ClientKind::Cli, "kesp"));
    }
    // Read only after the server's destructor has joined the thread that writes it. Had the
    // refused client connected and hung up, it would have used the one connection served and this
    // text would be empty.
    EXPECT_NE(first_request.find("\"method\":\"hello\""), std::string::npos) << first_request;
  }
  // Comes after the first half so that half runs without root too.
  if (::geteuid() != 0) GTEST_SKIP() << "a server of another user needs root to set up";
  PipeDir dir;
  const std::string folder = fs::path(dir.path("p")).parent_path();
  // The write bit for others lets uid 65534 bind its socket here; without it the child would exit
  // and ready() be false.
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);  // sticky: the folder itself passes
  ForeignListener foreign(dir.path("p"), 65534);
  ASSERT_TRUE(foreign.ready());
  auto c = Client::connect("p");
  ASSERT_FALSE(c);
  // Built with describe_uid because the name of uid 65534 depends on the system. The text ends in
  // "not as root" since this half runs as root.
  EXPECT_EQ(c.error().message, "the server of '" + dir.path("p") + "' runs as " +
                                   describe_uid(65534, system_user_name) + ", not as root");
}

TEST(ClientSocket, HelloRefusedIsTheServicesError) {
  PipeDir dir;
  FakeServer server(dir.path("p"), 4, [](int fd) {
    read_request(fd);
    send_text(
        fd,
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"client_kind 'service' is reserved",)"
        R"("data":{"code":"E_PROTOCOL","details":null}}})"
        "\n");
  });
  auto c = Client::connect("p");
  ASSERT_TRUE(c);
  auto h = c->hello(core::model::ClientKind::Service, "x");
  ASSERT_FALSE(h);
  // The number -32000 alone would give Internal; Protocol comes from data.code.
  EXPECT_EQ(h.error().code, api::ErrorCode::Protocol);
  EXPECT_EQ(h.error().message, "client_kind 'service' is reserved");
  EXPECT_FALSE(is_transport_error(h.error()));
}

TEST(ClientSocket, IdMismatchEndsTheConnection) {
  PipeDir dir;
  FakeServer server(dir.path("p"), 4, [](int fd) {
    read_request(fd);
    // The service's answer to a line it could not parse carries id null.
    send_text(fd, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"
                  "\n");
    // Keeps the connection open until the client hangs up, so the failure comes from the id and
    // not from a closed stream.
    read_request(fd);
  });
  auto c = Client::connect("p");
  ASSERT_TRUE(c);
  auto h = c->hello(core::model::ClientKind::Cli, "kesp");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().code, api::ErrorCode::Protocol);
  // The id is compared before the error object is used; otherwise the text would be "parse error".
  EXPECT_EQ(h.error().message, "response id does not match request");
  EXPECT_FALSE(c->usable());
}

TEST(ClientSocket, ServerClosingMidReply) {
  PipeDir dir;
  FakeServer server(dir.path("p"), 4, [](int fd) {
    read_request(fd);
    // No LF follows and the handler's return closes the socket, so the stream ends inside a begun
    // line. That gives another text than an end before the first byte.
    send_text(fd, R"({"jsonrpc":"2.0","id":1,"res)");
  });
  auto c = Client::connect("p");
  ASSERT_TRUE(c);
  auto h = c->hello(core::model::ClientKind::Cli, "kesp");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message,
            "connection to kesp service failed: connection closed in the middle of a message");
  EXPECT_TRUE(is_transport_error(h.error()));
}

TEST(ClientSocket, ServerClosingBeforeAnyReply) {
  PipeDir dir;
  FakeServer server(dir.path("p"), 4, [](int fd) { read_request(fd); });
  auto c = Client::connect("p");
  ASSERT_TRUE(c);
  auto h = c->hello(core::model::ClientKind::Cli, "kesp");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message, "kesp service closed the connection");
  EXPECT_TRUE(is_transport_error(h.error()));
}

TEST(ClientSocket, ReplyOverTheLimit) {
  PipeDir dir;
  FakeServer server(dir.path("p"), 4, [](int fd) {
    read_request(fd);
    // One byte over 64 MiB and no LF. When the client closes its end the send fails and the
    // handler returns, so the join does not hang.
    std::string big(kMaxReplyLine + 1, ' ');
    send_text(fd, big);  // the client stops reading once over the limit
  });
  auto c = Client::connect("p");
  ASSERT_TRUE(c);
  auto h = c->hello(core::model::ClientKind::Cli, "kesp");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message, "connection to kesp service failed: message exceeds 64 MiB");
}

TEST(ClientSocket, ExchangeLimitTextNamesTheLimit) {
  EXPECT_EQ(did_not_answer_text(std::chrono::seconds(30)),
            "kesp service did not answer within 30 s");
  EXPECT_EQ(did_not_answer_text(std::chrono::seconds(1)), "kesp service did not answer within 1 s");
  EXPECT_EQ(did_not_answer_text(std::chrono::milliseconds(1500)),
            "kesp service did not answer within 1500 ms");
}

TEST(ClientSocket, ExchangeLimitEndsAnExchangeThatIsNeverAnswered) {
  PipeDir dir;
  FakeServer server(dir.path("p"), 4, [](int fd) {
    read_request(fd);
    // Without this second read the handler would return and close the socket, and the client would
    // report a closed connection instead of the limit.
    read_request(fd);  // returns once the client has hung up
  });
  auto c = Client::connect("p");
  ASSERT_TRUE(c);
  c->set_exchange_limit(std::chrono::milliseconds(200));
  const auto t0 = std::chrono::steady_clock::now();
  auto h = c->hello(core::model::ClientKind::Cli, "kesp");
  ASSERT_FALSE(h);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(h.error().message, "kesp service did not answer within 200 ms");
  EXPECT_TRUE(is_transport_error(h.error()));
  EXPECT_FALSE(c->usable());
}

TEST(ClientSocket, ExchangeLimitBoundsAWriteTheServiceNeverTakes) {
  PipeDir dir;
  std::atomic<bool> done{false};
  FakeServer server(dir.path("p"), 4, [&](int) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  auto c = Client::connect("p");
  ASSERT_TRUE(c);
  c->set_exchange_limit(std::chrono::milliseconds(300));
  // Far more than the socket buffers take while nobody reads.
  const std::string params = "\"" + std::string(std::size_t{16} << 20, 'x') + "\"";
  auto r = c->call_text("lists.add", params);
  // Set before the checks: an ASSERT that fails leaves the test at once, and the destructor would
  // then join a thread that still loops.
  done = true;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "kesp service did not answer within 300 ms");
  EXPECT_TRUE(is_transport_error(r.error()));
}

TEST(ClientSocket, ExchangesWithinTheLimitGoOnAsBefore) {
  PipeDir dir;
  FakeServer server(dir.path("p"), 4, [&](int fd) {
    read_request(fd);
    send_text(fd, kHelloOk);
    read_request(fd);
    // A reply in pieces, the last one late but within the limit.
    send_text(fd, R"({"jsonrpc":"2.0","id":2,)");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send_text(fd, R"("result":{"ok":true}})"
                  "\n");
  });
  auto c = Client::connect("p");
  ASSERT_TRUE(c);
  // Far above the 50 ms pause in the reply, so a slow machine does not fail the test.
  c->set_exchange_limit(std::chrono::seconds(10));
  ASSERT_TRUE(c->hello(core::model::ClientKind::Cli, "kesp"));
  auto r = c->call("status", core::json::Value::object());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(core::json::dump(*r), R"({"ok":true})");
}

}  // namespace
}  // namespace kesp::ipc

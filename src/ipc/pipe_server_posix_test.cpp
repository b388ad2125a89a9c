/*
 * Runs a real PipeServer on a Unix socket and compares the reply lines a raw client reads with
 * exact expected text. Each test gets its own temporary folder, handed to the server through an
 * environment variable, and a sink whose sequence numbers show the order of requests and which
 * connection they belong to. Options and sink flags must be set before serve(), as bind() takes a
 * copy of the options and clients may connect from then on. Sink methods and callbacks run on
 * server threads, so what they share with the test is atomic or behind a mutex.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/pipe_server.hpp"

namespace kesp::ipc {
namespace {

namespace json = core::json;
using namespace std::chrono_literals;

// Answers {"method": M, "seq": N} with N counting the connection's requests; "drop" gets no
// reply at all, "slow" is answered 50 ms later from another thread, "big" carries 4 MiB more.
// Every connection counts as introduced unless the sink waits for "hello"; "held-hello" is a
// hello whose reply waits in `held` until the test sends it.
class EchoSink final : public RequestSink {
 public:
  class Handler final : public ConnectionHandler {
   public:
    // The flag is shared rather than a plain member because a held hello may set it after this
    // handler is gone.
    explicit Handler(EchoSink& sink)
        : sink_(sink), introduced_(std::make_shared<std::atomic<bool>>(!sink.want_hello)) {}
    bool introduced() const override { return *introduced_; }
    void submit(RpcRequest request, Reply reply) override {
      // As the dispatcher does, the session names the client once hello is answered.
      if (request.method == "hello") *introduced_ = true;
      json::Value result = json::Value::object();
      result["method"] = request.method;
      // Counts dropped and held requests too, so a gap in the replies' numbers would show one that
      // was never answered.
      result["seq"] = ++seq_;
      if (request.method == "big") result["pad"] = std::string(4 << 20, 'x');
      auto response = RpcResponse::success(request.id, result);
      // Returning lets go of the reply unsent, which DroppedReplyEndsTheConnectionSilently expects
      // to end the connection.
      if (request.method == "drop") return;
      if (request.method == "held-hello") {
        std::lock_guard lock(sink_.mutex);
        // The flag flips only when the test runs this closure, so until then the connection counts
        // as not introduced although its hello has arrived.
        sink_.held.emplace_back([reply, response, flag = introduced_] {
          *flag = true;
          reply.send(response);
        });
        return;
      }
      if (request.method == "slow") {
        // The thread is detached and may outlive the handler, so it captures copies and never
        // touches the handler itself.
        std::thread([reply, response] {
          std::this_thread::sleep_for(50ms);
          reply.send(response);
        }).detach();
        return;
      }
      sink_.submitted++;
      reply.send(response);
    }

   private:
    EchoSink& sink_;
    std::shared_ptr<std::atomic<bool>> introduced_;
    int seq_ = 0;
  };

  std::unique_ptr<ConnectionHandler> connect(const CallerInfo& caller) override {
    // Connections may open on one server thread while the test reads callers, so both sides take
    // this mutex.
    std::lock_guard lock(mutex);
    callers.push_back(caller);
    return std::make_unique<Handler>(*this);
  }

  std::mutex mutex;
  std::vector<CallerInfo> callers;
  std::atomic<int> submitted{0};
  bool want_hello = false;
  std::vector<std::function<void()>> held;
};

class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short, so the path always ends in a
    // zero byte; a longer path would be cut.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // A failed connect is only recorded, because StopAcceptingKeepsRunningConnections allows
    // either outcome.
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(); }
  // Leaves -1 behind so that the source's destructor does not close the descriptor; the vector of
  // held clients relies on this when it grows.
  Client(Client&& o) noexcept : fd_(std::exchange(o.fd_, -1)), ok_(o.ok_) {}

  bool ok() const { return ok_; }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // Loops because the socket may take only part of the data. MSG_NOSIGNAL turns a write to a
  // closed connection into a plain false instead of a SIGPIPE that would end the test run.
  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // One reply line without its line feed; nullopt at end of stream or after the time-out.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 3000ms) {
    // The deadline is fixed once, so a reply that trickles in cannot stretch the wait.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The buffer is searched before the socket is read: one recv may bring several replies, and
      // the rest wait here for the next call.
      if (auto lf = buf_.find('\n'); lf != std::string::npos) {
        std::string l = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      // poll() waits forever on a negative time-out, so a passed deadline must return here.
      if (left <= 0ms) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char tmp[4096];
      const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<std::size_t>(n));
    }
  }
  // True once the server has closed the connection.
  bool closed_by_server(std::chrono::milliseconds timeout = 3000ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char c;
    // A clean close makes recv() return 0; a reset makes it fail, and the poll flags catch that
    // case. An unread reply byte on an open connection gives false and is consumed, so read
    // expected replies first.
    return ::recv(fd_, &c, 1, 0) == 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string buf_;
};

// Ends in the line feed that closes a message, so requests can be joined into one write. The
// method is not escaped and must need no escaping.
std::string req(int id, std::string_view method) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" +
         std::string(method) + "\"}\n";
}

// Has no line feed, since Client::line() strips it. The comparison is by text, so the order of the
// keys matters: method before seq.
std::string echo(int id, std::string_view method, int seq) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"result\":{\"method\":\"" +
         std::string(method) + "\",\"seq\":" + std::to_string(seq) + "}}";
}

class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kesp-ipc-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // This subfolder is not created here: the server makes it, or a test first puts a folder or a
    // link of its own in its place.
    dir_ += "/pipes";
    ::setenv("KESP_PIPE_DIR", dir_.c_str(), 1);
    options_.on_accept_error = [this](const std::string& e) {
      std::lock_guard lock(log_mutex_);
      accept_errors_.push_back(e);
    };
    options_.on_connection_error = [this](const std::string& e) {
      std::lock_guard lock(log_mutex_);
      connection_errors_.push_back(e);
    };
  }
  void TearDown() override {
    // Must come first: it joins the server threads, whose callbacks use log_mutex_ and the error
    // lists. Those members are declared after server_ and would otherwise be destroyed before it.
    server_.reset();
    ::unsetenv("KESP_PIPE_DIR");
    std::error_code ec;
    // The parent is the folder mkdtemp() made, so the lock files and anything a test placed beside
    // the pipe folder go too.
    std::filesystem::remove_all(std::filesystem::path(dir_).parent_path(), ec);
  }

  // A failed ASSERT in here leaves only this helper; the calling test runs on.
  void serve(std::string_view name = "kesp-test") {
    auto s = PipeServer::bind(name, options_);
    ASSERT_TRUE(s) << s.error().message;
    server_ = std::move(*s);
    ASSERT_TRUE(server_->start(sink_));
  }

  std::vector<std::string> connection_errors() {
    std::lock_guard lock(log_mutex_);
    return connection_errors_;
  }
  std::vector<std::string> accept_errors() {
    std::lock_guard lock(log_mutex_);
    return accept_errors_;
  }

  std::string dir_;
  PipeServerOptions options_;
  EchoSink sink_;
  std::unique_ptr<PipeServer> server_;
  std::mutex log_mutex_;
  std::vector<std::string> accept_errors_;
  std::vector<std::string> connection_errors_;
};

TEST_F(PipeServerTest, GarbageGetsTheParseErrorAndTheConnectionGoesOn) {
  serve();
  Client c(server_->path());
  ASSERT_TRUE(c.ok());
  // One write carries four lines: garbage, an empty line, a valid request and one without an id.
  // Each must get its own answer, in this order.
  ASSERT_TRUE(c.send("not json\n\n" + req(1, "status") +
                     R"({"jsonrpc":"2.0","method":"x"})"
                     "\n"));
  auto garbage = c.line();
  ASSERT_TRUE(garbage);
  EXPECT_TRUE(garbage->starts_with(
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: )"))
      << *garbage;
  EXPECT_EQ(
      c.line(),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: EOF while parsing a value at line 1 column 0"}})");
  // Sequence number 1 shows that the two bad lines never reached the handler.
  EXPECT_EQ(c.line(), echo(1, "status", 1));
  auto no_id = c.line();
  ASSERT_TRUE(no_id);
  EXPECT_NE(no_id->find("missing field `id`"), std::string::npos);
  ASSERT_TRUE(c.send(req(2, "status")));
  // Number 2, not 3: the request without an id was not handed to the sink either.
  EXPECT_EQ(c.line(), echo(2, "status", 2));
}

TEST_F(PipeServerTest, RepliesComeInRequestOrderOnePerConnectionAtATime) {
  serve();
  Client c(server_->path());
  // One write, three requests; the slow one is answered late from another thread.
  ASSERT_TRUE(c.send(req(1, "slow") + req(2, "fast") + req(3, "slow")));
  // Were the requests handled side by side, "fast" would overtake the first "slow" by about 50 ms
  // and take its place here.
  EXPECT_EQ(c.line(), echo(1, "slow", 1));
  EXPECT_EQ(c.line(), echo(2, "fast", 2));
  EXPECT_EQ(c.line(), echo(3, "slow", 3));
}

// A reply larger than the socket takes at once is finished by the server whether the replying
// thread wrote it (nothing else waits) or handed it over (another request is in flight).
TEST_F(PipeServerTest, RepliesLargerThanTheSocketBufferArriveWholeAndInOrder) {
  serve();
  // In the second pass another client's slow request is in flight while the big reply is sent.
  for (bool other_waits : {false, true}) {
    Client other(server_->path());
    if (other_waits) {
      ASSERT_TRUE(other.send(req(1, "slow")));
    }
    Client c(server_->path());
    ASSERT_TRUE(c.send(req(1, "big") + req(2, "fast")));
    std::this_thread::sleep_for(100ms);  // let the socket fill up before anything is read
    auto big = c.line();
    ASSERT_TRUE(big) << other_waits;
    // The pad adds its 4 MiB of text plus 9 characters: 8 for the comma, the quoted key, the colon
    // and the opening quote, and 1 for the closing quote.
    EXPECT_EQ(big->size(), echo(1, "big", 1).size() + (4u << 20) + 9) << other_waits;
    EXPECT_TRUE(big->ends_with(std::string(100, 'x') + "\"}}")) << other_waits;
    EXPECT_EQ(c.line(), echo(2, "fast", 2)) << other_waits;
    if (other_waits) {
      EXPECT_EQ(other.line(), echo(1, "slow", 1));
    }
  }
  EXPECT_EQ(connection_errors(), std::vector<std::string>{});
}

TEST_F(PipeServerTest, OverlongLineEndsTheConnectionWithoutReply) {
  serve();
  Client c(server_->path());
  std::string big = "[\"" + std::string(kMaxMessageBytes, 'x') + "\"]\n";
  c.send(big);  // the server may hang up before it has taken everything
  EXPECT_TRUE(c.closed_by_server());
  // The client may see the close before the callback has logged it, so this waits up to a second
  // (100 times 10 ms).
  for (int i = 0; i < 100 && connection_errors().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(connection_errors(), std::vector<std::string>{"message exceeds 1 MiB"});

  // Exactly the limit is fine.
  Client d(server_->path());
  // The text before the padding is 14 characters and the text after it 2, hence the 16 taken off.
  // A request may also come as an array, here with id 1 and method "m".
  std::string exact = "[\"2.0\",1,\"m\",\"" + std::string(kMaxMessageBytes - 16, 'y') + "\"]";
  ASSERT_EQ(exact.size(), kMaxMessageBytes);
  ASSERT_TRUE(d.send(exact + "\n"));
  EXPECT_EQ(d.line(), echo(1, "m", 1));
}

TEST_F(PipeServerTest, ClientsThatLeaveAreNoFailureOfTheServer) {
  serve();
  {
    Client quiet(server_->path());  // connects and leaves at once
  }
  {
    Client half(server_->path());
    half.send(R"({"jsonrpc":"2.0","id":1,"met)");
  }
  {
    Client gone(server_->path());
    gone.send(req(1, "slow"));  // leaves before its reply
  }
  Client c(server_->path());
  ASSERT_TRUE(c.send(req(7, "status")));
  EXPECT_EQ(c.line(), echo(7, "status", 1));
  // Longer than the 50 ms of "slow", so an error from writing to the client that left has time to
  // be logged.
  std::this_thread::sleep_for(100ms);
  // The silent one leaves nothing; the half message is reported; the reply to the client that
  // left may find the socket gone (a write error), depending on timing.
  auto errors = connection_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "connection closed in the middle of a message");
  EXPECT_LE(errors.size(), 2U);
  EXPECT_TRUE(accept_errors().empty());
}

TEST_F(PipeServerTest, DroppedReplyEndsTheConnectionSilently) {
  serve();
  Client c(server_->path());
  ASSERT_TRUE(c.send(req(1, "drop")));
  EXPECT_TRUE(c.closed_by_server());
  // Gives an error that should not come the time to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(connection_errors().empty());
}

TEST_F(PipeServerTest, ManyClientsAtOnce) {
  serve();
  std::vector<std::thread> threads;
  threads.reserve(64);
  std::atomic<int> good{0};
  // Ids do not overlap between threads (thread 3 uses 301 to 320), so a reply sent to the wrong
  // client fails the comparison. The sequence number must equal i, as each connection counts for
  // itself.
  for (int t = 0; t < 64; ++t) {
    threads.emplace_back([&, t] {
      Client c(server_->path());
      bool all = c.ok();
      for (int i = 1; all && i <= 20; ++i) {
        all = c.send(req(t * 100 + i, "m")) && c.line() == echo(t * 100 + i, "m", i);
      }
      if (all) good++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 64);
}

TEST_F(PipeServerTest, CallerComesFromTheConnection) {
  serve();
  Client c(server_->path());
  ASSERT_TRUE(c.send(req(1, "status")));
  // Once a reply is here, connect() has surely run and the caller is on the list.
  ASSERT_TRUE(c.line());
  std::lock_guard lock(sink_.mutex);
  ASSERT_EQ(sink_.callers.size(), 1U);
  EXPECT_EQ(sink_.callers[0].pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(sink_.callers[0].uid, static_cast<std::uint32_t>(::geteuid()));
  EXPECT_EQ(sink_.callers[0].elevated, ::geteuid() == 0);
}

TEST_F(PipeServerTest, TrustMakesEveryClientAnAdministrator) {
  options_.trust_admin = true;
  serve();
  Client c(server_->path());
  ASSERT_TRUE(c.send(req(1, "status")));
  ASSERT_TRUE(c.line());
  std::lock_guard lock(sink_.mutex);
  // Run as root this would hold without the option too; only another user puts the option to the
  // test.
  EXPECT_TRUE(sink_.callers.at(0).elevated);
}

TEST_F(PipeServerTest, InstanceLimitDropsTheClientThatLeavesNoWaitingInstance) {
  // Four instances mean three connections and one that waits; a fourth client would use up the
  // waiting one.
  options_.max_instances = 4;
  serve();
  std::vector<Client> held;
  for (int i = 0; i < 3; ++i) {
    held.emplace_back(server_->path());
    ASSERT_TRUE(held.back().send(req(i, "m")));
    // Waiting for the reply makes sure the server has counted this client before the next one
    // connects.
    ASSERT_TRUE(held.back().line());
  }
  Client over(server_->path());
  EXPECT_EQ(over.line(), std::string(kBusyNotice));  // so our client tries again
  EXPECT_TRUE(over.closed_by_server());
  for (int i = 0; i < 100 && accept_errors().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(accept_errors(), std::vector<std::string>{"all pipe instances are busy"});

  held.pop_back();  // a place comes free; after the retry pause the next client is served
  // Lets the server notice the close. The next client may connect during the retry pause; it then
  // waits in the socket's backlog, and the 3 s time-out of line() covers that.
  std::this_thread::sleep_for(50ms);
  Client next(server_->path());
  ASSERT_TRUE(next.send(req(9, "m")));
  EXPECT_EQ(next.line(), echo(9, "m", 1));
  for (auto& h : held) {  // the others never noticed
    ASSERT_TRUE(h.send(req(5, "m")));
    // Number 2 shows that the same handler still serves this connection.
    EXPECT_EQ(h.line(), echo(5, "m", 2));
  }
}

TEST_F(PipeServerTest, ConnectionsThatDoNotIntroduceThemselvesInTimeAreClosed) {
  sink_.want_hello = true;
  options_.hello_timeout = 300ms;
  serve();
  Client silent(server_->path());
  Client chatty(server_->path());  // talks, but never says hello
  Client polite(server_->path());
  Client late(server_->path());  // says hello in time; the answer comes after the deadline
  ASSERT_TRUE(chatty.send(req(1, "status")));
  EXPECT_EQ(chatty.line(), echo(1, "status", 1));
  ASSERT_TRUE(polite.send(req(1, "hello")));
  EXPECT_EQ(polite.line(), echo(1, "hello", 1));
  ASSERT_TRUE(late.send(req(1, "held-hello")));

  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_TRUE(chatty.closed_by_server());
  // Two clients have already been closed for their silence, so after another 300 ms the deadline
  // of "late" has passed as well while its hello is still unanswered.
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(sink_.mutex);
    ASSERT_EQ(sink_.held.size(), 1U);
    // Sets the introduced flag before it sends the reply, so the connection counts as introduced
    // by the time the client reads the answer.
    sink_.held[0]();
  }
  auto answer = late.line();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"method":"held-hello")"))
      << *answer;
  for (Client* c : {&polite, &late}) {
    ASSERT_TRUE(c->send(req(2, "m")));
    EXPECT_TRUE(c->line());
  }
  // Exactly two entries, for "silent" and "chatty"; a request other than hello does not stop the
  // clock.
  EXPECT_EQ(connection_errors(),
            (std::vector<std::string>{"no hello within 300 ms", "no hello within 300 ms"}));
}

TEST_F(PipeServerTest, SecondServerOnTheSameNameFails) {
  serve("kesp-one");
  // The lock is held by flock(), which belongs to the open file and not to the process, so a
  // second server in this same process is refused too.
  auto second = PipeServer::bind("kesp-one", options_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "pipe 'kesp-one' is already in use");
  // The first one still serves.
  Client c(server_->path());
  ASSERT_TRUE(c.send(req(1, "m")));
  EXPECT_EQ(c.line(), echo(1, "m", 1));
  // Once it is gone the name is free again, its socket removed.
  server_.reset();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/kesp-one"));
  auto again = PipeServer::bind("kesp-one", options_);
  EXPECT_TRUE(again) << again.error().message;
}

TEST_F(PipeServerTest, StaleSocketOfADeadServerIsReplaced) {
  // The folder is made with mode 0700 up front, so that the server's check of its rights passes
  // whatever the umask is.
  std::filesystem::create_directories(dir_);
  ::chmod(dir_.c_str(), 0700);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  (dir_ + "/kesp-stale").copy(addr.sun_path, sizeof addr.sun_path - 1);
  // Binding creates the socket file and closing the descriptor does not remove it, which leaves
  // the same trace as a server that died.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  serve("kesp-stale");
  Client c(server_->path());
  ASSERT_TRUE(c.send(req(1, "m")));
  EXPECT_EQ(c.line(), echo(1, "m", 1));
}

TEST_F(PipeServerTest, FolderAndSocketRights) {
  serve();
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  ASSERT_EQ(::stat(server_->path().c_str(), &st), 0);
  // Without secure only the owner may connect; the mode is set by chmod after the bind, so the
  // umask plays no part.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  server_.reset();

  // Affects only the servers bound from here on, as the earlier one had its own copy.
  options_.secure = true;
  // A folder others may write to is refused; sticky or not, nobody else may add to our own.
  ::chmod(dir_.c_str(), 0777);
  auto refused = PipeServer::bind("kesp-test", options_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "unsafe pipe folder '" + dir_ + "': writable by other users and not sticky");
  ::chmod(dir_.c_str(), 01777);
  // The sticky bit gets the folder past the first check, and the different message shows that a
  // second, stricter one applies to the pipe folder itself.
  refused = PipeServer::bind("kesp-test", options_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unsafe pipe folder '" + dir_ + "': writable by others");
  ::chmod(dir_.c_str(), 0755);
  serve();
  ASSERT_EQ(::stat(server_->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666U);
}

// The way to the folder counts too: in a parent others may write to, the folder could be swapped
// for theirs. A sticky parent such as /tmp is fine.
TEST_F(PipeServerTest, ParentOthersMayWriteToIsRefusedUnlessSticky) {
  // This is the folder from mkdtemp(); the pipe folder below it does not exist yet, so the refusal
  // comes from the parent alone.
  const std::string parent = std::filesystem::path(dir_).parent_path();
  ASSERT_EQ(::chmod(parent.c_str(), 0777), 0);
  auto refused = PipeServer::bind("kesp-test", options_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "unsafe pipe folder '" + parent + "': writable by other users and not sticky");
  ASSERT_EQ(::chmod(parent.c_str(), 01777), 0);
  serve();
  Client c(server_->path());
  ASSERT_TRUE(c.send(req(1, "m")));
  EXPECT_EQ(c.line(), echo(1, "m", 1));
}

TEST_F(PipeServerTest, LinkInPlaceOfTheFolderIsRefused) {
  const std::string target = std::filesystem::path(dir_).parent_path() / "elsewhere";
  // The target is a proper folder in the same parent, so the link is the only reason left to
  // refuse it.
  std::filesystem::create_directories(target);
  std::filesystem::create_directory_symlink(target, dir_);
  auto s = PipeServer::bind("kesp-test", options_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "unsafe pipe folder '" + dir_ + "': not a folder");
}

TEST_F(PipeServerTest, StopAcceptingKeepsRunningConnections) {
  serve();
  Client c(server_->path());
  ASSERT_TRUE(c.send(req(1, "m")));
  ASSERT_TRUE(c.line());
  server_->stop_accepting();
  // stop_accepting() only posts the work to the accept strand and returns, so the acceptor may
  // still be open for a moment.
  std::this_thread::sleep_for(50ms);
  Client late(server_->path());
  // The socket file stays until the server is released, so the connect finds it; it is either
  // refused or, if it gets through, must be closed soon after.
  if (late.ok()) {
    EXPECT_TRUE(late.closed_by_server(500ms));
  }
  ASSERT_TRUE(c.send(req(2, "m")));
  EXPECT_EQ(c.line(), echo(2, "m", 2));
}

}  // namespace
}  // namespace kesp::ipc

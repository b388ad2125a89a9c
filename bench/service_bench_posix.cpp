// Round trips over the service's Unix socket against a bare echo server on the same kind of
// socket, for 1, 8 and 64 clients at once. The service is started by bench/service_bench.sh,
// which passes its socket in KESP_BENCH_SOCKET; without it only the echo rows run.
//
// Counters: items_per_second (requests/s over all clients), p50_us and p99_us (per client,
// averaged over the clients), max_p99_us (the slowest client's p99, so a starved client shows).
// BM_HelloVsEcho takes both round trips in turn on two connections of each client, so load and
// noise fall on both alike: echo_p50_us, hello_p50_us and their ratio.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace service_bench {

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  return -1;
}

bool write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One line, without its line feed; false at the end of the stream.
bool read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    const auto nl = buffer.find('\n');
    if (nl != std::string::npos) {
      line.assign(buffer, 0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Echoes every byte back, one thread per connection: the floor a socket round trip costs.
class EchoServer {
 public:
  EchoServer() {
    path_ = "/tmp/kesp-bench-echo-" + std::to_string(::getpid());
    ::unlink(path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 512) != 0) {
      std::abort();
    }
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        std::thread([fd] {
          char buf[65536];
          for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (!write_all(fd, std::string(buf, static_cast<std::size_t>(n)))) break;
          }
          ::close(fd);
        }).detach();
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int listen_fd_ = -1;
  std::thread acceptor_;
};

EchoServer& echo_server() {
  static EchoServer server;
  return server;
}

const std::string kHello =
    R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol_version":1,)"
    R"("client_kind":"cli","client_name":"bench"}})"
    "\n";
const std::string kRulesList = R"({"jsonrpc":"2.0","id":2,"method":"rules.list","params":{}})"
                               "\n";

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// The slowest client's p99 of the current run; every client waits for the others before the
// counters are read, so all of them see the final value.
struct RunShared {
  std::mutex mutex;
  double max_p99 = 0;
  int done = 0;
  int left = 0;
  std::condition_variable all_done;
};
RunShared g_run;

void round_trips(benchmark::State& state, const std::string& path, const std::string& request,
                 bool say_hello) {
  std::vector<double> micros;
  micros.reserve(1 << 16);
  const int fd = connect_to(path);
  std::string buffer, line;
  const char* failure = nullptr;
  if (fd < 0) {
    failure = "cannot connect";
  } else if (say_hello && (!write_all(fd, kHello) || !read_line(fd, buffer, line))) {
    failure = "hello failed";
  }
  for (auto _ : state) {
    if (failure != nullptr) break;
    const auto t0 = std::chrono::steady_clock::now();
    if (!write_all(fd, request) || !read_line(fd, buffer, line)) {
      failure = "connection lost";
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (fd >= 0) ::close(fd);
  if (failure != nullptr) state.SkipWithError(failure);
  state.SetItemsProcessed(static_cast<std::int64_t>(micros.size()));
  const double p99 = percentile(micros, 0.99);
  state.counters["p50_us"] =
      benchmark::Counter(percentile(micros, 0.50), benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(p99, benchmark::Counter::kAvgThreads);
  // Every client waits for the others, so all report the slowest client's p99.
  std::unique_lock lock(g_run.mutex);
  g_run.max_p99 = std::max(g_run.max_p99, p99);
  if (++g_run.done == state.threads()) g_run.all_done.notify_all();
  g_run.all_done.wait(lock, [&] { return g_run.done >= state.threads(); });
  state.counters["max_p99_us"] = benchmark::Counter(g_run.max_p99, benchmark::Counter::kAvgThreads);
  // The last client out resets for the next trial, which starts only after all have returned.
  if (++g_run.left == state.threads()) {
    g_run.max_p99 = 0;
    g_run.done = 0;
    g_run.left = 0;
  }
}

std::string service_socket() {
  const char* p = std::getenv("KESP_BENCH_SOCKET");
  return p == nullptr ? std::string() : std::string(p);
}

void BM_EchoHelloLine(benchmark::State& state) {
  round_trips(state, echo_server().path(), kHello, false);
}

void BM_ServiceHello(benchmark::State& state) {
  const std::string path = service_socket();
  if (path.empty()) {
    state.SkipWithError("KESP_BENCH_SOCKET is not set (run bench/service_bench.sh)");
    return;
  }
  round_trips(state, path, kHello, true);
}

void BM_ServiceRulesList(benchmark::State& state) {
  const std::string path = service_socket();
  if (path.empty()) {
    state.SkipWithError("KESP_BENCH_SOCKET is not set (run bench/service_bench.sh)");
    return;
  }
  round_trips(state, path, kRulesList, true);
}

void BM_HelloVsEcho(benchmark::State& state) {
  const std::string path = service_socket();
  if (path.empty()) {
    state.SkipWithError("KESP_BENCH_SOCKET is not set (run bench/service_bench.sh)");
    return;
  }
  const int echo = connect_to(echo_server().path());
  const int service = connect_to(path);
  std::string echo_buffer, service_buffer, line;
  std::vector<double> echo_us, hello_us;
  const auto trip = [&](int fd, std::string& buffer, std::vector<double>& out) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!write_all(fd, kHello) || !read_line(fd, buffer, line)) return false;
    out.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    return true;
  };
  bool ok = echo >= 0 && service >= 0;
  for (auto _ : state) {
    if (!ok) break;
    ok = trip(echo, echo_buffer, echo_us) && trip(service, service_buffer, hello_us);
  }
  if (echo >= 0) ::close(echo);
  if (service >= 0) ::close(service);
  if (!ok) state.SkipWithError("connection lost");
  state.SetItemsProcessed(static_cast<std::int64_t>(hello_us.size()));
  const double e = percentile(echo_us, 0.50);
  const double h = percentile(hello_us, 0.50);
  state.counters["echo_p50_us"] = benchmark::Counter(e, benchmark::Counter::kAvgThreads);
  state.counters["hello_p50_us"] = benchmark::Counter(h, benchmark::Counter::kAvgThreads);
  state.counters["hello_per_echo"] =
      benchmark::Counter(e > 0 ? h / e : 0.0, benchmark::Counter::kAvgThreads);
}

#define KESP_CLIENTS ->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(1.0)
BENCHMARK(BM_EchoHelloLine) KESP_CLIENTS;
BENCHMARK(BM_ServiceHello) KESP_CLIENTS;
BENCHMARK(BM_ServiceRulesList) KESP_CLIENTS;
BENCHMARK(BM_HelloVsEcho) KESP_CLIENTS;
#undef KESP_CLIENTS

}  // namespace service_bench

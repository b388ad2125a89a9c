// Acknowledged writes against a running service: many clients creating rules at once over a
// thousand stored rules, one client's create latency alone, and the latency of rules.list while
// writers run. The service is started by bench/write_bench.sh, which passes its socket in
// KESP_BENCH_SOCKET; without it every row is skipped.
//
// Counters: creates_per_s (acknowledged creates over the wall time of the run), p50_us and p99_us
// (of the measured calls), stored (rules in the service when the run started).

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kStoredRules = 1000;

class Connection {
 public:
  explicit Connection(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      close();
      return;
    }
    std::string reply;
    if (!call(R"({"jsonrpc":"2.0","id":0,"method":"hello","params":{"protocol_version":1,)"
              R"("client_kind":"cli","client_name":"bench"}})",
              reply))
      close();
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }

  // One request line and its reply line; false when the connection broke.
  bool call(const std::string& request, std::string& reply) {
    const std::string line = request + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        reply.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // A rules.create whose reply is a result.
  bool create(const std::string& name) {
    std::string reply;
    return call(
               R"({"jsonrpc":"2.0","id":1,"method":"rules.create","params":{"spec":{"name":")" +
                   name + R"(","program":"C:\\Bench\\)" + name +
                   R"(.exe","direction":"out","action":"block","protocol":"tcp","remote_ports":"443"}}})",
               reply) &&
           reply.find("\"result\"") != std::string::npos;
  }

  bool list(std::string& reply) {
    return call(R"({"jsonrpc":"2.0","id":2,"method":"rules.list","params":{"limit":1}})", reply);
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::string buffer_;
};

std::string service_socket() {
  const char* p = std::getenv("KESP_BENCH_SOCKET");
  return p == nullptr ? std::string() : std::string(p);
}

std::atomic<int> g_serial{0};
std::string next_name() { return "bench-" + std::to_string(g_serial.fetch_add(1)); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

double micros_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

// Brings the service to at least kStoredRules rules, eight clients at a time.
bool fill(const std::string& path) {
  static bool filled = false;
  if (filled) return true;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      Connection c(path);
      for (int i = 0; i < kStoredRules / 8 && c.ok(); ++i)
        if (!c.create(next_name())) failed = true;
      if (!c.ok()) failed = true;
    });
  for (auto& t : threads) t.join();
  filled = !failed;
  return filled;
}

// Runs `clients` threads of `creates` creates each, all released at once.
void creates_under_load(benchmark::State& state, int clients, int creates) {
  const std::string path = service_socket();
  if (path.empty() || !fill(path)) {
    state.SkipWithError("no service (run bench/write_bench.sh)");
    return;
  }
  for (auto _ : state) {
    std::vector<std::vector<double>> micros(static_cast<std::size_t>(clients));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
      threads.emplace_back([&, t] {
        Connection c(path);
        if (!c.ok()) failed = true;
        ++ready;
        while (!go) std::this_thread::yield();
        for (int i = 0; i < creates && c.ok(); ++i) {
          const auto t0 = clock_type::now();
          if (!c.create(next_name())) failed = true;
          micros[static_cast<std::size_t>(t)].push_back(micros_since(t0));
        }
      });
    while (ready < clients) std::this_thread::yield();
    const auto t0 = clock_type::now();
    go = true;
    for (auto& t : threads) t.join();
    const double wall = micros_since(t0) / 1e6;
    if (failed) state.SkipWithError("a create failed");
    std::vector<double> all;
    for (auto& m : micros) all.insert(all.end(), m.begin(), m.end());
    state.counters["creates_per_s"] = static_cast<double>(all.size()) / wall;
    state.counters["p50_us"] = percentile(all, 0.50);
    state.counters["p99_us"] = percentile(all, 0.99);
  }
}

void BM_CreatesUnderLoad(benchmark::State& state) {
  creates_under_load(state, static_cast<int>(state.range(0)), 25);
}

void BM_SingleClientCreate(benchmark::State& state) { creates_under_load(state, 1, 200); }

// rules.list from one client while 32 others create rules.
void BM_RulesListWhileWriting(benchmark::State& state) {
  const std::string path = service_socket();
  if (path.empty() || !fill(path)) {
    state.SkipWithError("no service (run bench/write_bench.sh)");
    return;
  }
  for (auto _ : state) {
    std::atomic<bool> stop{false}, failed{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 32; ++t)
      writers.emplace_back([&] {
        Connection c(path);
        while (!stop && c.ok())
          if (!c.create(next_name())) failed = true;
      });
    std::vector<double> micros;
    Connection reader(path);
    std::string reply;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writers under way
    for (int i = 0; i < 100 && reader.ok(); ++i) {
      const auto t0 = clock_type::now();
      if (!reader.list(reply)) failed = true;
      micros.push_back(micros_since(t0));
    }
    stop = true;
    for (auto& t : writers) t.join();
    if (failed || !reader.ok()) state.SkipWithError("a call failed");
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
  }
}

BENCHMARK(BM_SingleClientCreate)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreatesUnderLoad)
    ->Arg(32)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesListWhileWriting)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

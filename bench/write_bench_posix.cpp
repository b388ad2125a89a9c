// Acknowledged writes against a running service: many clients creating rules at once over a
// thousand stored rules (with and without a rules.list after each create), one client's create
// latency alone, the latency of rules.list while writers run, and a mixed load of 300 clients.
// The service is started by bench/write_bench.sh, which passes its socket in KESP_BENCH_SOCKET
// and its data directory in KESP_BENCH_DATA; without the socket every row is skipped.
//
// Counters: creates_per_s (acknowledged creates over the wall time of the run), p50_us and p99_us
// (of the measured calls), creates_per_save (state.json replacements seen over the run),
// disk_fsyncs_per_s (4 KiB write + fsync in a loop on the same disk, the floor a save stands on).
// The mixed load: list_p50_ms, list_p99_ms, requests_per_s and refused (connections that got no
// answer to their hello).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace write_bench {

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
              reply) ||
        reply.find("\"result\"") == std::string::npos)  // a refused one hears the busy notice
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

  // A rules.create whose reply is a result; the reply lands in `out` when given.
  bool create(const std::string& name, std::string* out = nullptr) {
    std::string local;
    std::string& reply = out != nullptr ? *out : local;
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

std::string data_dir() {
  const char* p = std::getenv("KESP_BENCH_DATA");
  return p == nullptr ? std::string() : std::string(p);
}

// Counts the replacements of state.json (its temporary file renamed over it) while it lives.
class SaveCounter {
 public:
  SaveCounter() {
    const std::string dir = data_dir();
    if (dir.empty()) return;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Both halves of each rename, so that no two events in a row are alike: inotify folds a
    // repeat of the event before it, unread, into that one.
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SaveCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  SaveCounter(const SaveCounter&) = delete;
  SaveCounter& operator=(const SaveCounter&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // The saves seen since the last call.
  long take() {
    long saves = 0;
    alignas(inotify_event) char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if ((ev->mask & IN_MOVED_TO) != 0 && ev->len > 0 &&
            std::strcmp(ev->name, "state.json") == 0)
          ++saves;
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return saves;
  }

 private:
  int fd_ = -1;
};

// What the disk itself manages: 4 KiB written and flushed in place, as often as it goes, for
// half a second, beside the state file.
double disk_fsyncs_per_s() {
  const std::string dir = data_dir();
  if (dir.empty()) return 0;
  const std::string path = dir + "/../fsync-probe";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  const std::string block(4096, 'x');
  int count = 0;
  const auto t0 = clock_type::now();
  while (clock_type::now() - t0 < std::chrono::milliseconds(500)) {
    if (::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) ||
        ::fsync(fd) != 0)
      break;
    ++count;
  }
  const double secs = micros_since(t0) / 1e6;
  ::close(fd);
  ::unlink(path.c_str());
  return static_cast<double>(count) / secs;
}

// Brings the service to at least kStoredRules rules, eight clients at a time. A service started
// on a seeded state (KESP_BENCH_SEEDED) has them already.
bool fill(const std::string& path) {
  static bool filled = std::getenv("KESP_BENCH_SEEDED") != nullptr;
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

// Runs `clients` threads of `creates` creates each, all released at once; with `list_after`
// each create is followed by a rules.list of one page on the same connection.
void creates_under_load(benchmark::State& state, int clients, int creates,
                        bool list_after = false) {
  const std::string path = service_socket();
  if (path.empty() || !fill(path)) {
    state.SkipWithError("no service (run bench/write_bench.sh)");
    return;
  }
  const double fsyncs = disk_fsyncs_per_s();
  for (auto _ : state) {
    SaveCounter saves;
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
          std::string reply;
          if (list_after && !c.list(reply)) failed = true;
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
    if (saves.ok()) {
      const long n = saves.take();
      state.counters["saves"] = static_cast<double>(n);
      state.counters["creates_per_save"] =
          n > 0 ? static_cast<double>(all.size()) / static_cast<double>(n) : 0.0;
    }
    state.counters["disk_fsyncs_per_s"] = fsyncs;
  }
}

// Args: clients, and 1 for a rules.list after every create.
void BM_CreatesUnderLoad(benchmark::State& state) {
  creates_under_load(state, static_cast<int>(state.range(0)), 25, state.range(1) != 0);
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

// 300 clients for five seconds, each as a command-line run or a desktop poll would be: a pause of
// up to 100 ms, a fresh connection and its hello, then in 35 % of the runs a rules.list of one
// page and in 35 % a rules.create; the connection closes after it. A connection that gets no
// answer to its hello was refused (every instance held).
void BM_MixedLoad(benchmark::State& state) {
  const std::string path = service_socket();
  if (path.empty() || !fill(path)) {
    state.SkipWithError("no service (run bench/write_bench.sh)");
    return;
  }
  constexpr int kClients = 300;
  constexpr auto kRun = std::chrono::seconds(5);
  for (auto _ : state) {
    std::vector<std::vector<double>> lists(kClients);
    std::atomic<long> requests{0}, refused{0}, failed{0};
    std::mutex first_mutex;
    std::string first_failure;  // the first failed call's reply, for the label
    const auto failure = [&](const std::string& reply) {
      ++failed;
      std::lock_guard lock(first_mutex);
      if (first_failure.empty()) first_failure = reply.empty() ? "connection lost" : reply;
    };
    std::vector<std::thread> threads;
    const auto t0 = clock_type::now();
    const auto deadline = t0 + kRun;
    for (int t = 0; t < kClients; ++t)
      threads.emplace_back([&, t] {
        std::mt19937 rng(static_cast<unsigned>(t) * 7919U + 1U);
        std::uniform_int_distribution<int> pause_ms(0, 100), pick(0, 99);
        while (clock_type::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
          Connection c(path);
          if (!c.ok()) {
            ++refused;
            continue;
          }
          ++requests;
          const int what = pick(rng);
          std::string reply;
          if (what < 30) continue;
          if (what < 65) {
            const auto l0 = clock_type::now();
            if (!c.call(R"({"jsonrpc":"2.0","id":2,"method":"rules.list","params":{"limit":50}})",
                        reply) ||
                reply.find("\"result\"") == std::string::npos) {
              failure(reply);
              continue;
            }
            lists[static_cast<std::size_t>(t)].push_back(micros_since(l0) / 1000.0);
          } else if (!c.create(next_name(), &reply)) {
            failure(reply);
            continue;
          }
          ++requests;
        }
      });
    for (auto& t : threads) t.join();
    const double wall = micros_since(t0) / 1e6;
    std::vector<double> all;
    for (auto& l : lists) all.insert(all.end(), l.begin(), l.end());
    state.counters["list_p50_ms"] = percentile(all, 0.50);
    state.counters["list_p99_ms"] = percentile(all, 0.99);
    state.counters["requests_per_s"] = static_cast<double>(requests.load()) / wall;
    state.counters["refused"] = static_cast<double>(refused.load());
    state.counters["failed"] = static_cast<double>(failed.load());
    if (!first_failure.empty()) state.SetLabel(first_failure.substr(0, 160));
  }
}

BENCHMARK(BM_SingleClientCreate)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreatesUnderLoad)
    ->Args({32, 0})
    ->Args({32, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesListWhileWriting)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace write_bench

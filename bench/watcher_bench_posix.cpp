// The file watcher under a burst: 10,000 program files written into 100 new folders under one
// watched root, as an installer would. Aims: the first FileChanges within 1.1 s of the first
// change, all files within 2 s, at most one batch a second (or one rescan when the kernel's
// queue overflows).
//
// Counters: first_ms (first batch after the first folder was made), all_ms (the last file
// reported), batches, min_gap_ms (shortest time between two batches), rescans, found (files
// reported), debounce_cpu_ms (user and system time of the thread kesp-debounce).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "service/watcher.hpp"

namespace watcher_bench {

namespace fs = std::filesystem;
namespace watcher = kesp::service::watcher;
using steady = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

double ms_between(steady::time_point a, steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU time of this process's thread with that name, from /proc; -1 when there is none.
double thread_cpu_ms(const std::string& name) {
  const long ticks = sysconf(_SC_CLK_TCK);
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    std::getline(comm, found);
    if (found != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the name in parentheses; utime and stime are the 14th and 15th.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(ticks);
  }
  return -1;
}

void BM_TenThousandFilesInAHundredNewFolders(benchmark::State& state) {
  for (auto _ : state) {
    std::string tmpl = (fs::temp_directory_path() / "kesp-watch-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    const fs::path drives = tmpl;
    fs::create_directories(drives / "C" / "Setup");
    setenv("KESP_DRIVES", drives.c_str(), 1);

    auto [tx, rx] = kesp::service::EngineChannel::make();
    auto started = watcher::start(std::move(tx));
    if (!started) std::abort();
    (void)watcher::watch_roots(*started, {"C:\\Setup"});
    if (started->watched.empty()) std::abort();

    const auto t0 = steady::now();
    std::thread installer([&drives] {
      const std::string root = (drives / "C" / "Setup").string();
      for (int d = 0; d < kFolders; ++d) {
        const std::string dir = root + "/pkg" + std::to_string(d);
        if (mkdir(dir.c_str(), 0755) != 0) std::abort();
        for (int f = 0; f < kFilesPerFolder; ++f) {
          const std::string file = dir + "/tool" + std::to_string(f) + ".exe";
          const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          if (fd < 0 || ::write(fd, "MZ", 2) != 2) std::abort();
          ::close(fd);
        }
      }
    });

    std::set<std::string> found;
    int batches = 0;
    int rescans = 0;
    double first_ms = -1;
    double all_ms = -1;
    double min_gap_ms = -1;
    steady::time_point last_batch{};
    const std::size_t total = static_cast<std::size_t>(kFolders) * kFilesPerFolder;
    while (found.size() < total && rescans == 0) {
      auto r = rx.receive_for(std::chrono::seconds(10));
      auto* m = std::get_if<0>(&r);
      if (m == nullptr) break;
      const auto now = steady::now();
      if (batches > 0) {
        const double gap = ms_between(last_batch, now);
        min_gap_ms = min_gap_ms < 0 ? gap : std::min(min_gap_ms, gap);
      }
      last_batch = now;
      if (batches++ == 0) first_ms = ms_between(t0, now);
      if (std::holds_alternative<kesp::service::RescanMessage>(*m)) {
        ++rescans;
      } else if (auto* c = std::get_if<kesp::service::FileChangesMessage>(m)) {
        for (const auto& change : c->changes) found.insert(change.path);
      }
      all_ms = ms_between(t0, now);
    }
    installer.join();
    state.counters["debounce_cpu_ms"] = thread_cpu_ms("kesp-debounce");
    started.value().directory.reset();
    while (rx.receive()) {  // until kesp-debounce has ended and dropped its sender
    }

    state.counters["first_ms"] = first_ms;
    state.counters["all_ms"] = all_ms;
    state.counters["batches"] = batches;
    state.counters["min_gap_ms"] = min_gap_ms;
    state.counters["rescans"] = rescans;
    state.counters["found"] = static_cast<double>(found.size());
    unsetenv("KESP_DRIVES");
    std::error_code ec;
    fs::remove_all(drives, ec);
  }
}
BENCHMARK(BM_TenThousandFilesInAHundredNewFolders)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace watcher_bench

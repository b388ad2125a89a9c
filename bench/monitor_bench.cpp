// The network monitor's heavy paths: one intake of 10,000 samples, the write of a day with 20,000
// connections, and connections.list over a stored week of full days, read fresh and from the
// cache.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/monitor/monitor.hpp"
#include "core/testing/temp_dir.hpp"

namespace monitor_bench {

namespace core = kesp::core;
namespace monitor = kesp::core::monitor;
using core::time::Timestamp;

// Times the monitor's intake, its flush to a store and the engine's answer over stored days, with
// made-up samples stamped around this fixed noon. batch makes the samples that the benchmarks feed
// to a monitor directly or, through Week, store as past days for an engine to list. Setup is done
// before the loop or with the timer paused. The start time in kWeekParams is tied to this date, so
// the two must change together.
const Timestamp kNow = Timestamp::from_civil(2025, 3, 8, 12);

// `n` samples of 50 programs to distinct endpoints (`offset` shifts the addresses).
std::vector<core::model::TrafficSample> batch(int n, int offset = 0) {
  std::vector<core::model::TrafficSample> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    core::model::TrafficSample s;
    s.pid = static_cast<std::uint32_t>(1000 + i % 50);
    s.program = "C:\\Program Files\\Vendor " + std::to_string(i % 50) + "\\app.exe";
    s.protocol = i % 3 == 0 ? core::model::Protocol::udp() : core::model::Protocol::tcp();
    const int a = i + offset;
    // Addresses stay distinct for 131,072 values in a row, more than any batch here holds, so each
    // sample makes a connection of its own. For a = 70,000 this gives 198.19.17.112.
    s.remote_address = "198." + std::to_string(18 + a / 65536 % 2) + "." +
                       std::to_string(a / 256 % 256) + "." + std::to_string(a % 256);
    s.local_port = 50000;
    s.remote_port = 443;
    s.sent = 1500;
    s.received = 64000;
    s.opened = 1;
    out.push_back(std::move(s));
  }
  return out;
}

void BM_Ingest10000Samples(benchmark::State& st) {
  const auto samples = batch(10'000);
  // These two addresses belong to samples 1 and 2 of the batch, so the intake also has names to
  // match.
  const std::vector<core::model::DnsAnswer> dns = {{"cdn.example", {"198.18.0.1", "198.18.0.2"}}};
  std::optional<monitor::Monitor> m;
  for (auto _ : st) {
    // A fresh monitor each time, made and thrown away outside the timing.
    st.PauseTiming();
    m.reset();
    m.emplace();
    st.ResumeTiming();
    auto ids = m->ingest(samples, dns, kNow);
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_Ingest10000Samples)->Unit(benchmark::kMillisecond);

// The same batch again: every sample finds its entry and row.
void BM_Ingest10000KnownSamples(benchmark::State& st) {
  const auto samples = batch(10'000);
  monitor::Monitor m;
  (void)m.ingest(samples, {}, kNow);
  std::int64_t ms = 0;
  for (auto _ : st) {
    // Time moves on by 200 ms each pass, so a repeat is a later sighting of the same connections
    // and not the same moment again.
    auto ids = m.ingest(samples, {}, kNow.plus(std::chrono::milliseconds(ms += 200)));
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_Ingest10000KnownSamples)->Unit(benchmark::kMillisecond);

monitor::Monitor full_day() {
  monitor::Monitor m;
  (void)m.ingest(batch(20'000), {}, kNow);
  return m;
}

void BM_FlushFullDayToFiles(benchmark::State& st) {
  core::testing::TempDir dir("kesp-monitor-bench-");
  auto store = monitor::FileMonitorStore::open(dir.path());
  monitor::Monitor m = full_day();
  const auto today = monitor::day_of(kNow);
  for (auto _ : st) {
    // Marked again before each flush, so there is a day to write in every pass and not only in the
    // first.
    m.dirty_days.insert(today);
    if (auto ok = m.flush(*store, kNow, true); !ok) st.SkipWithError(ok.error().message.c_str());
  }
}
BENCHMARK(BM_FlushFullDayToFiles)->Unit(benchmark::kMillisecond);

void BM_FlushFullDayInMemory(benchmark::State& st) {
  monitor::MemoryMonitorStore store;
  monitor::Monitor m = full_day();
  const auto today = monitor::day_of(kNow);
  for (auto _ : st) {
    m.dirty_days.insert(today);
    (void)m.flush(store, kNow, true);
  }
}
BENCHMARK(BM_FlushFullDayInMemory)->Unit(benchmark::kMillisecond);

// An engine whose store holds the seven days before today, 20,000 connections each.
struct Week {
  Week() {
    f.harness.clock.set(kNow);
    for (int back = 1; back <= 7; ++back) {
      monitor::Monitor day;
      const Timestamp t = kNow.plus_seconds(-86'400 * back);
      (void)day.ingest(batch(20'000, back * 20'000), {}, t);
      (void)day.flush(f.harness.monitor_store, t, true);
    }
    ok = f.start() && !f.hello(core::model::ClientKind::Cli).error;
  }
  bool list(const char* params) {
    // The total must be 7 × 20,000, so an answer that misses a day counts as a failure.
    auto r = f.call("connections.list", params);
    return !r.error && r.result && (*r.result)["total"] == 140'000;
  }
  core::dispatch::testing::DispatchFixture f;
  bool ok = false;
};

// Exactly seven days before kNow, the very moment stamped on the oldest day's connections. A later
// start would leave that day out and the total would fall short.
constexpr const char* kWeekParams = R"({"since":"2025-03-01T12:00:00Z"})";

void BM_ConnectionsListWeekFirstCall(benchmark::State& st) {
  Week w;
  if (!w.ok) st.SkipWithError("engine did not start");
  for (auto _ : st) {
    st.PauseTiming();
    // Drops the days kept from the last call, untimed, so each timed call has to read them from
    // the store again.
    w.f.engine->monitor.stored_days.clear();
    st.ResumeTiming();
    if (!w.list(kWeekParams)) st.SkipWithError("connections.list failed");
  }
}
BENCHMARK(BM_ConnectionsListWeekFirstCall)->Unit(benchmark::kMillisecond);

void BM_ConnectionsListWeekCached(benchmark::State& st) {
  Week w;
  // The first listing runs here, before the loop, and fills the cache that the timed calls use.
  if (!w.ok || !w.list(kWeekParams)) st.SkipWithError("connections.list failed");
  for (auto _ : st) {
    if (!w.list(kWeekParams)) st.SkipWithError("connections.list failed");
  }
}
BENCHMARK(BM_ConnectionsListWeekCached)->Unit(benchmark::kMillisecond);

}  // namespace monitor_bench

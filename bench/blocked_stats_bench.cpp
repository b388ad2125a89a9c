// blocked.stats over a week of history: 1,000,000 stored records in seven day files behind a full
// ring, the largest amount the statistics read, with the day files' summaries missing, on disk,
// and already read. Peak memory is the process's: run one benchmark at a time under
// /usr/bin/time -v (the day files are written line by line, so setting up adds little).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/api/blocked_records.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/history/history_store.hpp"
#include "core/json/codec.hpp"

namespace blocked_stats_bench {

namespace fs = std::filesystem;
namespace api = kesp::core::api;
namespace audit = kesp::core::audit;
namespace engine = kesp::core::engine;
namespace history = kesp::core::history;
namespace json = kesp::core::json;
namespace model = kesp::core::model;
namespace time = kesp::core::time;

constexpr std::int64_t kRecords = 1'000'000;
constexpr std::int64_t kWindowSecs = 7 * 86'400;

struct Week {
  fs::path root;
  engine::testing::EngineHarness h;
  std::optional<engine::Engine> e;

  Week() {
    root = fs::temp_directory_path() / "kesp-blocked-bench";
    fs::remove_all(root);
    fs::create_directories(root / "blocked");
    const time::Timestamp now = time::Timestamp::from_civil(2025, 3, 8, 11, 30);
    h.clock.set(now);
    // Spread evenly over the week before now, oldest first, as the engine appends them; the
    // records look like the engine's, with 300 programs and 20,000 remote addresses.
    const time::Timestamp first = now.plus_seconds(-kWindowSecs + 3600);
    std::ofstream out;
    std::string current;
    std::string line;
    for (std::int64_t i = 0; i < kRecords; ++i) {
      model::BlockedConnection r;
      r.time =
          first.plus(std::chrono::nanoseconds((kWindowSecs - 3600) * 1'000'000'000 / kRecords * i));
      r.first_time = r.time.plus_seconds(-static_cast<std::int64_t>(i % 50));
      r.count = static_cast<std::uint32_t>(1 + i % 7);
      if (i % 20 != 0)
        r.program = "C:\\Program Files\\Vendor " + std::to_string(i % 300) + "\\app" +
                    std::to_string(i % 300) + ".exe";
      r.pid = static_cast<std::uint32_t>(1000 + i % 4000);
      r.direction = i % 4 == 0 ? model::Direction::In : model::Direction::Out;
      r.protocol = i % 3 == 0 ? model::Protocol::udp() : model::Protocol::tcp();
      r.local_address = "192.168.1.20";
      r.local_port = static_cast<std::uint16_t>(49152 + i % 16000);
      r.remote_address = "203.0." + std::to_string((i / 250) % 80) + "." + std::to_string(i % 250);
      r.remote_port = i % 3 == 0 ? 53 : 443;
      if (i % 10 == 0) r.lists = {"firehol_level1"};
      if (i % 2 == 0) r.host = "host" + std::to_string(i % 20000) + ".example.net";
      const std::string name = audit::day_file_name(r.time);
      if (name != current) {
        out = std::ofstream(root / "blocked" / name, std::ios::binary);
        current = name;
      }
      line.clear();
      json::append_text(line, r);
      line.push_back('\n');
      out << line;
    }
    out.close();

    auto deps = h.deps();
    deps.history = std::move(*history::FileHistoryStore::open(root / "blocked"));
    auto started = engine::Engine::start("kesp", std::move(deps));
    if (started) e.emplace(std::move(*started));
  }
  ~Week() { fs::remove_all(root); }
};

Week& week() {
  static Week w;
  return w;
}

void check(benchmark::State& state, const api::BlockedStats& stats) {
  if (stats.entries != static_cast<std::uint64_t>(kRecords)) state.SkipWithError("wrong count");
  benchmark::DoNotOptimize(stats);
}

// A store of its own for each call, as after a restart: the summaries beside the day files are
// read, or made when `drop` removed them.
void fresh_store(Week& w, bool drop) {
  if (drop)
    for (const auto& f : fs::directory_iterator(w.root / "blocked"))
      if (f.path().extension() != ".jsonl") fs::remove(f.path());
  w.e->deps.history = std::move(*history::FileHistoryStore::open(w.root / "blocked"));
}

bool ready(benchmark::State& state, Week& w) {
  if (w.e && w.e->blocked.size() >= engine::kMaxBlocked) return true;
  state.SkipWithError("the engine did not start with a full ring");
  return false;
}

// No summaries: they are made from the day files within the call.
void BM_BlockedStatsWeekSummariesMissing(benchmark::State& state) {
  auto& w = week();
  if (!ready(state, w)) return;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_store(w, true);
    state.ResumeTiming();
    check(state, w.e->blocked_stats({}));
  }
}
BENCHMARK(BM_BlockedStatsWeekSummariesMissing)->Unit(benchmark::kMillisecond)->Iterations(2);

// The summaries on disk, read by a new store.
void BM_BlockedStatsWeekSummariesOnDisk(benchmark::State& state) {
  auto& w = week();
  if (!ready(state, w)) return;
  check(state, w.e->blocked_stats({}));  // leaves the summaries
  for (auto _ : state) {
    state.PauseTiming();
    fresh_store(w, false);
    state.ResumeTiming();
    check(state, w.e->blocked_stats({}));
  }
}
BENCHMARK(BM_BlockedStatsWeekSummariesOnDisk)->Unit(benchmark::kMillisecond)->Iterations(3);

// Calls one after another on one store, as the desktop polls.
void BM_BlockedStatsWeekOfHistory(benchmark::State& state) {
  auto& w = week();
  if (!ready(state, w)) return;
  check(state, w.e->blocked_stats({}));
  for (auto _ : state) check(state, w.e->blocked_stats({}));
}
BENCHMARK(BM_BlockedStatsWeekOfHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace blocked_stats_bench

// A program rescan of 10 wildcards over a tree of 100,000 entries holding 10,000 programs, on the
// in-memory program files: the whole rescan, and the walks alone with their entries per second.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/program_files.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/memory/memory_firewall.hpp"

namespace rescan_bench {

namespace engine = kesp::core::engine;
namespace model = kesp::core::model;
namespace memory = kesp::core::memory;

using engine::testing::sequential_id;

// Measures the rescan of programs, its directory walks and the refresh of missing marks on a tree
// held in memory. Setup adds the files to the harness, starts an engine on them and installs the
// wildcards with their compiled patterns. Each benchmark builds its own Setup and must check that
// the engine exists before using it. Those that need derived rules run one untimed rescan first.
constexpr int kWildcards = 10;
constexpr int kPrograms = 10000;
constexpr int kEntriesPerProgram = 10;  // its folder, bin, bin\app.exe and 7 other files
// 10,000 programs of 10 entries give 100,000. The Vendor folders above them are not counted.
constexpr int kEntries = kPrograms * kEntriesPerProgram;

// If the engine does not start, the constructor returns early and leaves e empty. The harness is
// declared before the engine, so it is destroyed after it.
struct Setup {
  engine::testing::EngineHarness h;
  std::shared_ptr<memory::MemoryFirewallState> fw;
  std::optional<engine::Engine> e;

  Setup() {
    for (int i = 0; i < kPrograms; ++i) {
      // The remainder spreads the programs evenly over the ten Vendor folders: program 4217 lands
      // in Vendor7\app4217, and each folder gets 1,000.
      const std::string app = "C:\\Program Files\\Vendor" + std::to_string(i % kWildcards) +
                              "\\app" + std::to_string(i);
      h.files->add_file(app + "\\bin\\app.exe");
      for (int k = 0; k < kEntriesPerProgram - 3; ++k)
        h.files->add_file(app + "\\data" + std::to_string(k) + ".dat");
    }
    engine::EngineDeps d = h.deps();
    // The firewall state must be taken from the dependencies now, since they are moved into the
    // engine below. Its held rules are cleared before the start, so the engine begins without
    // them.
    fw = engine::testing::EngineHarness::firewall_state(d);
    fw->held_rules().clear();
    auto started = engine::Engine::start("kesp", std::move(d));
    if (!started) return;
    e.emplace(std::move(*started));
    for (int k = 0; k < kWildcards; ++k) {
      model::WildcardRule w;
      // The ids run from 500000 to 500009, the same in every run. The id joins a wildcard to its
      // entry in wildcard_patterns.
      w.id = sequential_id(500000 + static_cast<std::uint64_t>(k));
      w.spec.name = "w" + std::to_string(k);
      w.spec.pattern = "C:\\Program Files\\Vendor" + std::to_string(k) + "\\**\\*.exe";
      w.created_at = h.clock.wall();
      auto compiled =
          engine::Engine::compile_wildcard(*e->deps.program_files, w.spec.pattern, std::nullopt);
      if (compiled) e->wildcard_patterns.insert_or_assign(w.id, std::move(*compiled));
      e->state.wildcards.push_back(w);
    }
  }
};

// Every program already has its derived rule: the rescan that runs every interval.
void BM_Rescan10Wildcards100kEntries(benchmark::State& st) {
  Setup s;
  if (!s.e) return st.SkipWithError("engine did not start");
  // The untimed first rescan derives all 10,000 rules, so the timed ones should create none. A
  // result other than 0 there ends the benchmark.
  auto first = s.e->rescan_programs();
  if (!first || *first != kPrograms) return st.SkipWithError("first rescan derived too little");
  for (auto _ : st) {
    auto created = s.e->rescan_programs();
    if (!created || *created != 0) return st.SkipWithError("unexpected rescan");
    benchmark::DoNotOptimize(created);
  }
  st.counters["derived"] = static_cast<double>(s.e->state.derived.size());
}
BENCHMARK(BM_Rescan10Wildcards100kEntries)->Unit(benchmark::kMillisecond);

// The rescan's ten walks alone.
void BM_RescanWalks(benchmark::State& st) {
  Setup s;
  if (!s.e) return st.SkipWithError("engine did not start");
  for (auto _ : st) {
    std::size_t found = 0;
    for (const auto& [id, pattern] : s.e->wildcard_patterns)
      found += s.e->deps.program_files->list_executables(pattern).paths.size();
    // Ten walks of 1,000 programs each must add up to 10,000. The .dat files are walked past but
    // do not match the patterns.
    if (found != kPrograms) return st.SkipWithError("walk found too little");
    benchmark::DoNotOptimize(found);
  }
  // This kind of counter multiplies the value by the iterations and divides by the time: at 50 ms
  // per iteration, 100,000 entries give 2,000,000 per second.
  st.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(kEntries),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RescanWalks)->Unit(benchmark::kMillisecond);

// The marks of missing programs over 10,000 derived rules, which every rescan refreshes.
void BM_RefreshMissing10k(benchmark::State& st) {
  Setup s;
  // The rescan is needed here for its effect: without it there would be no derived rules to
  // refresh.
  if (!s.e || !s.e->rescan_programs()) return st.SkipWithError("setup failed");
  for (auto _ : st) s.e->refresh_missing_programs();
}
BENCHMARK(BM_RefreshMissing10k)->Unit(benchmark::kMillisecond);

}  // namespace rescan_bench

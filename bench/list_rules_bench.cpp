// The list-rule pass for 50 address lists of 20,000 ranges each (2,000 rules of 1,000 ranges) on
// the in-memory firewall: building and applying the plan once, and a second pass over a firewall
// that already agrees with it.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/memory/memory_firewall.hpp"

namespace list_rules_bench {

namespace engine = kesp::core::engine;
namespace ipset = kesp::core::ipset;
namespace memory = kesp::core::memory;
namespace model = kesp::core::model;

constexpr int kLists = 50;
constexpr std::uint64_t kRanges = 20000;

struct Setup {
  engine::testing::EngineHarness h;
  std::shared_ptr<memory::MemoryFirewallState> fw;
  std::optional<engine::Engine> e;

  Setup() {
    engine::EngineDeps d = h.deps();
    fw = engine::testing::EngineHarness::firewall_state(d);
    auto started = engine::Engine::start("kesp", std::move(d));
    if (!started) return;
    e.emplace(std::move(*started));
    engine::Engine::install_list_jobs(e->jobs);
    e->set_updater_program("C:\\Program Files\\kesp\\kesp-service.exe");
    for (int l = 0; l < kLists; ++l) {
      model::ListSource s;
      s.id = "list-" + std::to_string(l);
      s.name = "List " + std::to_string(l);
      s.url = "https://example.org/" + s.id;
      s.enabled = true;
      e->state.lists.sources.push_back(s);
      engine::RangeSet ranges;
      // Single addresses two apart from 11.0.0.0 on, a block of its own per list.
      const std::uint64_t base = 0x0B000000U + static_cast<std::uint64_t>(l) * 0x10000U;
      for (std::uint64_t i = 0; i < kRanges; ++i) {
        const auto v = ipset::Uint128::from_u64(base + 2 * i);
        ranges.ipv4.push_back({v, v, ipset::Family::V4});
      }
      e->list_ranges.emplace(s.id, std::move(ranges));
    }
  }
};

void BM_ListRulePassFirst(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Setup s;
    state.ResumeTiming();
    s.e->refresh_list_rules();
    benchmark::DoNotOptimize(s.fw->held_rules().size());
    state.PauseTiming();
    s.e.reset();  // teardown is not the pass's
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ListRulePassFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ListRulePassUnchanged(benchmark::State& state) {
  Setup s;
  s.e->refresh_list_rules();
  // The drift pass hands over the listing it made for itself.
  const auto listed = s.e->deps.backend->list_rules();
  for (auto _ : state) benchmark::DoNotOptimize(s.e->reconcile_lists_drift(*listed, true));
}
BENCHMARK(BM_ListRulePassUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace list_rules_bench

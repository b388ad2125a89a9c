// The rule guard's detection pass over a firewall of 5,000 rules of other programs: the steady
// pass of every drift reconciliation (all accepted, nothing saved), and one that finds 500 new
// rules among them.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "core/api/guard_results.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/guard/guard.hpp"
#include "core/engine/testing/engine_harness.hpp"

namespace guard_bench {

namespace engine = kesp::core::engine;
namespace model = kesp::core::model;

constexpr int kForeign = 5000;
constexpr int kNew = 500;

model::FwRule foreign(int i) {
  model::FwRule r;
  r.name = "Vendor app " + std::to_string(i);
  r.grouping = "Vendor " + std::to_string(i % 40);
  r.application = "C:\\Program Files\\Vendor\\app" + std::to_string(i) + ".exe";
  r.direction = i % 2 == 0 ? model::Direction::In : model::Direction::Out;
  r.protocol = 6;
  r.local_ports = std::to_string(1000 + i);
  return r;
}

struct Setup {
  engine::testing::EngineHarness h;
  std::optional<engine::Engine> e;
  std::vector<model::FwRule> rules;

  explicit Setup(int accepted) {
    auto started = h.start();
    if (started) e.emplace(std::move(*started));
    for (int i = 0; i < kForeign; ++i) rules.push_back(foreign(i));
    e->state.guard.enabled = true;
    const std::vector<model::FwRule> base(rules.begin(), rules.begin() + accepted);
    engine::guard::reset_accepted(e->state.guard, base);
  }
};

void BM_GuardDetectSteady(benchmark::State& st) {
  Setup s(kForeign);
  for (auto _ : st) {
    auto done = s.e->guard_detect(s.rules);
    benchmark::DoNotOptimize(done);
  }
  st.SetItemsProcessed(st.iterations() * kForeign);
}
BENCHMARK(BM_GuardDetectSteady)->Unit(benchmark::kMillisecond);

void BM_GuardDetectFindsNew(benchmark::State& st) {
  Setup s(kForeign - kNew);
  const model::GuardState start = s.e->state.guard;
  for (auto _ : st) {
    st.PauseTiming();
    s.e->state.guard = start;
    st.ResumeTiming();
    auto done = s.e->guard_detect(s.rules);
    benchmark::DoNotOptimize(done);
  }
  st.SetItemsProcessed(st.iterations() * kForeign);
}
BENCHMARK(BM_GuardDetectFindsNew)->Unit(benchmark::kMillisecond);

}  // namespace guard_bench

namespace guard_bench {

// guard.list, and the end of guard.set, with every rule of the firewall pending.
void BM_GuardViewAllPending(benchmark::State& st) {
  Setup s(0);
  (void)s.e->guard_detect(s.rules);
  for (auto _ : st) {
    auto view = s.e->guard_view();
    benchmark::DoNotOptimize(view);
  }
  st.SetItemsProcessed(st.iterations() * kForeign);
}
BENCHMARK(BM_GuardViewAllPending)->Unit(benchmark::kMillisecond);

}  // namespace guard_bench

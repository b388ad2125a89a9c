// One engine tick when nothing is due: the cost the engine thread pays five times a second.

#include <benchmark/benchmark.h>

#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"

namespace engine_tick_bench {

namespace engine = kesp::core::engine;
using kesp::core::Status;

void set_run_time(engine::EngineJobs& jobs) {
  jobs.reconcile_drift = [](engine::Engine& e) {
    e.last_reconcile = e.deps.clock->now();
    return Status{};
  };
  jobs.rescan_programs = [](engine::Engine& e) {
    e.last_rescan = e.deps.clock->now();
    return Status{};
  };
  jobs.check_missing_programs = [](engine::Engine& e) {
    e.last_missing_check = e.deps.clock->now();
    return Status{};
  };
  jobs.expire_rules = [](engine::Engine& e) {
    e.last_expiry = e.deps.clock->now();
    return Status{};
  };
}

void BM_TickNothingDue(benchmark::State& st) {
  engine::testing::EngineHarness h;
  auto e = h.start();
  if (!e) {
    st.SkipWithError("engine did not start");
    return;
  }
  set_run_time(e->jobs);
  (void)e->tick();  // every job runs once and stores its run time
  for (auto _ : st) {
    h.clock.advance(std::chrono::microseconds(1));
    auto errors = e->tick();
    benchmark::DoNotOptimize(errors);
  }
}
BENCHMARK(BM_TickNothingDue);

}  // namespace engine_tick_bench

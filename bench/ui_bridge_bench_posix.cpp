// A `status` call through the desktop's bridge: launched on this thread, run on the bridge's
// worker over its one connection, its completion posted back and run here, as the UI thread
// would. bench/ui_bridge_bench.sh starts the service on the memory backend and passes its pipe
// in KESP_BENCH_PIPE (and the folder in KESP_PIPE_DIR); without it the benchmark is skipped.
//
// Counters: p50_us and p99_us of one call, launch to completion.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/bridge/bridge.hpp"
#include "ui/bridge/step_queue.hpp"

namespace ui_bridge_bench {

namespace api = kesp::core::api;
using namespace kesp::ui::bridge;

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void BM_BridgeStatusCall(benchmark::State& state) {
  const char* pipe = std::getenv("KESP_BENCH_PIPE");
  if (pipe == nullptr) {
    state.SkipWithError("KESP_BENCH_PIPE is not set (run bench/ui_bridge_bench.sh)");
    return;
  }
  StepQueue queue;
  auto bridge = Bridge::create(pipe, queue.poster());
  if (!bridge) {
    state.SkipWithError("no bridge");
    return;
  }
  auto call = [&] {
    return await_call<api::StatusResult>(queue, [&](Completion<api::StatusResult> done) {
      (*bridge)->call_status(std::move(done));
    });
  };
  if (!call()) {  // connects and says hello outside the measurement
    state.SkipWithError("status failed");
    return;
  }
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = call();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
}

BENCHMARK(BM_BridgeStatusCall)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace ui_bridge_bench

// Sorting the desktop's rules table on the rows the service sent: 5,000 rules by name (aim: at
// most 5 ms), and by program, whose key is Missing for every rule without one.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "ui/sorting/sorting.hpp"

namespace ui_sort_bench {

using kesp::core::api::RuleView;
using kesp::ui::sorting::SortSpec;

// Names and programs as a machine with many programs has them: mixed case, shared prefixes, a
// few non-ASCII letters, in the service's order (not the name order).
std::vector<RuleView> rules(std::size_t n) {
  std::mt19937 rng(42);
  const char* vendors[] = {"Microsoft", "Google", "Mozilla",   "J\xC3\xBCrgen Tools",
                           "Valve",     "adobe",  "JetBrains", "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3"};
  std::vector<RuleView> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    RuleView r;
    const std::string vendor = vendors[rng() % std::size(vendors)];
    r.id = "kesp:" + std::to_string(i);
    r.name = vendor + " App " + std::to_string(rng() % 100000) + (i % 3 ? " (out)" : " In");
    if (i % 4 != 0)
      r.program =
          "C:\\Program Files\\" + vendor + "\\Bin" + std::to_string(rng() % 1000) + "\\App.EXE";
    r.remote_ports = i % 2 ? "443" : "";
    r.firewall_name = "kesp - " + r.name;
    r.description = "made by a benchmark";
    out.push_back(std::move(r));
  }
  return out;
}

void sort_by(benchmark::State& state, const SortSpec& spec) {
  const std::vector<RuleView> original = rules(static_cast<std::size_t>(state.range(0)));
  std::vector<RuleView> rows;
  for (auto _ : state) {
    state.PauseTiming();
    rows = original;
    state.ResumeTiming();
    kesp::ui::sorting::sort_rules(rows, spec);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortRulesByName(benchmark::State& state) { sort_by(state, {"name", false}); }
BENCHMARK(BM_SortRulesByName)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SortRulesByProgramDesc(benchmark::State& state) { sort_by(state, {"program", true}); }
BENCHMARK(BM_SortRulesByProgramDesc)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace ui_sort_bench

// The firewall backend on the simulated system firewall (file store): listing 5,000 rules, a
// drift-sized batch of 1,000 removals through the parallel removal (also with another program's
// rules under a tenth of the names), and `kesp reset`'s removal of
// 1,000 kesp rules among 3,000 of other programs with its two listings and foreign counts.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "windows/firewall/sim_firewall.hpp"
#include "windows/firewall/windows_firewall.hpp"
#include "windows/reset/reset.hpp"

namespace winfw_bench {

namespace fw = kesp::windows::firewall;
namespace model = kesp::core::model;

struct TempFile {
  TempFile() {
    dir = std::filesystem::temp_directory_path() /
          ("kesp-winfw-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    path = dir / "firewall.json";
  }
  ~TempFile() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::filesystem::path path;
};

model::FwRule bench_rule(std::size_t i) {
  model::FwRule r;
  r.name = kesp::core::text::format("kesp: program {} [{:08x}]", i, i);
  r.description = kesp::core::text::format(
      "Managed by kesp. kesp-id=00000000-0000-4000-8000-{:012x}; source=manual", i);
  r.grouping = "kesp";
  r.application = kesp::core::text::format("C:\\Program Files\\Vendor {}\\app.exe", i);
  r.direction = i % 2 == 0 ? model::Direction::Out : model::Direction::In;
  r.protocol = 6;
  r.remote_ports = "443";
  return r;
}

model::FwRule foreign_rule(std::size_t i) {
  model::FwRule r = bench_rule(i);
  r.name = kesp::core::text::format("Other program {}", i);
  r.description.clear();
  r.grouping = i % 3 == 0 ? "kesp" : "Other Vendor";  // a third in kesp's group, not named kesp:
  return r;
}

// Fills the store in one change, as if other programs had added the rules over time.
void fill(fw::sim::SimStore& store, std::size_t n,
          model::FwRule (*make)(std::size_t) = bench_rule) {
  auto done = store.update([&](fw::sim::SimDocument& doc) -> fw::ComStatus {
    for (std::size_t i = 0; i < n; ++i) doc.rules.push_back({doc.next_id++, make(i)});
    return {};
  });
  if (!done) std::abort();
}

std::unique_ptr<fw::WindowsFirewall> open(const std::filesystem::path& path) {
  auto runtime = std::make_shared<fw::sim::SimRuntime>(fw::sim::open_file_store(path));
  auto opened = fw::WindowsFirewall::open(runtime, [](std::string_view) {});
  if (!opened) std::abort();
  return std::move(*opened);
}

// The same process lists again while the file is unchanged.
void BM_ListRules5000(benchmark::State& state) {
  TempFile tmp;
  fill(*fw::sim::open_file_store(tmp.path), 5000);
  auto backend = open(tmp.path);
  for (auto _ : state) {
    auto rules = backend->list_rules();
    if (!rules || rules->size() != 5000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rules);
  }
}
BENCHMARK(BM_ListRules5000)->Unit(benchmark::kMillisecond);

// Every listing reads and parses the file, as after a change by another program.
void BM_ListRules5000AfterOutsideChange(benchmark::State& state) {
  TempFile tmp;
  fill(*fw::sim::open_file_store(tmp.path), 5000);
  for (auto _ : state) {
    auto backend = open(tmp.path);
    auto rules = backend->list_rules();
    if (!rules || rules->size() != 5000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rules);
  }
}
BENCHMARK(BM_ListRules5000AfterOutsideChange)->Unit(benchmark::kMillisecond);

// 1,000 removals: 8 workers with 125 names each, on a firewall of 1,000 other rules plus those.
void BM_RemoveRules1000(benchmark::State& state) {
  TempFile tmp;
  auto store = fw::sim::open_file_store(tmp.path);
  auto backend = open(tmp.path);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 1000; ++i) names.push_back(bench_rule(i).name);
  auto others = store->update([](fw::sim::SimDocument& doc) -> fw::ComStatus {
    for (std::size_t i = 0; i < 1000; ++i) {
      model::FwRule r = bench_rule(100000 + i);
      r.grouping = "Other";
      doc.rules.push_back({doc.next_id++, r});
    }
    return {};
  });
  if (!others) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    fill(*store, 1000);
    state.ResumeTiming();
    auto outcomes = backend->remove_rules(names);
    for (const auto& o : outcomes) {
      if (!o) state.SkipWithError("a removal failed");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
// The work runs on the worker threads, so wall time is what counts.
BENCHMARK(BM_RemoveRules1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same, with another program's rule under every tenth name (in upper case): those 100 of
// kesp's rules are each renamed before their removal, and the other rules stay.
void BM_RemoveRules1000With100Namesakes(benchmark::State& state) {
  TempFile tmp;
  auto store = fw::sim::open_file_store(tmp.path);
  auto backend = open(tmp.path);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 1000; ++i) names.push_back(bench_rule(i).name);
  auto others = store->update([](fw::sim::SimDocument& doc) -> fw::ComStatus {
    for (std::size_t i = 0; i < 1000; ++i) {
      model::FwRule r = bench_rule(i % 10 == 0 ? i : 100000 + i);
      r.grouping = "Other";
      if (i % 10 == 0) r.name = kesp::core::text::ascii_upper(r.name);
      doc.rules.push_back({doc.next_id++, r});
    }
    return {};
  });
  if (!others) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    fill(*store, 1000);
    state.ResumeTiming();
    auto outcomes = backend->remove_rules(names);
    for (const auto& o : outcomes) {
      if (!o) state.SkipWithError("a removal failed");
    }
  }
  auto left = backend->list_rules();
  if (!left || left->size() != 1000) state.SkipWithError("another program's rule went");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_RemoveRules1000With100Namesakes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_Reset1000Among3000Foreign(benchmark::State& state) {
  TempFile tmp;
  auto store = fw::sim::open_file_store(tmp.path);
  fill(*store, 3000, foreign_rule);
  auto backend = open(tmp.path);
  const std::vector<std::string> groups{"kesp"};
  for (auto _ : state) {
    state.PauseTiming();
    fill(*store, 1000);
    state.ResumeTiming();
    auto removal = kesp::windows::reset::remove_group_rules(*backend, groups);
    if (!removal || removal->report.removed.size() != 1000 ||
        removal->report.foreign_after != 3000 || !removal->report.failed.empty()) {
      state.SkipWithError("the reset did not remove exactly the 1,000 kesp rules");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_Reset1000Among3000Foreign)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace winfw_bench

// `kesp reset` on the simulated system firewall (file store): the removal of 1,000 kesp rules
// among 3,000 rules of other programs, with its two listings and the foreign counts.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/text/format.hpp"
#include "windows/firewall/sim_firewall.hpp"
#include "windows/firewall/windows_firewall.hpp"
#include "windows/reset/reset.hpp"

namespace {

namespace fw = kesp::windows::firewall;
namespace model = kesp::core::model;

// Measures how remove_group_rules picks kesp's rules out of a firewall kept in a JSON file.
// TempFile gives the run a randomly named folder and deletes it at the end. Two stores are opened
// on the same path: one adds rules, the other backs the firewall that the removal works on. The
// foreign rules are added once and must survive, while the kesp rules are added again before each
// timed removal.
struct TempFile {
  TempFile() {
    dir = std::filesystem::temp_directory_path() /
          ("kesp-reset-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    path = dir / "firewall.json";
  }
  ~TempFile() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::filesystem::path path;
};

// The index makes each rule's name and id distinct: rule 255 has [000000ff] in its name and a
// kesp-id ending in 0000000000ff.
model::FwRule kesp_rule(std::size_t i) {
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

// Starts as a kesp rule and then loses the name prefix and the description with its kesp-id. Of
// 3,000 rules, the 1,000 with an index divisible by 3 keep the group "kesp", so the group alone
// does not tell whose a rule is.
model::FwRule foreign_rule(std::size_t i) {
  model::FwRule r = kesp_rule(i);
  r.name = kesp::core::text::format("Other program {}", i);
  r.description.clear();
  r.grouping = i % 3 == 0 ? "kesp" : "Other Vendor";  // a third in kesp's group, not named kesp:
  return r;
}

// Adds the whole batch in one update of the store. Ids come from the document's own counter, so a
// later batch continues after the earlier one. A failure aborts, as there is no benchmark state
// here to report it to.
void add_rules(fw::sim::SimStore& store, std::size_t n, model::FwRule (*make)(std::size_t)) {
  auto done = store.update([&](fw::sim::SimDocument& doc) -> fw::ComStatus {
    for (std::size_t i = 0; i < n; ++i) doc.rules.push_back({doc.next_id++, make(i)});
    return {};
  });
  if (!done) std::abort();
}

void BM_Reset1000Among3000Foreign(benchmark::State& state) {
  TempFile tmp;
  auto store = fw::sim::open_file_store(tmp.path);
  add_rules(*store, 3000, foreign_rule);
  auto runtime = std::make_shared<fw::sim::SimRuntime>(fw::sim::open_file_store(tmp.path));
  auto opened = fw::WindowsFirewall::open(runtime, [](std::string_view) {});
  if (!opened) std::abort();
  const std::vector<std::string> groups{"kesp"};
  for (auto _ : state) {
    state.PauseTiming();
    // The previous removal took these rules away, so they are put back off the clock.
    add_rules(*store, 1000, kesp_rule);
    state.ResumeTiming();
    auto removal = kesp::windows::reset::remove_group_rules(**opened, groups);
    if (!removal || removal->report.removed.size() != 1000 ||
        removal->report.foreign_after != 3000 || !removal->report.failed.empty()) {
      state.SkipWithError("the reset did not remove exactly the 1,000 kesp rules");
    }
  }
  // Items are removed rules, not resets: three iterations count as 3,000.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
// The removals run on worker threads, so wall time is what counts.
BENCHMARK(BM_Reset1000Among3000Foreign)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

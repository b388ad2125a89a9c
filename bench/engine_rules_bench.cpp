// The rule listing and lookup over a firewall of 5,000 rules (3,000 of other programs, 1,000
// managed, 1,000 derived) and a page of 50 over ten times as many, re-derivation of 10,000
// programs against 10 wildcards, and a write group's cost on the engine thread over 1,000 and
// 50,000 managed rules.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/memory/memory_firewall.hpp"
#include "core/path/path.hpp"

namespace engine_rules_bench {

namespace engine = kesp::core::engine;
namespace model = kesp::core::model;
namespace memory = kesp::core::memory;
namespace backend = kesp::core::backend;

using engine::testing::sequential_id;

constexpr int kForeign = 3000;
constexpr int kManaged = 1000;
constexpr int kDerived = 1000;
constexpr int kWildcards = 10;
constexpr int kPrograms = 10000;

struct Setup {
  engine::testing::EngineHarness h;
  std::shared_ptr<memory::MemoryFirewallState> fw;
  std::optional<engine::Engine> e;
  std::vector<std::string> programs;  // the programs the wildcards cover

  Setup() {
    engine::EngineDeps d = h.deps();
    fw = engine::testing::EngineHarness::firewall_state(d);
    fw->held_rules().clear();
    auto started = engine::Engine::start("kesp", std::move(d));
    if (started) e.emplace(std::move(*started));
  }

  void add_wildcards() {
    for (int k = 0; k < kWildcards; ++k) {
      model::WildcardRule w;
      w.id = sequential_id(500000 + static_cast<std::uint64_t>(k));
      w.spec.name = "w" + std::to_string(k);
      w.spec.pattern = "C:\\Program Files\\Vendor" + std::to_string(k) + "\\**\\*.exe";
      w.spec.priority = k % 3;
      w.created_at = h.clock.wall();
      auto compiled =
          engine::Engine::compile_wildcard(*e->deps.program_files, w.spec.pattern, std::nullopt);
      if (compiled) e->wildcard_patterns.insert_or_assign(w.id, std::move(*compiled));
      e->state.wildcards.push_back(w);
    }
    // One more over all vendors, so most programs have two candidates.
    model::WildcardRule all;
    all.id = sequential_id(600000);
    all.spec.name = "all vendors";
    all.spec.pattern = "C:\\Program Files\\**\\*.exe";
    all.spec.priority = -1;
    all.created_at = h.clock.wall();
    if (auto c = engine::Engine::compile_wildcard(*e->deps.program_files, all.spec.pattern,
                                                  std::nullopt))
      e->wildcard_patterns.insert_or_assign(all.id, std::move(*c));
    e->state.wildcards.push_back(all);
  }

  // 3,000 foreign, 1,000 managed and 1,000 derived rules in the firewall and the state, times
  // `scale`.
  void fill_listing(int scale = 1) {
    add_wildcards();
    const int foreign = kForeign * scale;
    const int managed = kManaged * scale;
    const int derived = kDerived * scale;
    for (int i = 0; i < foreign; ++i) {
      model::FwRule r;
      r.name = "Vendor app " + std::to_string(i);
      r.grouping = "@vendor.dll,-" + std::to_string(i);
      if (i % 2 == 0) r.application = "C:\\Program Files\\Other\\app" + std::to_string(i) + ".exe";
      fw->held_rules().push_back(std::move(r));
    }
    for (int i = 0; i < managed; ++i) {
      model::ManagedRule m;
      m.id = sequential_id(100000 + static_cast<std::uint64_t>(i));
      m.spec.name = "managed " + std::to_string(i);
      m.spec.program = "C:\\Tools\\t" + std::to_string(i) + ".exe";
      if (i % 2 == 0) h.files->add_file(*m.spec.program);
      m.firewall_name = backend::rule_name(m.spec.name, m.id);
      fw->held_rules().push_back(engine::Engine::managed_fw_rule("kesp", m));
      e->state.rules.push_back(std::move(m));
    }
    for (int i = 0; i < derived; ++i) {
      model::DerivedRule dr;
      dr.id = sequential_id(200000 + static_cast<std::uint64_t>(i));
      dr.wildcard_id = e->state.wildcards[static_cast<std::size_t>(i % kWildcards)].id;
      dr.program = "C:\\Program Files\\Vendor" + std::to_string(i % kWildcards) + "\\d" +
                   std::to_string(i) + ".exe";
      dr.program_key = kesp::core::path::program_key(dr.program);
      dr.firewall_name = backend::rule_name("d" + std::to_string(i), dr.id);
      if (auto r = e->derived_fw_rule(dr)) fw->held_rules().push_back(std::move(*r));
      e->state.derived.push_back(std::move(dr));
    }
  }

  // 10,000 programs spread over the vendors' folders, already owned by their winners.
  void fill_programs() {
    add_wildcards();
    for (int i = 0; i < kPrograms; ++i)
      programs.push_back("C:\\Program Files\\Vendor" + std::to_string(i % kWildcards) + "\\app" +
                         std::to_string(i) + "\\bin\\app.exe");
    // Some programs of managed rules take their direction away from the wildcards.
    for (int i = 0; i < kPrograms; i += 10) {
      model::ManagedRule m;
      m.id = sequential_id(300000 + static_cast<std::uint64_t>(i));
      m.spec.name = "own";
      m.spec.program = programs[static_cast<std::size_t>(i)];
      m.spec.direction = model::Direction::Out;
      m.firewall_name = backend::rule_name(m.spec.name, m.id);
      e->state.rules.push_back(std::move(m));
    }
  }
};

void BM_RulesListPage(benchmark::State& st) {
  Setup s;
  if (!s.e) return st.SkipWithError("engine did not start");
  s.fill_listing();
  kesp::core::api::RulesListParams p;
  p.limit = 500;
  for (auto _ : st) {
    auto page = s.e->list_rules(p);
    if (!page || page->total != 5000 || page->items.size() != 500)
      return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RulesListPage)->Unit(benchmark::kMillisecond);

// rules.list's usual page over 50,000 rules, unchanged between listings.
void BM_RulesListPage50Of50k(benchmark::State& st) {
  Setup s;
  if (!s.e) return st.SkipWithError("engine did not start");
  s.fill_listing(10);
  kesp::core::api::RulesListParams p;
  p.limit = 50;
  p.offset = 20000;
  for (auto _ : st) {
    auto page = s.e->list_rules(p);
    if (!page || page->total != 50000 || page->items.size() != 50)
      return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RulesListPage50Of50k)->Unit(benchmark::kMillisecond);

// The same page of kesp's own rules by origin, and by a text only one rule holds.
void BM_RulesListFiltered50k(benchmark::State& st) {
  Setup s;
  if (!s.e) return st.SkipWithError("engine did not start");
  s.fill_listing(10);
  kesp::core::api::RulesListParams by_origin;
  by_origin.limit = 50;
  by_origin.origin = model::Origin::Manual;
  kesp::core::api::RulesListParams by_text;
  by_text.limit = 50;
  by_text.text = "APP12346.EXE";
  for (auto _ : st) {
    auto a = s.e->list_rules(by_origin);
    auto b = s.e->list_rules(by_text);
    if (!a || a->total != 10000 || !b || b->total != 1)
      return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_RulesListFiltered50k)->Unit(benchmark::kMillisecond);

// A page of 50 after each change of the firewall: the listing is read and ordered again.
void BM_RulesListPage50Of50kAfterChange(benchmark::State& st) {
  Setup s;
  if (!s.e) return st.SkipWithError("engine did not start");
  s.fill_listing(10);
  kesp::core::api::RulesListParams p;
  p.limit = 50;
  model::FwRule extra;
  extra.name = "extra";
  bool held = false;
  for (auto _ : st) {
    auto changed =
        held ? s.e->deps.backend->remove_rule("extra") : s.e->deps.backend->add_rule(extra);
    if (!changed) return st.SkipWithError("change failed");
    held = !held;
    auto page = s.e->list_rules(p);
    if (!page || page->items.size() != 50) return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RulesListPage50Of50kAfterChange)->Unit(benchmark::kMillisecond);

void BM_RulesGet(benchmark::State& st) {
  Setup s;
  if (!s.e) return st.SkipWithError("engine did not start");
  s.fill_listing();
  // A rule of another program, which sorts last.
  const std::string id = backend::foreign_fingerprint(s.fw->held_rules()[kForeign - 1]);
  for (auto _ : st) {
    auto got = s.e->get_rule(id);
    if (!got) return st.SkipWithError("rule not found");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_RulesGet)->Unit(benchmark::kMillisecond);

// Every program already has its derived rules: the pass that rescans and drift run most.
void BM_Rederive10kSteady(benchmark::State& st) {
  Setup s;
  if (!s.e) return st.SkipWithError("engine did not start");
  s.fill_programs();
  const auto caller = engine::Caller::service("wildcard scan");
  if (!s.e->rederive(s.programs, caller)) return st.SkipWithError("first pass failed");
  for (auto _ : st) {
    auto created = s.e->rederive(s.programs, caller);
    if (!created || *created != 0) return st.SkipWithError("unexpected pass");
    benchmark::DoNotOptimize(created);
  }
  st.counters["derived"] = static_cast<double>(s.e->state.derived.size());
}
BENCHMARK(BM_Rederive10kSteady)->Unit(benchmark::kMillisecond);

// From no derived rules: every program and direction that a wildcard wins gets its rule.
void BM_Rederive10kFresh(benchmark::State& st) {
  Setup s;
  if (!s.e) return st.SkipWithError("engine did not start");
  s.fill_programs();
  const auto caller = engine::Caller::service("wildcard scan");
  for (auto _ : st) {
    st.PauseTiming();
    s.e->state.derived.clear();
    s.fw->held_rules().clear();
    st.ResumeTiming();
    auto created = s.e->rederive(s.programs, caller);
    if (!created) return st.SkipWithError("pass failed");
    benchmark::DoNotOptimize(created);
  }
  st.counters["derived"] = static_cast<double>(s.e->state.derived.size());
}
BENCHMARK(BM_Rederive10kFresh)->Unit(benchmark::kMillisecond)->Iterations(5);

// `n` managed rules, each in the state and in the firewall.
void fill_managed(Setup& s, int n) {
  s.e->state.rules.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    model::ManagedRule m;
    m.id = sequential_id(700000 + static_cast<std::uint64_t>(i));
    m.spec.name = "managed " + std::to_string(i);
    m.spec.program = "C:\\Tools\\t" + std::to_string(i) + ".exe";
    m.spec.remote_addresses = "10.0.0." + std::to_string(i % 250);
    m.spec.description = "made for the write group benchmark";
    m.firewall_name = backend::rule_name(m.spec.name, m.id);
    s.fw->held_rules().push_back(engine::Engine::managed_fw_rule("kesp", m));
    s.e->state.rules.push_back(std::move(m));
  }
}

// A group's start and end with nothing in it: what the engine keeps to take a failed group back.
void BM_WriteGroupStart(benchmark::State& st) {
  Setup s;
  if (!s.e) return st.SkipWithError("engine did not start");
  fill_managed(s, static_cast<int>(st.range(0)));
  for (auto _ : st) {
    s.e->begin_writes();
    if (!s.e->end_writes()) return st.SkipWithError("empty group failed");
  }
}
BENCHMARK(BM_WriteGroupStart)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// One rules.create as the engine thread serves it: the group, the create, the group parked for
// its save and landed; the save itself runs on the writer thread and is left out.
void BM_WriteGroupCreate(benchmark::State& st) {
  Setup s;
  if (!s.e) return st.SkipWithError("engine did not start");
  fill_managed(s, static_cast<int>(st.range(0)));
  const auto caller = engine::Caller::service("benchmark");
  int k = 0;
  for (auto _ : st) {
    model::RuleSpec spec;
    spec.name = "created " + std::to_string(k++);
    spec.program = "C:\\Tools\\created.exe";
    s.e->begin_writes();
    if (!s.e->create_rule(spec, model::Origin::Manual, std::nullopt, false, caller))
      return st.SkipWithError("create failed");
    auto ended = s.e->end_writes_parked();
    const bool saved = ended ? ended->has_value() : s.e->finish_writes({}).has_value();
    if (!saved) return st.SkipWithError("group failed");
  }
  st.counters["rules"] = static_cast<double>(s.e->state.rules.size());
}
BENCHMARK(BM_WriteGroupCreate)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace engine_rules_bench

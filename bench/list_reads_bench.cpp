// The list reads over large tables, each as it was answered before it kept an index (a view of
// every record, a copy and sort, a full reading of the day file) and as it is answered now:
// rules.list's page of 50 at 50,000 rules, wildcards.list at 50,000 wildcards and as many
// derived rules, audit.list's page of 50 over 100,000 entries in memory and in a day file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/audit/audit_log.hpp"
#include "core/audit/testing/plain_audit.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/engine/testing/plain_listings.hpp"
#include "core/json/value.hpp"
#include "core/memory/memory_firewall.hpp"

namespace list_reads_bench {

namespace api = kesp::core::api;
namespace audit = kesp::core::audit;
namespace backend = kesp::core::backend;
namespace engine = kesp::core::engine;
namespace fs = std::filesystem;
namespace json = kesp::core::json;
namespace memory = kesp::core::memory;
namespace model = kesp::core::model;
namespace time = kesp::core::time;

using engine::testing::sequential_id;

constexpr int kRules = 50'000;
constexpr int kWildcards = 50'000;
constexpr int kAudit = 100'000;

struct Engine {
  engine::testing::EngineHarness h;
  std::shared_ptr<memory::MemoryFirewallState> fw;
  std::optional<engine::Engine> e;

  Engine() {
    engine::EngineDeps d = h.deps();
    fw = static_cast<memory::MemoryFirewall*>(d.backend.get())->state();
    fw->held_rules().clear();
    auto started = engine::Engine::start("kesp", std::move(d));
    if (started) e.emplace(std::move(*started));
  }
};

// 30,000 rules of other programs and 20,000 of kesp's, each with its managed record.
Engine& rules_engine() {
  static const std::unique_ptr<Engine> s = [] {
    auto made = std::make_unique<Engine>();
    Engine& m = *made;
    for (int i = 0; i < kRules * 3 / 5; ++i) {
      model::FwRule r;
      r.name = "Vendor app " + std::to_string(i);
      r.grouping = "@vendor.dll,-" + std::to_string(i);
      if (i % 2 == 0) r.application = "C:\\Program Files\\Other\\app" + std::to_string(i) + ".exe";
      m.fw->held_rules().push_back(std::move(r));
    }
    for (int i = 0; i < kRules * 2 / 5; ++i) {
      model::ManagedRule r;
      r.id = sequential_id(100000 + static_cast<std::uint64_t>(i));
      r.spec.name = "managed " + std::to_string(i);
      r.spec.program = "C:\\Tools\\t" + std::to_string(i) + ".exe";
      r.firewall_name = backend::rule_name(r.spec.name, r.id);
      m.fw->held_rules().push_back(engine::Engine::managed_fw_rule("kesp", r));
      m.e->state.rules.push_back(std::move(r));
    }
    return made;
  }();
  return *s;
}

api::RulesListParams rules_page() {
  api::RulesListParams p;
  p.limit = 50;
  p.offset = 20000;
  return p;
}

void BM_RulesPage50Of50kPlain(benchmark::State& st) {
  auto& s = rules_engine();
  for (auto _ : st) {
    auto page = engine::testing::scanned_listing(*s.e, rules_page());
    if (page.total != kRules || page.items.size() != 50)
      return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RulesPage50Of50kPlain)->Unit(benchmark::kMillisecond);

void BM_RulesPage50Of50kIndexed(benchmark::State& st) {
  auto& s = rules_engine();
  for (auto _ : st) {
    auto page = s.e->list_rules(rules_page());
    if (!page || page->total != kRules || page->items.size() != 50)
      return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RulesPage50Of50kIndexed)->Unit(benchmark::kMillisecond);

// The same page after one managed rule changed: the index reads the managed rules again.
void BM_RulesPage50Of50kAfterManagedChange(benchmark::State& st) {
  auto& s = rules_engine();
  std::uint64_t n = 0;
  for (auto _ : st) {
    s.e->state.rules[0].revision = ++n;
    auto page = s.e->list_rules(rules_page());
    if (!page || page->items.size() != 50) return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RulesPage50Of50kAfterManagedChange)->Unit(benchmark::kMillisecond);

// The index's freshness check against the managed rules, as it was: a comparison of what the
// views take from each of the 20,000 managed rules with the state's, at every listing. Now one
// comparison of the rules' stamp.
void BM_RulesFreshnessByComparison(benchmark::State& st) {
  auto& s = rules_engine();
  struct Taken {
    kesp::core::uuid::Uuid id;
    std::uint64_t revision = 0;
    std::string name;
    model::Origin origin = model::Origin::Manual;
    std::optional<time::Timestamp> expires_at;
    bool until_boot = false;
  };
  std::vector<Taken> taken;
  for (const auto& r : s.e->state.rules.items())
    taken.push_back(
        {r.id, r.revision, r.spec.name, r.origin, r.expires_at, r.until_boot.has_value()});
  for (auto _ : st) {
    const auto& rules = s.e->state.rules.items();
    const bool same = taken.size() == rules.size() &&
                      std::equal(taken.begin(), taken.end(), rules.begin(),
                                 [](const Taken& m, const model::ManagedRule& r) {
                                   return m.id == r.id && m.revision == r.revision &&
                                          m.origin == r.origin &&
                                          m.until_boot == r.until_boot.has_value() &&
                                          m.expires_at == r.expires_at && m.name == r.spec.name;
                                 });
    if (!same) return st.SkipWithError("rules changed");
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_RulesFreshnessByComparison)->Unit(benchmark::kMicrosecond);

void BM_RulesFreshnessByStamp(benchmark::State& st) {
  auto& s = rules_engine();
  const std::uint64_t seen = s.e->state.rules.stamp();
  for (auto _ : st) {
    const bool same = s.e->state.rules.stamp() == seen;
    if (!same) return st.SkipWithError("rules changed");
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_RulesFreshnessByStamp)->Unit(benchmark::kMicrosecond);

// 50,000 wildcards, each with one derived rule.
Engine& wildcard_engine() {
  static const std::unique_ptr<Engine> s = [] {
    auto made = std::make_unique<Engine>();
    Engine& m = *made;
    for (int i = 0; i < kWildcards; ++i) {
      model::WildcardRule w;
      w.id = sequential_id(300000 + static_cast<std::uint64_t>(i));
      w.spec.name = "w" + std::to_string(i);
      w.spec.pattern = "C:\\Vendor" + std::to_string(i) + "\\*.exe";
      m.e->state.wildcards.push_back(w);
      model::DerivedRule d;
      d.id = sequential_id(900000 + static_cast<std::uint64_t>(i));
      d.wildcard_id = w.id;
      d.program = "C:\\Vendor" + std::to_string(i) + "\\a.exe";
      m.e->state.derived.push_back(std::move(d));
    }
    return made;
  }();
  return *s;
}

void BM_WildcardsList50kPlain(benchmark::State& st) {
  auto& s = wildcard_engine();
  for (auto _ : st) {
    auto all = engine::testing::scanned_wildcards(*s.e);
    if (all.items.size() != kWildcards) return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_WildcardsList50kPlain)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WildcardsList50kIndexed(benchmark::State& st) {
  auto& s = wildcard_engine();
  for (auto _ : st) {
    auto all = s.e->list_wildcards();
    if (all.items.size() != kWildcards || all.items[7].derived_count != 1)
      return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_WildcardsList50kIndexed)->Unit(benchmark::kMillisecond);

// Entries as the engine writes them, 0.8 s apart: the 100,000 fill one day.
audit::AuditEntry audit_entry(std::int64_t i) {
  audit::AuditEntry e;
  e.time = time::Timestamp::from_unix_millis(1'735'689'600'000 + i * 800);
  e.client = model::ClientRef{i % 4 == 0 ? model::ClientKind::Mcp : model::ClientKind::Cli,
                              "claude-desktop", 4242};
  e.action = i % 3 == 0 ? "rule.create" : "rule.update";
  e.object = model::ObjectRef{model::ObjectType::Rule, "3f2a8d61-2c1e-4b7a-9d55-0c8e1f6a7b90"};
  e.reason = "allow the browser through the firewall";
  e.details = *json::parse(R"({"after":{"name":"browser","direction":"out","action":"allow"}})");
  return e;
}

struct MemoryAudit {
  audit::MemoryAuditLog log;
  std::vector<audit::AuditEntry> appended;
  MemoryAudit() {
    for (std::int64_t i = 0; i < kAudit; ++i) {
      appended.push_back(audit_entry(i));
      (void)log.append(appended.back());
    }
  }
};

MemoryAudit& memory_audit() {
  static MemoryAudit m;
  return m;
}

audit::AuditQuery audit_page(bool filtered) {
  audit::AuditQuery q;
  q.limit = 50;
  if (filtered) {
    q.action = "rule.create";
    q.client_kind = model::ClientKind::Mcp;
  }
  return q;
}

void BM_AuditMemoryPage50Of100kPlain(benchmark::State& st) {
  auto& m = memory_audit();
  const bool filtered = st.range(0) != 0;
  for (auto _ : st) {
    auto page = audit::testing::plain_memory_query(m.appended, audit_page(filtered));
    if (page.size() != 50) return st.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_AuditMemoryPage50Of100kPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AuditMemoryPage50Of100kIndexed(benchmark::State& st) {
  auto& m = memory_audit();
  const bool filtered = st.range(0) != 0;
  for (auto _ : st) {
    auto page = m.log.query(audit_page(filtered));
    if (!page || page->size() != 50) return st.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_AuditMemoryPage50Of100kIndexed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same entries in their day files, written as the log writes them.
struct FileAudit {
  fs::path root;
  std::unique_ptr<audit::FileAuditLog> log;
  FileAudit() {
    root = fs::temp_directory_path() / "kesp-list-reads-bench";
    fs::remove_all(root);
    log = std::move(*audit::FileAuditLog::open(root / "audit"));
    std::map<std::string, std::string> files;
    for (std::int64_t i = 0; i < kAudit; ++i) {
      const auto e = audit_entry(i);
      std::string& text = files[audit::day_file_name(e.time)];
      json::append_text(text, e);
      text.push_back('\n');
    }
    for (const auto& [name, text] : files)
      std::ofstream(log->folder() / name, std::ios::binary) << text;
  }
  ~FileAudit() { fs::remove_all(root); }
};

FileAudit& file_audit() {
  static FileAudit f;
  return f;
}

void BM_AuditFilePage50Of100kPlain(benchmark::State& st) {
  auto& f = file_audit();
  const bool filtered = st.range(0) != 0;
  for (auto _ : st) {
    auto page = audit::testing::plain_file_query(f.log->folder(), audit_page(filtered));
    if (!page || page->size() != 50) return st.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_AuditFilePage50Of100kPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Once the index holds the files; the first query reads them as the plain one does.
void BM_AuditFilePage50Of100kIndexed(benchmark::State& st) {
  auto& f = file_audit();
  const bool filtered = st.range(0) != 0;
  for (auto _ : st) {
    auto page = f.log->query(audit_page(filtered));
    if (!page || page->size() != 50) return st.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_AuditFilePage50Of100kIndexed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An append and the page after it: the index takes the appended line in without a reading.
void BM_AuditFileAppendThenPage50(benchmark::State& st) {
  auto& f = file_audit();
  std::int64_t i = kAudit;
  for (auto _ : st) {
    if (!f.log->append(audit_entry(i++))) return st.SkipWithError("append failed");
    auto page = f.log->query(audit_page(false));
    if (!page || page->size() != 50) return st.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_AuditFileAppendThenPage50)->Unit(benchmark::kMillisecond);

}  // namespace list_reads_bench

// The list reads over large tables, each as it was answered before it kept an index (a view of
// every record, a copy and sort, a full reading of the day file) and as it is answered now:
// rules.list's page of 50 at 50,000 rules, wildcards.list at 50,000 wildcards and as many
// derived rules, audit.list's page of 50 over 100,000 entries in memory and in a day file,
// rules.list's filtered page, connections.list over the most connections the monitor keeps (a
// week of full days), traffic.stats over the most usage rows kept, and the bounded reads of
// alerts, notifications and the blocked ring.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/api/monitor_records.hpp"
#include "core/api/notification_results.hpp"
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
#include "core/monitor/monitor.hpp"

namespace list_reads_bench {

namespace api = kesp::core::api;
namespace audit = kesp::core::audit;
namespace backend = kesp::core::backend;
namespace engine = kesp::core::engine;
namespace fs = std::filesystem;
namespace json = kesp::core::json;
namespace memory = kesp::core::memory;
namespace monitor = kesp::core::monitor;
namespace model = kesp::core::model;
namespace time = kesp::core::time;

using engine::testing::sequential_id;

// Times each list read over large, fixed data sets, mostly in pairs. A function-local static
// builds each data set on first use, before the caller's timed loop, and the benchmarks of one
// area share it. The plain variants call scanning helpers from the testing namespaces, the indexed
// ones the engine or log itself, with the same parameters. Loops check the size of the answer and
// leave with an error when it is off, so a wrong answer gives no timing. Some benchmarks change
// the shared data, so those checks rest on counts that such changes leave alone.
constexpr int kRules = 50'000;
constexpr int kWildcards = 50'000;
constexpr int kAudit = 100'000;

// Members are destroyed in reverse order, so the engine goes before the firewall state and the
// harness it was started from. If the start fails, e stays empty.
struct Engine {
  engine::testing::EngineHarness h;
  std::shared_ptr<memory::MemoryFirewallState> fw;
  std::optional<engine::Engine> e;

  Engine() {
    engine::EngineDeps d = h.deps();
    // Taken before d is moved into the engine. The builders use this pointer to put rules straight
    // into the memory firewall without going through engine calls.
    fw = engine::testing::EngineHarness::firewall_state(d);
    // Rules held from the start would add to the total, which the page benchmarks compare with
    // exactly kRules.
    fw->held_rules().clear();
    auto started = engine::Engine::start("kesp", std::move(d));
    if (started) e.emplace(std::move(*started));
  }
};

// 30,000 rules of other programs and 20,000 of kesp's, each with its managed record.
Engine& rules_engine() {
  // The engine lives on the heap until exit, and each caller gets the same one. A revision raised
  // by one benchmark is therefore still raised when the next one runs.
  static const std::unique_ptr<Engine> s = [] {
    auto made = std::make_unique<Engine>();
    Engine& m = *made;
    // kRules * 3 / 5 is 30,000 and the second loop's kRules * 2 / 5 is 20,000. Integer division
    // makes the two parts add up to kRules only while kRules is a multiple of 5.
    for (int i = 0; i < kRules * 3 / 5; ++i) {
      model::FwRule r;
      r.name = "Vendor app " + std::to_string(i);
      r.grouping = "@vendor.dll,-" + std::to_string(i);
      // Even numbers only, so 15,000 of these rules name a program and the other 15,000 have none.
      // The program filter "other" finds its matches here.
      if (i % 2 == 0) r.application = "C:\\Program Files\\Other\\app" + std::to_string(i) + ".exe";
      m.fw->held_rules().push_back(std::move(r));
    }
    for (int i = 0; i < kRules * 2 / 5; ++i) {
      model::ManagedRule r;
      r.id = sequential_id(100000 + static_cast<std::uint64_t>(i));
      r.spec.name = "managed " + std::to_string(i);
      r.spec.program = "C:\\Tools\\t" + std::to_string(i) + ".exe";
      // Needs the name and id set above. The firewall rule is then made from r before r is moved
      // into the state, so both sides carry the same record.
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
  // Deep in the listing, items 20,000 to 20,049 of 50,000, so the page can't be had by reading
  // only the start.
  p.offset = 20000;
  return p;
}

void BM_RulesPage50Of50kPlain(benchmark::State& st) {
  auto& s = rules_engine();
  for (auto _ : st) {
    auto page = engine::testing::scanned_listing(*s.e, rules_page());
    // The total covers all rules, not only the page, so a listing that lost rules is caught even
    // when it still fills its 50 items.
    if (page.total != kRules || page.items.size() != 50)
      return st.SkipWithError("unexpected listing");
    // Counts as a use of the page, so the compiler can't drop the work that made it. The other
    // loops do the same.
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RulesPage50Of50kPlain)->Unit(benchmark::kMillisecond);

void BM_RulesPage50Of50kIndexed(benchmark::State& st) {
  auto& s = rules_engine();
  for (auto _ : st) {
    auto page = s.e->list_rules(rules_page());
    // Unlike the scanning helper, list_rules can return an error in place of a page, so the page
    // is tested before it is read.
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
    // Written straight into the state, with no engine call to announce it, so the next listing has
    // to notice the change by itself. The number of rules stays the same.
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
  // The braced list below fills these fields by position, so their order must match it. until_boot
  // keeps only whether the rule has such a value, not the value itself.
  struct Taken {
    kesp::core::uuid::Uuid id;
    std::uint64_t revision = 0;
    std::string name;
    model::Origin origin = model::Origin::Manual;
    std::optional<time::Timestamp> expires_at;
    bool until_boot = false;
  };
  // The copy is made once, outside the timing. as_const selects the container's const access, so
  // walking the rules doesn't go through access meant for changing them.
  std::vector<Taken> taken;
  for (const auto& r : std::as_const(s.e->state.rules))
    taken.push_back(
        {r.id, r.revision, r.spec.name, r.origin, r.expires_at, r.until_boot.has_value()});
  for (auto _ : st) {
    const auto& rules = std::as_const(s.e->state.rules);
    // The sizes go first because std::equal with three iterators takes the second range to be at
    // least as long as the first. As nothing changes during the run, all 20,000 pairs are
    // compared, which is the full cost of a successful check.
    const bool same = taken.size() == rules.size() &&
                      std::equal(taken.begin(), taken.end(), rules.begin(),
                                 [](const Taken& m, const model::ManagedRule& r) {
                                   // The && chain stops at the first difference and leaves the
                                   // name, a string comparison, for last. On equal rules all six
                                   // comparisons run.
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
  // Read once before the loop. Nothing in the loop touches the rules, so the stamp must stay
  // equal, and the time is that of one number comparison however many rules there are.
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
      // Copied, not moved, because the derived rule below still needs w.id.
      m.e->state.wildcards.push_back(w);
      model::DerivedRule d;
      d.id = sequential_id(900000 + static_cast<std::uint64_t>(i));
      // Ties the derived rule to its wildcard and gives each wildcard a count of one. Number 7,
      // for instance, has the pattern C:\Vendor7\*.exe and the derived program C:\Vendor7\a.exe.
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
// Held to a single iteration, where the library would otherwise choose the count itself, so the
// reported time is one sample.
BENCHMARK(BM_WildcardsList50kPlain)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WildcardsList50kIndexed(benchmark::State& st) {
  auto& s = wildcard_engine();
  for (auto _ : st) {
    auto all = s.e->list_wildcards();
    // Looks at one item's derived_count as well, so a listing that returns the wildcards without
    // joining their derived rules fails.
    if (all.items.size() != kWildcards || all.items[7].derived_count != 1)
      return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_WildcardsList50kIndexed)->Unit(benchmark::kMillisecond);

// Entries as the engine writes them, 0.8 s apart: the 100,000 fill one day.
audit::AuditEntry audit_entry(std::int64_t i) {
  audit::AuditEntry e;
  // The base is midnight UTC at the start of 2025. Entry 99,999 comes 79,999.2 s later, still
  // within the 86,400 s of that day, so the whole set falls on one UTC day.
  e.time = time::Timestamp::from_unix_millis(1'735'689'600'000 + i * 800);
  // Every fourth entry is from Mcp and every third is a rule.create, so both hold for every
  // twelfth: 0, 12, 24 and so on, 8,334 of the 100,000. A filtered page of 50 thus spans about 600
  // neighbouring entries.
  e.client = model::ClientRef{i % 4 == 0 ? model::ClientKind::Mcp : model::ClientKind::Cli,
                              "claude-desktop", 4242};
  e.action = i % 3 == 0 ? "rule.create" : "rule.update";
  e.object = model::ObjectRef{model::ObjectType::Rule, "3f2a8d61-2c1e-4b7a-9d55-0c8e1f6a7b90"};
  e.reason = "allow the browser through the firewall";
  e.details = *json::parse(R"({"after":{"name":"browser","direction":"out","action":"allow"}})");
  return e;
}

// Holds the entries twice in the same order: in the log, which answers the indexed query, and in a
// plain vector, which the scanning query reads.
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
  // Both conditions must hold at once. Without them the page is simply 50 entries of the whole
  // log.
  if (filtered) {
    q.action = "rule.create";
    q.client_kind = model::ClientKind::Mcp;
  }
  return q;
}

void BM_AuditMemoryPage50Of100kPlain(benchmark::State& st) {
  auto& m = memory_audit();
  // Argument 0 asks for the unfiltered page and 1 for the filtered one. Each Arg on the
  // registration is a run of its own.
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
    // Removed before the log is opened, so files left by a run that was cut short can't add
    // entries to this one.
    fs::remove_all(root);
    log = std::move(*audit::FileAuditLog::open(root / "audit"));
    // Collects the whole text of each day under its file name, one JSON entry per line, so each
    // file is opened and written once instead of 100,000 times.
    std::map<std::string, std::string> files;
    for (std::int64_t i = 0; i < kAudit; ++i) {
      const auto e = audit_entry(i);
      std::string& text = files[audit::day_file_name(e.time)];
      json::append_text(text, e);
      text.push_back('\n');
    }
    // Goes past the log's own append and straight into its folder, before any query is made.
    // Binary mode keeps each newline a single byte on Windows too.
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
    // Gets only the folder, so each pass has to take its entries from the files there and can use
    // nothing the log keeps in memory.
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
  // Carries on where the stored entries end, at 80,000 s into the day. The day has room up to
  // entry 107,999, so after 8,000 appends the entries belong to the next day. The appended entries
  // stay in the shared log; benchmarks run in the order they are registered by default, so the
  // other file benchmarks come before this one.
  std::int64_t i = kAudit;
  for (auto _ : st) {
    if (!f.log->append(audit_entry(i++))) return st.SkipWithError("append failed");
    auto page = f.log->query(audit_page(false));
    if (!page || page->size() != 50) return st.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_AuditFileAppendThenPage50)->Unit(benchmark::kMillisecond);

// A filtered page: the text filter ("tools", in the programs of the 20,000 managed rules) or the
// program filter ("other", in 15,000 programs of other vendors).
api::RulesListParams filtered_rules_page(bool text) {
  api::RulesListParams p;
  p.limit = 50;
  // Either filter must match at least 1,050 rules for a full page at this offset. The text filter
  // has 20,000 to draw on and the program filter 15,000.
  p.offset = 1000;
  if (text) {
    p.text = "Tools";
  } else {
    // Lower case, while the stored programs say "Other", so the page fills only if the filter
    // ignores case.
    p.program = "other";
  }
  return p;
}

void BM_RulesFilteredPage50Of50kPlain(benchmark::State& st) {
  auto& s = rules_engine();
  // Here argument 0 is the text filter and 1 the program filter.
  const bool text = st.range(0) == 0;
  for (auto _ : st) {
    auto page = engine::testing::scanned_listing(*s.e, filtered_rules_page(text));
    if (page.items.size() != 50) return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RulesFilteredPage50Of50kPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RulesFilteredPage50Of50kIndexed(benchmark::State& st) {
  auto& s = rules_engine();
  const bool text = st.range(0) == 0;
  for (auto _ : st) {
    auto page = s.e->list_rules(filtered_rules_page(text));
    if (!page || page->items.size() != 50) return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RulesFilteredPage50Of50kIndexed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The text filter's page after one managed rule changed: the index joins the managed rules again.
void BM_RulesTextPageAfterManagedChange(benchmark::State& st) {
  auto& s = rules_engine();
  std::uint64_t n = 0;
  for (auto _ : st) {
    s.e->state.rules[0].revision = ++n;
    auto page = s.e->list_rules(filtered_rules_page(true));
    if (!page || page->items.size() != 50) return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RulesTextPageAfterManagedChange)->Unit(benchmark::kMillisecond);

constexpr int kDayConnections = 20'000;
constexpr int kStoredDays = 7;

// One full day of connections: 200 programs, internet and local addresses, a last time every
// four seconds, a host name on a third of them.
monitor::ConnectionTable connection_day(monitor::DayNumber day) {
  monitor::ConnectionTable table;
  const std::int64_t start = day * 86'400;
  for (int i = 0; i < kDayConnections; ++i) {
    model::ConnectionEntry e;
    const std::string name = "p" + std::to_string(i % 200) + ".exe";
    e.key = "c:\\apps\\" + name;
    e.program = "C:\\Apps\\" + name;
    e.label = name;
    e.protocol = i % 5 == 0 ? model::Protocol::udp() : model::Protocol::tcp();
    // i / 256 and i % 256 together identify i, and i / 256 gets no higher than 78, so no address
    // comes twice. For i = 1000 that gives 10.1.3.232. Every fourth address is a local one, which
    // leaves 15,000 a day for the internet-only filter.
    e.remote_address = (i % 4 == 0 ? "10.1." : "203.0.") + std::to_string(i / 256 % 256) + "." +
                       std::to_string(i % 256);
    e.port = static_cast<std::uint16_t>(i % 3 == 0 ? 443 : 1000 + i % 500);
    // The same third that uses port 443; the others have ports from 1000 to 1499.
    if (i % 3 == 0) e.host = "host" + std::to_string(i) + ".example.com";
    // With 20,000 entries neither remainder wraps: the last entry has 39,998 s here and 79,996 s
    // below. So first never comes after last, and both stay within the day.
    e.first = time::Timestamp::from_unix(start + (i * 2) % 86'400);
    e.last = time::Timestamp::from_unix(start + (i * 4) % 86'400);
    e.sent = static_cast<std::uint64_t>(i);
    e.connections = 1;
    // Copies the fields out of e before e is moved into the table on the next line.
    monitor::ConnectionKey key{e.key, e.remote_address, e.protocol, e.port};
    table.emplace(std::move(key), std::move(e));
  }
  return table;
}

// Today at noon with a full table, and the seven days before it stored in their documents.
Engine& connections_engine() {
  static const std::unique_ptr<Engine> s = [] {
    auto made = std::make_unique<Engine>();
    Engine& m = *made;
    const time::Timestamp now = time::Timestamp::from_civil(2025, 3, 10, 12);
    m.h.clock.set(now);
    auto& mon = m.e->monitor;
    const monitor::DayNumber today = monitor::day_of(now);
    for (monitor::DayNumber day = today - kStoredDays; day < today; ++day) {
      mon.closed_days[day] = connection_day(day);
      // Marks the day as one that flush has to write to the store.
      mon.dirty_days.insert(day);
    }
    // Today's table is filled only after this, so the flush deals with the seven closed days
    // alone. If it fails, the engine is returned without a table for today.
    if (!mon.flush(*m.e->deps.monitor_store, now, true)) return made;
    mon.day_connections = connection_day(today);
    mon.connection_day = today;
    return made;
  }();
  return *s;
}

// The whole week, unfiltered; the text filter "443"; the program filter "p7"; internet only.
api::ConnectionsListParams connections_page(std::int64_t kind) {
  api::ConnectionsListParams p;
  // Earlier than the oldest stored day, 3 March, so the start time cuts nothing off and the query
  // covers all eight tables, 160,000 connections.
  p.since = time::Timestamp::from_civil(2025, 3, 1);
  p.limit = 50;
  if (kind == 1) p.text = "443";
  if (kind == 2) p.program = "p7";
  if (kind == 3) p.internet_only = true;
  return p;
}

void BM_ConnectionsPage50OfWeekPlain(benchmark::State& st) {
  auto& s = connections_engine();
  for (auto _ : st) {
    auto page = engine::testing::scanned_connections(*s.e, connections_page(st.range(0)));
    if (!page || page->items.size() != 50) return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ConnectionsPage50OfWeekPlain)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

void BM_ConnectionsPage50OfWeekIndexed(benchmark::State& st) {
  auto& s = connections_engine();
  for (auto _ : st) {
    auto page = s.e->connections_list(connections_page(st.range(0)));
    if (!page || page->items.size() != 50) return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ConnectionsPage50OfWeekIndexed)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

// The same page after an intake touched today's table, as the monitor's tick does every second.
void BM_ConnectionsPage50AfterIntake(benchmark::State& st) {
  auto& s = connections_engine();
  auto& table = s.e->monitor.day_connections;
  auto touched = table.begin();
  std::int64_t n = 0;
  for (auto _ : st) {
    // Changes the entry in place and leaves its key alone, so the table keeps its shape and the
    // iterator stays valid across passes.
    touched->second.last = time::Timestamp::from_civil(2025, 3, 10, 12).plus_seconds(++n);
    // Moves to another entry each pass and starts over at the end, so the iterator never rests on
    // end().
    if (++touched == table.end()) touched = table.begin();
    auto page = s.e->connections_list(connections_page(0));
    if (!page || page->items.size() != 50) return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ConnectionsPage50AfterIntake)->Unit(benchmark::kMillisecond);

// The usage rows of 300 programs: hourly ones for the 48 hours kept, daily ones for the 30 days.
Engine& usage_engine() {
  static const std::unique_ptr<Engine> s = [] {
    auto made = std::make_unique<Engine>();
    Engine& m = *made;
    const time::Timestamp now = time::Timestamp::from_civil(2025, 3, 10, 12);
    m.h.clock.set(now);
    auto add = [](monitor::UsageRows& rows, std::int64_t start, int program) {
      model::UsageRow row;
      row.hour = time::Timestamp::from_unix(start);
      row.key = "c:\\apps\\p" + std::to_string(program) + ".exe";
      row.label = "p" + std::to_string(program) + ".exe";
      // The remainder depends only on the start time, so in any one hour or day two neighbouring
      // programs differ by exactly 1,000 bytes. Their totals never tie, and the ranking is the
      // same on every run.
      row.sent = static_cast<std::uint64_t>(program * 1000 + start % 977);
      // std::move is only a cast here. The row is moved inside emplace, after RowKey has copied
      // row.key.
      rows.emplace(monitor::RowKey{start, row.key}, std::move(row));
    };
    // Rounds down to the full hour, and the next line to midnight UTC. With the clock at 12:00 the
    // hour is unchanged and the day begins twelve hours earlier.
    const std::int64_t hour = now.unix_seconds() / 3600 * 3600;
    const std::int64_t day = now.unix_seconds() / 86'400 * 86'400;
    for (int p = 0; p < 300; ++p) {
      for (std::int64_t h = 0; h < 48; ++h) add(m.e->monitor.hourly, hour - h * 3600, p);
      // Runs from 8 March back to 7 February. The longest query, 720 hours, reaches back to noon
      // on 8 February, so there are rows for its whole span. In all that makes 14,400 hourly and
      // 9,000 daily rows.
      for (std::int64_t d = 2; d < 32; ++d) add(m.e->monitor.daily, day - d * 86'400, p);
    }
    return made;
  }();
  return *s;
}

// traffic.stats of the default 24 hours and of the longest 720.
void BM_TrafficStats300ProgramsPlain(benchmark::State& st) {
  auto& s = usage_engine();
  api::TrafficStatsParams p;
  p.hours = static_cast<std::uint32_t>(st.range(0));
  for (auto _ : st) {
    auto stats = engine::testing::scanned_traffic_stats(*s.e, p);
    // p sets no limit, so 50 is where the answer stops by default, out of 300 programs with
    // traffic.
    if (stats.programs.size() != 50) return st.SkipWithError("unexpected stats");
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_TrafficStats300ProgramsPlain)->Arg(24)->Arg(720)->Unit(benchmark::kMillisecond);

void BM_TrafficStats300ProgramsIndexed(benchmark::State& st) {
  auto& s = usage_engine();
  api::TrafficStatsParams p;
  p.hours = static_cast<std::uint32_t>(st.range(0));
  for (auto _ : st) {
    auto stats = s.e->traffic_stats(p);
    if (stats.programs.size() != 50) return st.SkipWithError("unexpected stats");
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_TrafficStats300ProgramsIndexed)->Arg(24)->Arg(720)->Unit(benchmark::kMillisecond);

// The bounded reads at their limits: 1,000 alerts (every other one open), 50 notifications,
// a ring of 1,000 blocked connections of 20 programs. Each walks its store newest first.
Engine& bounded_engine() {
  static const std::unique_ptr<Engine> s = [] {
    auto made = std::make_unique<Engine>();
    Engine& m = *made;
    // The benchmark expects exactly 1,000 alerts, so any raised while the engine started have to
    // go.
    m.e->alerts.clear();
    for (int i = 0; i < 1000; ++i) {
      auto a = model::Alert::raise(model::AlertKind::ApplyFailed, model::ObjectRef::system(),
                                   "the rule could not be applied " + std::to_string(i));
      if (i % 2 == 0) a.state = model::AlertState::Acknowledged;
      m.e->alerts.push_back(std::move(a));
    }
    for (int i = 0; i < 50; ++i) {
      api::Notification n;
      n.id = sequential_id(500000 + static_cast<std::uint64_t>(i));
      n.program = "C:\\Apps\\n" + std::to_string(i) + ".exe";
      n.program_name = "n" + std::to_string(i) + ".exe";
      n.remote_address = "203.0.113.7";
      m.e->notifications.pending.push_back(std::move(n));
    }
    const time::Timestamp now = time::Timestamp::from_civil(2025, 3, 10, 12);
    for (int i = 0; i < 1000; ++i) {
      engine::BlockedEntry b;
      // From 1,000 s to 1 s before now, added oldest first, so the newest record is at the back of
      // the ring.
      b.record.time = now.plus_seconds(i - 1000);
      b.record.first_time = b.record.time;
      b.record.program = "C:\\Apps\\b" + std::to_string(i % 20) + ".exe";
      b.record.remote_address = "198.51.100." + std::to_string(i % 250);
      b.record.remote_port = 443;
      m.e->blocked.push_back(std::move(b));
    }
    return made;
  }();
  return *s;
}

void BM_AlertsList1000(benchmark::State& st) {
  auto& s = bounded_engine();
  const auto filter = st.range(0) == 0 ? model::AlertFilter::All : model::AlertFilter::Open;
  for (auto _ : st) {
    auto all = s.e->list_alerts(filter);
    if (all.items.size() != (st.range(0) == 0 ? 1000U : 500U))
      return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_AlertsList1000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_NotificationsList50(benchmark::State& st) {
  auto& s = bounded_engine();
  for (auto _ : st) {
    auto all = s.e->list_notifications();
    if (all.items.size() != 50) return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_NotificationsList50)->Unit(benchmark::kMicrosecond);

// The default page of 100, and the page of 50 of one program (one record in 20).
void BM_BlockedRingPage(benchmark::State& st) {
  auto& s = bounded_engine();
  api::BlockedListParams p;
  if (st.range(0) != 0) {
    p.limit = 50;
    // Lower case again, against a stored C:\Apps\b7.exe. The program has exactly 50 records, i =
    // 7, 27 and so on to 987, so filling the page takes the walk almost to the oldest record.
    p.program = "c:\\apps\\b7.exe";
  }
  for (auto _ : st) {
    auto page = s.e->blocked_list(p);
    if (page.items.size() != (st.range(0) == 0 ? 100U : 50U))
      return st.SkipWithError("unexpected listing");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_BlockedRingPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace list_reads_bench

// The drift pass over a firewall of 5,000 rules (3,000 of other programs, 1,000 managed, 1,000
// derived from one wildcard over 1,000 program files) with the rule guard on: the quiet pass that
// runs at every interval, on the in-memory firewall and on the simulated system firewall, and the
// pass that finds every derived rule deleted by another program and puts them all back, raising
// one alert each, with the state and alerts in files. KESP_BENCH_DIR picks the data folder of the
// last one (default: the system's temporary folder).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/api/guard_results.hpp"
#include "core/api/method_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/memory/memory_firewall.hpp"
#include "core/store/state_store.hpp"
#include "windows/firewall/sim_firewall.hpp"
#include "windows/firewall/windows_firewall.hpp"

namespace drift_bench {

namespace engine = kesp::core::engine;
namespace model = kesp::core::model;
namespace memory = kesp::core::memory;
namespace store = kesp::core::store;
namespace fw = kesp::windows::firewall;
namespace fs = std::filesystem;
using kesp::core::Result;
using kesp::core::Status;

constexpr int kForeign = 3000;
constexpr int kManaged = 1000;
constexpr int kDerived = 1000;
constexpr int kTotal = kForeign + kManaged + kDerived;

const engine::Caller& cli() {
  static const engine::Caller caller{model::ClientRef{model::ClientKind::Cli, "kesp", 42}, "bench"};
  return caller;
}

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

// Ids numbered in their first bytes: the firewall name carries the first eight hex digits of an
// id, so the harness's ids (numbered in their last bytes) would give every derived rule of one
// label the same name. Copies share the count.
class SpreadIds final : public engine::IdSource {
 public:
  kesp::core::uuid::Uuid new_v4() override {
    const std::uint32_t n = ++*next_;
    kesp::core::uuid::Uuid::Bytes b{};
    for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(n >> (8 * (3 - i)));
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return kesp::core::uuid::Uuid(b);
  }

 private:
  std::shared_ptr<std::uint32_t> next_ = std::make_shared<std::uint32_t>(0);
};

// Counts the saves a FileStore makes and the bytes each leaves in its file.
class CountingStore final : public store::StateStore {
 public:
  explicit CountingStore(fs::path dir) : inner_(dir), dir_(std::move(dir)) {}

  Result<model::State> load_state() override { return inner_.load_state(); }
  Status save_state(const model::State& s) override {
    auto st = inner_.save_state(s);
    ++state_saves;
    bytes += fs::file_size(dir_ / store::kStateFile);
    return st;
  }
  Result<std::vector<model::Alert>> load_alerts() override { return inner_.load_alerts(); }
  Status save_alerts(const std::vector<model::Alert>& a) override {
    auto st = inner_.save_alerts(a);
    ++alert_saves;
    bytes += fs::file_size(dir_ / store::kAlertsFile);
    return st;
  }

  std::uint64_t state_saves = 0;
  std::uint64_t alert_saves = 0;
  std::uint64_t bytes = 0;

 private:
  store::FileStore inner_;
  fs::path dir_;
};

struct TempDir {
  TempDir() {
    const char* base = std::getenv("KESP_BENCH_DIR");
    path = (base && *base ? fs::path(base) : fs::temp_directory_path()) /
           ("kesp-drift-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
};

// The engine over the in-memory firewall, its rules made through the engine's own operations.
struct Setup {
  engine::testing::EngineHarness h;
  SpreadIds ids;
  std::shared_ptr<memory::MemoryFirewallState> fw;
  std::optional<engine::Engine> e;
  std::string error;

  Setup() {
    for (int i = 0; i < kDerived; ++i)
      h.files->add_file("C:\\Apps\\app" + std::to_string(i) + "\\app.exe");
    engine::EngineDeps d = deps();
    fw = engine::testing::EngineHarness::firewall_state(d);
    fw->held_rules().clear();
    for (int i = 0; i < kForeign; ++i) fw->held_rules().push_back(foreign(i));
    auto started = engine::Engine::start("kesp", std::move(d));
    if (!started) {
      error = "engine did not start: " + started.error().message;
      return;
    }
    e.emplace(std::move(*started));
    for (int i = 0; i < kManaged; ++i) {
      model::RuleSpec spec;
      spec.name = "managed " + std::to_string(i);
      spec.program = "C:\\Tools\\t" + std::to_string(i) + ".exe";
      spec.direction = i % 2 == 0 ? model::Direction::In : model::Direction::Out;
      spec.protocol = model::Protocol::tcp();
      spec.remote_ports = "443";
      auto made = e->create_rule(spec, model::Origin::Manual, std::nullopt, false, cli());
      if (!made) {
        error = "create_rule: " + made.error().message;
        return;
      }
    }
    model::WildcardSpec w;
    w.name = "apps";
    w.pattern = "C:\\Apps\\**\\*.exe";
    if (auto made = e->create_wildcard(w, true, cli()); !made) {
      error = "create_wildcard: " + made.error().message;
      return;
    }
    if (!guard_on()) return;
    if (e->state.derived.size() != kDerived || fw->held_rules().size() != kTotal)
      error = "unexpected setup: " + std::to_string(e->state.derived.size()) + " derived, " +
              std::to_string(fw->held_rules().size()) + " firewall rules";
  }

  engine::EngineDeps deps() {
    engine::EngineDeps d = h.deps();
    d.ids = std::make_unique<SpreadIds>(ids);
    return d;
  }

  bool guard_on() {
    kesp::core::api::GuardSetParams on;
    on.enabled = true;
    if (auto set = e->guard_set(on, cli()); !set) {
      error = "guard_set: " + set.error().message;
      return false;
    }
    return true;
  }

  // One pass first: whatever the setup left for drift to settle is settled outside the timing.
  // Then a pass must change nothing.
  bool settle() {
    if (auto st = e->reconcile_drift(); !st) {
      error = "first pass: " + st.error().message;
      return false;
    }
    const std::size_t saves = h.faults->state_saves;
    const std::size_t alerts = e->alerts.size();
    if (auto st = e->reconcile_drift(); !st) {
      error = "second pass: " + st.error().message;
      return false;
    }
    if (h.faults->state_saves != saves || e->alerts.size() != alerts) {
      error = "the pass is not quiet: " + std::to_string(h.faults->state_saves - saves) +
              " saves, " + std::to_string(e->alerts.size() - alerts) + " alerts" +
              (e->alerts.empty() ? std::string() : ", last: " + e->alerts.back().message);
      return false;
    }
    return true;
  }

  // Another program deletes every derived rule.
  void delete_derived() {
    std::unordered_set<std::string> names;
    for (const auto& d : e->state.derived) names.insert(d.firewall_name);
    std::erase_if(fw->held_rules(), [&](const model::FwRule& r) { return names.contains(r.name); });
  }
};

void report(benchmark::State& st, const engine::Engine& e, std::size_t listed) {
  st.counters["rules"] = static_cast<double>(listed);
  st.counters["alerts"] = static_cast<double>(e.alerts.size());
}

void BM_DriftQuiet5000Memory(benchmark::State& st) {
  Setup s;
  if (s.error.empty()) s.settle();
  if (!s.error.empty()) return st.SkipWithError(s.error.c_str());
  const std::size_t saves = s.h.faults->state_saves;
  for (auto _ : st) {
    auto done = s.e->reconcile_drift();
    if (!done) return st.SkipWithError(done.error().message.c_str());
  }
  if (s.h.faults->state_saves != saves) st.SkipWithError("a quiet pass saved the state");
  report(st, *s.e, s.fw->held_rules().size());
}
BENCHMARK(BM_DriftQuiet5000Memory)->Unit(benchmark::kMillisecond);

// Every iteration builds its engine afresh (the restore limit would turn the third restore of a
// rule into a conflict) and times only the pass.
void BM_DriftRestore1000FileStore(benchmark::State& st) {
  std::uint64_t bytes = 0;
  std::uint64_t alert_saves = 0;
  std::uint64_t state_saves = 0;
  for (auto _ : st) {
    Setup s;
    if (s.error.empty()) s.settle();
    if (!s.error.empty()) return st.SkipWithError(s.error.c_str());
    TempDir dir;
    auto counting = std::make_unique<CountingStore>(dir.path);
    CountingStore& c = *counting;
    s.e->deps.store = std::move(counting);
    s.delete_derived();
    const std::size_t alerts = s.e->alerts.size();

    const auto start = std::chrono::steady_clock::now();
    auto done = s.e->reconcile_drift();
    const auto end = std::chrono::steady_clock::now();
    st.SetIterationTime(std::chrono::duration<double>(end - start).count());

    if (!done) return st.SkipWithError(done.error().message.c_str());
    if (s.fw->held_rules().size() != kTotal || s.e->alerts.size() != alerts + kDerived)
      return st.SkipWithError("the pass did not restore every rule with one alert each");
    bytes += c.bytes;
    alert_saves += c.alert_saves;
    state_saves += c.state_saves;
  }
  const auto n = static_cast<double>(st.iterations());
  st.counters["MB_written"] = static_cast<double>(bytes) / n / 1e6;
  st.counters["alert_saves"] = static_cast<double>(alert_saves) / n;
  st.counters["state_saves"] = static_cast<double>(state_saves) / n;
}
BENCHMARK(BM_DriftRestore1000FileStore)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

// The same rules on the simulated system firewall in a file: the engine is built on the in-memory
// firewall, its rules are copied into the store in one change, and a second engine starts over
// the same state with the Windows backend.
void BM_DriftQuiet5000SimFirewall(benchmark::State& st) {
  Setup s;
  if (!s.error.empty()) return st.SkipWithError(s.error.c_str());
  TempDir dir;
  const fs::path file = dir.path / "firewall.json";
  auto sim_store = fw::sim::open_file_store(file);
  const std::vector<model::FwRule> rules = s.fw->rules();
  auto filled = sim_store->update([&](fw::sim::SimDocument& doc) -> fw::ComStatus {
    for (const auto& r : rules) doc.rules.push_back({doc.next_id++, r});
    return {};
  });
  if (!filled) return st.SkipWithError("cannot fill the simulated firewall");
  s.e.reset();

  auto runtime = std::make_shared<fw::sim::SimRuntime>(sim_store);
  auto opened = fw::WindowsFirewall::open(runtime, [](std::string_view) {});
  if (!opened) return st.SkipWithError(opened.error().message.c_str());
  engine::EngineDeps d = s.deps();
  d.backend = std::move(*opened);
  auto started = engine::Engine::start("kesp", std::move(d));
  if (!started) return st.SkipWithError(started.error().message.c_str());
  s.e.emplace(std::move(*started));
  // The guard's accepted rules carry over: this backend lists the same rules.
  if (!s.settle()) return st.SkipWithError(s.error.c_str());

  const std::size_t saves = s.h.faults->state_saves;
  for (auto _ : st) {
    auto done = s.e->reconcile_drift();
    if (!done) return st.SkipWithError(done.error().message.c_str());
  }
  if (s.h.faults->state_saves != saves) st.SkipWithError("a quiet pass saved the state");
  report(st, *s.e, rules.size());
}
BENCHMARK(BM_DriftQuiet5000SimFirewall)->Unit(benchmark::kMillisecond);

}  // namespace drift_bench

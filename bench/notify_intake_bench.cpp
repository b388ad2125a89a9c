// One intake of 1,000 outbound attempts of 1,000 programs under the profile "medium", against
// 5,000 managed rules, 50 wildcards and 100 notification exceptions, none of which governs the
// programs: every attempt runs the whole notification rule and raises a notification.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/program_files.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/model/wildcard_rule.hpp"

namespace notify_intake_bench {

namespace engine = kesp::core::engine;
namespace model = kesp::core::model;

// Times one call of handle_blocked_events on an engine filled by hand. Rules and wildcards are
// written straight into the engine's state, while the exceptions go in through
// set_notify_exceptions. The attempts are built once as templates. Before each timed call the
// clock moves on, earlier results are cleared and fresh copies are queued in injected_events. The
// number of pending notifications after the last call shows whether the intended path ran.
constexpr int kPrograms = 1000;
constexpr int kRules = 5000;
constexpr int kWildcards = 50;
constexpr int kExceptions = 100;

std::string program(int i) { return "C:\\Apps\\Vendor" + std::to_string(i) + "\\app.exe"; }

// Every program file exists at the path it is named by; no folder holds anything.
class FakeProgramFiles final : public engine::ProgramFiles {
 public:
  engine::ScanResult list_executables(const kesp::core::path::CompiledPattern&) const override {
    return {};
  }
  engine::ScanResult list_executables_limited(const kesp::core::path::CompiledPattern&,
                                              std::uint64_t) const override {
    return {};
  }
  bool is_file(std::string_view) const override { return true; }
  std::optional<std::string> canonical_path(std::string_view p) const override {
    return std::string(p);
  }
  bool is_dir(std::string_view) const override { return false; }
};

void BM_NotifyIntake(benchmark::State& st) {
  engine::testing::EngineHarness h;
  engine::EngineDeps deps = h.deps();
  // The fake has to be in place before start, because deps is moved into the engine there.
  deps.program_files = std::make_unique<FakeProgramFiles>();
  auto e = engine::Engine::start("kesp", std::move(deps));
  if (!e) {
    st.SkipWithError("engine did not start");
    return;
  }
  e->state.settings.profile = model::Profile::Medium;

  auto& ids = *e->deps.ids;
  for (int i = 0; i < kRules; ++i) {
    model::ManagedRule r;
    r.id = ids.new_v4();
    r.spec.name = "rule " + std::to_string(i);
    r.spec.program = "C:\\Managed\\Tool" + std::to_string(i) + "\\tool.exe";
    // Direction alternates and every third rule blocks, so the mix repeats after six rules: rule 0
    // is Out and Block, rule 3 is In and Block, and the other four allow.
    r.spec.direction = i % 2 == 0 ? model::Direction::Out : model::Direction::In;
    r.spec.action = i % 3 == 0 ? model::Action::Block : model::Action::Allow;
    e->state.rules.push_back(std::move(r));
  }
  for (int i = 0; i < kWildcards; ++i) {
    model::WildcardRule w;
    w.id = ids.new_v4();
    w.spec.name = "wildcard " + std::to_string(i);
    w.spec.pattern = "C:\\Suites\\Suite" + std::to_string(i) + "\\**\\*.exe";
    w.spec.direction = i % 2 == 0 ? model::Direction::Out : model::Direction::In;
    w.base = "C:\\Suites\\Suite" + std::to_string(i);
    auto compiled = engine::Engine::compile_wildcard(*e->deps.program_files, w.spec.pattern,
                                                     std::string_view(w.base));
    if (!compiled) {
      st.SkipWithError("a wildcard did not compile");
      return;
    }
    // The compiled pattern is stored under the wildcard's id, apart from the wildcard itself. This
    // must come before the push_back below, which moves w away.
    e->wildcard_patterns.insert_or_assign(w.id, std::move(*compiled));
    e->state.wildcards.push_back(std::move(w));
  }
  std::vector<std::string> exceptions;
  for (int i = 0; i < kExceptions; ++i)
    exceptions.push_back("C:\\Games\\Game" + std::to_string(i) + "\\*.exe");
  const engine::Caller caller{model::ClientRef{model::ClientKind::Cli, "bench", 1}, "bench"};
  if (!e->set_notify_exceptions(exceptions, caller)) {
    st.SkipWithError("the exceptions were refused");
    return;
  }

  std::vector<model::BlockedConnection> events;
  for (int i = 0; i < kPrograms; ++i) {
    model::BlockedConnection ev;
    ev.program = program(i);
    ev.direction = model::Direction::Out;
    ev.protocol = model::Protocol::tcp();
    ev.local_address = "192.168.1.2";
    ev.remote_address = "203.0.113." + std::to_string(i % 250);
    ev.remote_port = 443;
    ev.count = 1;
    events.push_back(std::move(ev));
  }

  // Declared outside the loop so that the count of the last iteration can be checked after it.
  std::size_t raised = 0;
  for (auto _ : st) {
    st.PauseTiming();
    h.clock.advance(std::chrono::minutes(10));
    // Without clearing both, an iteration would start from the attempts and notifications the one
    // before it left behind.
    e->blocked.clear();
    e->notifications = {};
    // Taken by value: the copy gets its time and is moved into the queue, while the template stays
    // whole for the next iteration.
    for (auto ev : events) {
      ev.time = h.clock.wall();
      e->injected_events.push_back(std::move(ev));
    }
    st.ResumeTiming();
    auto changes = e->handle_blocked_events();
    benchmark::DoNotOptimize(changes);
    raised = e->notifications.pending.size();
  }
  // The 1,000 attempts are expected to leave the pending list at exactly kMaxPending. Any other
  // size means that the loop timed different work.
  if (raised != engine::kMaxPending) st.SkipWithError("the attempts did not raise notifications");
}
BENCHMARK(BM_NotifyIntake)->Unit(benchmark::kMillisecond);

}  // namespace notify_intake_bench

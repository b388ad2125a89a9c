// 5,000 rules from the service into a main window's `rules`: the rules loader's five pages read
// through the bridge, collected, applied on the UI thread and the visible rows rebuilt. A
// QCoreApplication's event loop brings the pages back, as on the desktop's UI thread.
// bench/ui_state_bench.sh starts the service on the memory backend and passes its pipe in
// KESP_BENCH_PIPE; the first run adds the rules it lacks (dev.foreign_rule).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/json/value.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/bridge/step_queue.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/runtime/manual_clock.hpp"
#include "ui/runtime/testing/manual_runner.hpp"

namespace ui_state_rules_bench {

namespace api = kesp::core::api;
namespace json = kesp::core::json;
using namespace kesp::ui;
using namespace std::chrono_literals;

constexpr std::size_t kRules = 5000;

QCoreApplication& qt() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents();
  }
  return true;
}

// Adds foreign rules until the service lists `kRules`.
bool seed(const std::string& pipe) {
  bridge::StepQueue queue;
  auto b = bridge::Bridge::create(pipe, queue.poster());
  if (!b) return false;
  api::RulesListParams count;
  count.limit = 1;
  auto listed = bridge::await_call<api::RulesListResult>(
      queue, [&](bridge::Completion<api::RulesListResult> done) {
        (*b)->call_rules_list(count, std::move(done));
      });
  if (!listed) return false;
  for (std::uint64_t i = listed->total; i < kRules; ++i) {
    json::Value rule = {{"name", "Bench rule " + std::to_string(i)},
                        {"description", ""},
                        {"grouping", ""},
                        {"application", "C:\\Bench\\p" + std::to_string(i) + ".exe"},
                        {"service", nullptr},
                        {"direction", "out"},
                        {"action", "allow"},
                        {"protocol", 256},
                        {"local_ports", ""},
                        {"remote_ports", "443"},
                        {"remote_addresses", ""},
                        {"enabled", true},
                        {"profiles", 2147483647}};
    auto added = bridge::await_call<json::Value>(queue, [&](bridge::Completion<json::Value> done) {
      (*b)->call_value("dev.foreign_rule", {{"add", rule}}, std::move(done));
    });
    if (!added) return false;
  }
  return true;
}

void BM_LoadRules(benchmark::State& state) {
  const char* pipe = std::getenv("KESP_BENCH_PIPE");
  if (pipe == nullptr) {
    state.SkipWithError("KESP_BENCH_PIPE is not set (run bench/ui_state_bench.sh)");
    return;
  }
  qt();
  if (!seed(pipe)) {
    state.SkipWithError("cannot add the rules");
    return;
  }
  runtime::Dispatcher dispatcher;
  runtime::ManualClock clock;  // the window's loops wait for it; it never moves
  runtime::testing::ManualRunner runner;
  runtime::Services services;
  services.dispatcher = &dispatcher;
  services.scheduler = &clock;
  services.clock = &clock;
  services.background = &runner;
  services.query_service = [] { return service::QueryAnswer(service::NotInstalled{}); };
  services.check_ai_clients = [] { return runtime::AiClients{}; };
  auto b = bridge::Bridge::create(pipe, dispatcher.poster());
  if (!b) {
    state.SkipWithError("no bridge");
    return;
  }
  app::KespApp window(services, *b, Page::Overview);
  if (!pump_until([&] { return std::holds_alternative<api::StatusResult>(window.status()); })) {
    state.SkipWithError("no status");
    return;
  }
  for (auto _ : state) {
    window.rules_page().load();
    if (!pump_until([&] { return !window.rules_page().rules_loading(); }) ||
        window.rules_page().rules().size() < kRules) {
      state.SkipWithError("the rules did not load");
      break;
    }
  }
  state.counters["rules"] = static_cast<double>(window.rules_page().rules().size());
}

BENCHMARK(BM_LoadRules)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace ui_state_rules_bench

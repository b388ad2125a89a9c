// The engine thread under file bursts while another client reads all along, on real files and a
// real state file: a 5,000-file folder moved under a wildcard over 20,000 programs, and 1,000
// single new files, each its own batch, 2 ms apart, at 100,000 programs. The per-file road (one
// save per file, as before batches) runs beside the batch road in the same run, over fewer files
// of the same kind.
//
// Aims: no read waits more than 100 ms at 20,000 programs; every rule of the burst made; one
// save per burst. Counters: wait_max_ms and wait_p99_ms (the reads' waits while the burst is
// handled), reads, rules (made for the burst), saves (state saves while it was handled),
// rules_per_s, burst_ms (from the first change sent to the last rule made), save_ms (the mean
// time of one state save).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/audit/audit_log.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/program_files.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/path/path.hpp"
#include "core/store/state_store.hpp"
#include "service/engine_thread.hpp"
#include "service/watcher.hpp"

namespace watcher_batch_bench {

namespace fs = std::filesystem;
namespace engine = kesp::core::engine;
namespace model = kesp::core::model;
namespace api = kesp::core::api;
namespace service = kesp::service;
using steady = std::chrono::steady_clock;

constexpr std::string_view kPattern = "C:\\Apps\\**\\*.exe";
constexpr auto kGiveUp = std::chrono::seconds(600);
constexpr auto kReadGap = std::chrono::milliseconds(2);
// How far apart the single files arrive: each is its own batch when it reaches the watcher.
constexpr auto kArrivalGap = std::chrono::milliseconds(2);

double ms(steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The file store, counting its saves for the reading side.
class CountingStore final : public kesp::core::store::StateStore {
 public:
  CountingStore(fs::path dir, std::shared_ptr<std::atomic<std::size_t>> saves,
                std::shared_ptr<std::atomic<std::int64_t>> save_ns)
      : inner_(std::move(dir)), saves_(std::move(saves)), save_ns_(std::move(save_ns)) {}
  kesp::core::Result<model::State> load_state() override { return inner_.load_state(); }
  kesp::core::Status save_state(const model::State& s) override {
    ++*saves_;
    const auto t0 = steady::now();
    auto st = inner_.save_state(s);
    *save_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - t0).count();
    return st;
  }
  kesp::core::Result<std::vector<model::Alert>> load_alerts() override {
    return inner_.load_alerts();
  }
  kesp::core::Status save_alerts(const std::vector<model::Alert>& a) override {
    return inner_.save_alerts(a);
  }

 private:
  kesp::core::store::FileStore inner_;
  std::shared_ptr<std::atomic<std::size_t>> saves_;
  std::shared_ptr<std::atomic<std::int64_t>> save_ns_;
};

// A data directory whose state holds `programs` derived rules of one wildcard over C:\Apps, and
// a drive folder for the new files; both under one temporary folder, removed at the end.
struct World {
  fs::path root;
  fs::path drives;
  engine::testing::EngineHarness h;
  std::shared_ptr<std::atomic<std::size_t>> saves = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> save_ns =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::optional<engine::Engine> e;

  explicit World(std::size_t programs) {
    std::string tmpl = (fs::temp_directory_path() / "kesp-batch-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    drives = root / "drives";
    fs::create_directories(drives / "C" / "Apps");
    fs::create_directories(root / "data" / "audit");
    setenv("KESP_DRIVES", drives.c_str(), 1);

    model::State s;
    model::WildcardRule w;
    w.id = engine::testing::sequential_id(900000);
    w.spec.name = "apps";
    w.spec.pattern = std::string(kPattern);
    w.base = "C:\\Apps";
    w.broad = false;
    w.revision = 1;
    w.created_at = h.clock.wall();
    w.updated_at = w.created_at;
    s.wildcards.push_back(w);
    s.derived.reserve(programs);
    for (std::size_t i = 0; i < programs; ++i) {
      model::DerivedRule d;
      d.id = engine::testing::sequential_id(1000000 + i);
      d.wildcard_id = w.id;
      d.program = "C:\\Apps\\Vendor" + std::to_string(i / 100) + "\\app" + std::to_string(i) +
                  "\\bin\\app" + std::to_string(i) + ".exe";
      d.program_key = kesp::core::path::program_key(d.program);
      d.created_at = w.created_at;
      d.firewall_name =
          kesp::core::backend::rule_name("app" + std::to_string(i) + ".exe (apps)", d.id);
      s.derived.push_back(std::move(d));
    }
    if (!kesp::core::store::FileStore(root / "data").save_state(s)) std::abort();

    engine::EngineDeps d = h.deps();
    d.program_files = std::make_unique<engine::LocalProgramFiles>();
    d.store = std::make_unique<CountingStore>(root / "data", saves, save_ns);
    auto audit = kesp::core::audit::FileAuditLog::open(root / "data" / "audit");
    if (!audit) std::abort();
    d.audit_log = std::move(*audit);
    auto started = engine::Engine::start("kesp", std::move(d));
    if (!started) std::abort();
    e.emplace(std::move(*started));
    engine::Engine::install_program_jobs(e->jobs);
    // Only the file events run: no periodic walk of the tree during the measurement.
    e->jobs.rescan_programs = nullptr;
    e->jobs.check_missing_programs = nullptr;
    // The first tick's jobs (expiry, pruning) are done before anything is measured; the harness
    // clock stands still, so they are not due again.
    (void)e->tick();
  }
  ~World() {
    e.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
    unsetenv("KESP_DRIVES");
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // `count` program files in folders of 100 under C:\<top>\<name>.
  void make_files(const std::string& top, const std::string& name, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path folder = drives / "C" / top / name / ("s" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(folder);
      std::ofstream(folder / ("f" + std::to_string(i) + ".exe")) << "MZ";
    }
  }
  std::size_t derived_count() const { return e->state.derived.size(); }
};

// One read of another client, as the pipe server hands it over; waits for the reply.
struct Reader {
  std::vector<double> waits_ms;
  std::atomic<bool> stop{false};
  std::uint64_t derived = 0;

  // Reads until `want` derived rules are reported (or the give-up time passed).
  void run(const service::EngineSender& tx, std::uint64_t want) {
    const auto started = steady::now();
    std::uint64_t id = 0;
    while (!stop && steady::now() - started < kGiveUp) {
      service::RequestMessage m;
      m.session.client = model::ClientRef{model::ClientKind::Cli, "bench", 1};
      m.session.admin = true;
      m.request = std::make_unique<api::RpcRequest>(
          api::RpcRequest::make(++id, "wildcards.list", kesp::core::json::Value::object()));
      auto done = std::make_shared<std::promise<std::uint64_t>>();
      auto answered = done->get_future();
      m.reply = [done](const kesp::core::dispatch::Session&, const api::RpcResponse& r) {
        std::uint64_t n = 0;
        if (r.result)
          for (const auto& w : (*r.result)["items"]) n += w["derived_count"].get<std::uint64_t>();
        done->set_value(n);
      };
      const auto t0 = steady::now();
      if (!tx.send(std::move(m))) break;
      derived = answered.get();
      waits_ms.push_back(ms(steady::now() - t0));
      if (derived >= want) break;
      std::this_thread::sleep_for(kReadGap);
    }
  }
};

struct Measured {
  double wait_max = 0;
  double wait_p99 = 0;
  std::size_t reads = 0;
  double burst_ms = 0;
};

// Runs the engine thread over `world`, sends the changes with `send` and reads until the
// engine reports `want` derived rules; then stops the engine thread.
template <class Send>
Measured serve_burst(World& world, std::uint64_t want, Send send) {
  auto [tx, rx] = service::EngineChannel::make();
  std::thread engine_thread([&world, receiver = std::move(rx)]() mutable {
    service::app::LoopParts parts;
    service::app::serve(*world.e, receiver, parts);
  });
  Reader reader;
  const auto t0 = steady::now();
  std::thread reading([&] { reader.run(tx, want); });
  send(tx);
  reading.join();
  Measured m;
  m.burst_ms = ms(steady::now() - t0);
  (void)tx.send(service::ShutdownMessage{});
  engine_thread.join();
  world.e->claim_thread();
  if (reader.derived < want) std::abort();
  std::vector<double> w = reader.waits_ms;
  std::sort(w.begin(), w.end());
  m.reads = w.size();
  if (!w.empty()) {
    m.wait_max = w.back();
    m.wait_p99 = w[std::min(w.size() - 1, w.size() * 99 / 100)];
  }
  return m;
}

void report(benchmark::State& state, const Measured& m, std::size_t rules, std::size_t saves,
            double save_ms) {
  state.counters["save_ms"] = saves > 0 ? save_ms / static_cast<double>(saves) : 0.0;
  state.counters["wait_max_ms"] = m.wait_max;
  state.counters["wait_p99_ms"] = m.wait_p99;
  state.counters["reads"] = static_cast<double>(m.reads);
  state.counters["rules"] = static_cast<double>(rules);
  state.counters["saves"] = static_cast<double>(saves);
  state.counters["burst_ms"] = m.burst_ms;
  state.counters["rules_per_s"] =
      m.burst_ms > 0 ? 1000.0 * static_cast<double>(rules) / m.burst_ms : 0.0;
}

// The road before batches: each file its own operation with its own save.
void per_file_road(World& world) {
  world.e->jobs.on_new_files = [](engine::Engine& e, std::span<const std::string> paths) {
    std::vector<kesp::core::Result<std::size_t>> out;
    for (const auto& p : paths) out.push_back(e.on_new_file(p));
    return out;
  };
}

// The folder moved under the wildcard's base; the watcher's batch is what the debounce thread
// makes of the one event. Arg 0: 1 for the batch road, 0 for the per-file road; arg 1: files.
void BM_FolderMovedUnderAWildcard(benchmark::State& state) {
  const bool batch = state.range(0) == 1;
  const auto files = static_cast<std::size_t>(state.range(1));
  constexpr std::size_t kPrograms = 20'000;
  for (auto _ : state) {
    state.PauseTiming();
    World world(kPrograms);
    world.make_files("Stage", "new", files);
    fs::rename(world.drives / "C" / "Stage" / "new", world.drives / "C" / "Apps" / "new");
    service::watcher::Debouncer debouncer(steady::now());
    debouncer.receive(service::watcher::WatchMessage{{"C:\\Apps\\new"}, false}, steady::now());
    auto message = debouncer.flush();
    if (!message) std::abort();
    if (std::get<service::FileChangesMessage>(*message).changes.size() != files) std::abort();
    if (!batch) per_file_road(world);
    const std::size_t saves_before = *world.saves;
    const std::int64_t save_ns_before = *world.save_ns;
    state.ResumeTiming();
    const Measured m = serve_burst(world, kPrograms + files, [&](const service::EngineSender& tx) {
      (void)tx.send(std::move(*message));
    });
    state.PauseTiming();
    report(state, m, world.derived_count() - kPrograms, *world.saves - saves_before,
           static_cast<double>(*world.save_ns - save_ns_before) / 1e6);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FolderMovedUnderAWildcard)
    ->ArgNames({"batch", "files"})
    ->Args({0, 200})
    ->Args({1, 200})
    ->Args({1, 5000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Files that arrive one at a time, each its own batch from the watcher, 2 ms apart; what queues
// while the engine saves is handled together. Arg 0: 1 for the batch road, 0 for the per-file
// road; arg 1: files.
void BM_SingleFilesOneByOne(benchmark::State& state) {
  const bool batch = state.range(0) == 1;
  const auto files = static_cast<std::size_t>(state.range(1));
  constexpr std::size_t kPrograms = 100'000;
  for (auto _ : state) {
    state.PauseTiming();
    World world(kPrograms);
    world.make_files("Apps", "one", files);
    std::vector<service::FileChangesMessage> messages;
    messages.reserve(files);
    for (std::size_t i = 0; i < files; ++i)
      messages.push_back(service::FileChangesMessage{
          {{service::FileChange::Kind::Created,
            "C:\\Apps\\one\\s" + std::to_string(i / 100) + "\\f" + std::to_string(i) + ".exe"}}});
    if (!batch) per_file_road(world);
    const std::size_t saves_before = *world.saves;
    const std::int64_t save_ns_before = *world.save_ns;
    state.ResumeTiming();
    const Measured m = serve_burst(world, kPrograms + files, [&](const service::EngineSender& tx) {
      for (auto& message : messages) {
        (void)tx.send(std::move(message));
        std::this_thread::sleep_for(kArrivalGap);
      }
    });
    state.PauseTiming();
    report(state, m, world.derived_count() - kPrograms, *world.saves - saves_before,
           static_cast<double>(*world.save_ns - save_ns_before) / 1e6);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SingleFilesOneByOne)
    ->ArgNames({"batch", "files"})
    ->Args({0, 50})
    ->Args({1, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace watcher_batch_bench

// Hash matching against caches of realistic size: 10,000 stored file hashes (ten of them listed)
// against five hash lists of 300,000 hashes each. rematch_hashes alone (aim: 10 ms), and one
// batch of 64 answers as the engine thread takes it in, the state saved to a data directory.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "core/crypto/sha256.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/lists/list_parse.hpp"
#include "core/path/path.hpp"
#include "core/store/state_store.hpp"
#include "core/testing/temp_dir.hpp"
#include "core/text/format.hpp"

namespace hash_match_bench {

namespace engine = kesp::core::engine;
namespace lists = kesp::core::lists;
namespace model = kesp::core::model;
namespace text = kesp::core::text;

// The five lists hold 1,500,000 random hashes in total, plus the ten listed ones in each.
constexpr int kHashLists = 5;
constexpr int kHashesPerList = 300'000;
constexpr int kRecords = 10'000;
constexpr int kListedRecords = 10;
constexpr int kBatch = 64;

// The same i gives the same digest everywhere, which is how a list entry, a stored record and a
// batch answer come to agree.
std::string digest(int i) { return kesp::core::crypto::sha256_hex("program " + std::to_string(i)); }
// The file name carries i, so paths stay distinct although the 97 folders repeat: 100 gives
// C:\Program Files\Vendor 3\app100.exe.
std::string program(int i) {
  return text::format("C:\\Program Files\\Vendor {}\\app{}.exe", i % 97, i);
}

struct World {
  kesp::core::testing::TempDir dir{"kesp-hash-bench"};
  engine::testing::EngineHarness harness;
  std::optional<engine::Engine> e;

  World() {
    auto deps = harness.deps();
    // The store is replaced before Engine::start, because deps is moved into the engine there.
    deps.store = std::make_unique<kesp::core::store::FileStore>(dir.path());
    auto started = engine::Engine::start("kesp", std::move(deps));
    if (!started) std::abort();
    e.emplace(std::move(*started));
    // The fixed seed fills the lists with the same hashes on every run, which keeps timings
    // comparable.
    std::mt19937_64 rng(7);
    for (int l = 0; l < kHashLists; ++l) {
      model::ListSource source;
      source.id = "hashes-" + std::to_string(l);
      source.name = source.id;
      source.kind = model::ListKind::Hash;
      source.enabled = true;
      e->state.lists.sources.push_back(source);
      // The cache is keyed by the id of the source just added, so the two must stay equal.
      auto& map = e->list_hashes[source.id];
      for (int i = 0; i < kHashesPerList; ++i) {
        lists::Sha256 h{};
        // Four 64-bit draws fill the 32 bytes, lowest byte of each draw first.
        for (std::size_t b = 0; b < h.size(); b += 8) {
          const std::uint64_t v = rng();
          for (std::size_t k = 0; k < 8; ++k) h[b + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        map.emplace(h, 20'000);
      }
      // Records 0 to 9 carry these same digests, so each of them is on all five lists.
      for (int i = 0; i < kListedRecords; ++i) map.emplace(*lists::parse_sha256(digest(i)), 20'000);
    }
    for (int i = 0; i < kRecords; ++i) {
      model::FileHash r;
      r.path = program(i);
      r.size = 4096U * static_cast<std::uint64_t>(i);
      r.modified = harness.clock.wall();
      r.sha256 = digest(i);
      r.checked_at = harness.clock.wall();
      e->state.lists.file_hashes[kesp::core::path::program_key(r.path)] = r;
    }
    e->rematch_hashes();
    // Ten matches are expected, not fifty: a program counts once however many lists hold its hash.
    // Any other number means the data is not what the benchmarks assume.
    if (e->state.lists.hash_matches.size() != kListedRecords) std::abort();
  }
};

// Built once on first use, before the timed loops, then shared by both benchmarks and never freed.
World& world() {
  static World* w = new World();
  return *w;
}

void BM_RematchHashes(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    w.e->rematch_hashes();
    benchmark::DoNotOptimize(w.e->state.lists.hash_matches.data());
  }
}
BENCHMARK(BM_RematchHashes)->Unit(benchmark::kMillisecond);

// 64 answers for stored programs, as an unchanged rescan brings them: stored, matched, saved.
void BM_HandleHashResults(benchmark::State& state) {
  // This is the same World that BM_RematchHashes uses, so whatever a batch changes stays in it.
  World& w = world();
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<lists::HashResult> batch;
    // The index wraps at 10,000, not at a batch edge: the 157th batch takes programs 9984 to 9999,
    // then 0 to 47. Path, size and digest follow the formulas used for the stored records.
    for (int i = 0; i < kBatch; ++i, next = (next + 1) % kRecords)
      batch.push_back(lists::HashResult{program(next), 4096U * static_cast<std::uint64_t>(next),
                                        w.harness.clock.wall(), digest(next), std::nullopt});
    // The batch is moved into the engine, so a new one is needed for each iteration; building it
    // stays outside the timing.
    state.ResumeTiming();
    if (!w.e->handle_hash_results(std::move(batch))) std::abort();
  }
}
BENCHMARK(BM_HandleHashResults)->Unit(benchmark::kMillisecond);

}  // namespace hash_match_bench

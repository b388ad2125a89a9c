// Saving and loading a large state against writing the same bytes once with write + fsync, and
// the service's kind of save (one record changed since the last) beside a plain write + fsync.
// KESP_BENCH_DIR picks the folder (default: the system's temporary folder), so the figures can be
// taken on the disk that matters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/render_cache.hpp"
#include "core/store/state_store.hpp"
#include "core/store/write_atomic.hpp"
#include "core/uuid/uuid.hpp"

namespace store_bench {

namespace fs = std::filesystem;
using namespace kesp::core;

// 64 hex digits that differ per file, like real digests.
std::string digest_of(int i) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  // Adding 1 keeps the seed of file 0 from being zero. Zero would stay zero through the shifts and
  // multiplications below, and the digest would be 64 times the digit 0.
  std::uint64_t x = std::uint64_t{0x9E3779B97F4A7C15} * static_cast<std::uint64_t>(i + 1);
  for (std::size_t k = 0; k < out.size(); ++k) {
    x ^= x >> 29;
    x *= std::uint64_t{0xBF58476D1CE4E5B9};
    // The low four bits pick the digit, so a remainder of 10 gives "a". x carries over to the next
    // digit.
    out[k] = kHex[x & 15];
  }
  return out;
}

// Builds 5,000 rules, 50 wildcards with 200 derived rules each, and 10,000 file hashes. Times and
// texts are fixed, but the ids are new in each process.
model::State make_state() {
  model::State s;
  const auto t = time::Timestamp::from_unix(1'709'280'000, 123'456'700);
  const model::ClientRef who{model::ClientKind::Cli, "kesp", 4242};
  for (int i = 0; i < 5000; ++i) {
    model::ManagedRule r;
    r.id = uuid::Uuid::new_v4();
    r.spec.name = "Allow app " + std::to_string(i);
    // Programs share 97 vendor folders, and the app number keeps the paths distinct: rule 100 is
    // Vendor 3\app100.exe.
    r.spec.program = "C:\\Program Files\\Vendor " + std::to_string(i % 97) + "\\app" +
                     std::to_string(i) + ".exe";
    // A remainder other than zero counts as true, so odd rules are In, and just those divisible by
    // 3 block.
    r.spec.direction = i % 2 ? model::Direction::In : model::Direction::Out;
    r.spec.action = i % 3 ? model::Action::Allow : model::Action::Block;
    r.spec.protocol = model::Protocol::tcp();
    r.spec.remote_ports = "443,8443";
    r.spec.description = "created by the benchmark";
    r.revision = 3;
    r.created_at = t;
    r.updated_at = t.plus_seconds(i);
    r.created_by = who;
    // The name ends in the first 8 characters of the id, so the id has to be set before this.
    r.firewall_name = "kesp: " + r.spec.name + " [" + r.id.to_string().substr(0, 8) + "]";
    s.rules.push_back(std::move(r));
  }
  for (int w = 0; w < 50; ++w) {
    model::WildcardRule wr;
    wr.id = uuid::Uuid::new_v4();
    wr.spec.name = "wildcard " + std::to_string(w);
    wr.spec.pattern = "C:\\Tools\\Set" + std::to_string(w) + "\\**\\*.exe";
    wr.spec.priority = w;
    wr.base = "C:\\Tools\\Set" + std::to_string(w);
    wr.created_at = wr.updated_at = t;
    wr.created_by = who;
    for (int i = 0; i < 200; ++i) {
      model::DerivedRule d;
      d.id = uuid::Uuid::new_v4();
      // Ties the derived rule to its wildcard. The wildcard is moved into the state after this
      // inner loop, because its id and base are still read here.
      d.wildcard_id = wr.id;
      d.program = wr.base + "\\bin\\tool" + std::to_string(i) + ".exe";
      // The key is the program path in lower case, written out by hand:
      // C:\Tools\Set3\bin\tool7.exe becomes c:\tools\set3\bin\tool7.exe. A change to the path
      // above has to be made here as well.
      d.program_key =
          "c:\\tools\\set" + std::to_string(w) + "\\bin\\tool" + std::to_string(i) + ".exe";
      d.created_at = t;
      d.firewall_name =
          "kesp: tool" + std::to_string(i) + " [" + d.id.to_string().substr(0, 8) + "]";
      s.derived.push_back(std::move(d));
    }
    s.wildcards.push_back(std::move(wr));
  }
  for (int i = 0; i < 10000; ++i) {
    model::FileHash h;
    h.path = "C:\\Program Files\\Vendor " + std::to_string(i % 97) + "\\file" + std::to_string(i) +
             ".exe";
    h.size = static_cast<std::uint64_t>(i) * 12345;
    h.modified = t;
    h.sha256 = digest_of(i);
    h.checked_at = t.plus_seconds(i);
    // The map key is the lower-case form of h.path. The file number makes it unique, so no entry
    // overwrites another and all 10,000 remain.
    s.lists.file_hashes["c:\\program files\\vendor " + std::to_string(i % 97) + "\\file" +
                        std::to_string(i) + ".exe"] = std::move(h);
  }
  return s;
}

// Built at the first call and shared by the later ones. It is const so that no benchmark changes
// the data of the next; one that needs changes takes a copy.
const model::State& big_state() {
  static const model::State state = make_state();
  return state;
}

// An empty KESP_BENCH_DIR counts as unset. The subfolder is created if needed and is not deleted
// afterwards, so later runs find the files of earlier ones.
fs::path bench_dir() {
  const char* env = std::getenv("KESP_BENCH_DIR");
  fs::path dir = (env != nullptr && *env != '\0') ? fs::path(env) : fs::temp_directory_path();
  dir /= "kesp-store-bench";
  fs::create_directories(dir);
  return dir;
}

// Saves the same unchanged state each time, unlike BM_SaveVsPlainWrite, which alters a rule before
// each save.
void BM_SaveState(benchmark::State& st) {
  store::FileStore store(bench_dir());
  const auto& state = big_state();
  for (auto _ : st) {
    if (!store.save_state(state)) st.SkipWithError("save failed");
  }
  // Read after the loop, when a save has put the file there.
  st.counters["bytes"] = static_cast<double>(fs::file_size(store.data_dir() / "state.json"));
}
// Real time is used because waiting for the disk does not show up in CPU time.
BENCHMARK(BM_SaveState)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same bytes, already rendered, written once in place and flushed.
void BM_PlainWriteFsync(benchmark::State& st) {
  // Rendered before the loop, so the timing covers the write and not the rendering.
  const std::string bytes = json::to_text(big_state(), json::Layout::Pretty);
  const fs::path path = bench_dir() / "plain.json";
  for (auto _ : st) {
    if (!store::write_durable(path, bytes)) st.SkipWithError("write failed");
  }
  st.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where the time of a save goes: rendering alone, and the atomic replace of rendered bytes.
void BM_RenderState(benchmark::State& st) {
  std::string text;  // reused, as the store reuses its buffer
  for (auto _ : st) {
    // append_text adds to the end, so without this the text would grow with each iteration.
    // Clearing normally keeps the memory, which spares later iterations the growth of the buffer.
    text.clear();
    json::append_text(text, big_state(), json::Layout::Pretty);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_RenderState)->Unit(benchmark::kMillisecond);

// The same from the record cache the store keeps, nothing changed since the last rendering.
void BM_RenderStateCached(benchmark::State& st) {
  std::string text;
  // Lives outside the loop so that later iterations find what the first one rendered. The first
  // iteration still starts with an empty cache.
  json::RenderCache cache;
  for (auto _ : st) {
    text.clear();
    // append_text is not handed the cache; the scope connects the two. It must therefore be
    // created before the call and live until the call is over.
    const json::RenderCache::Scope scope(cache);
    json::append_text(text, big_state(), json::Layout::Pretty);
    benchmark::DoNotOptimize(text.data());
  }
  st.counters["cached"] = static_cast<double>(cache.size());
}
BENCHMARK(BM_RenderStateCached)->Unit(benchmark::kMillisecond);

// Renders before the loop like BM_PlainWriteFsync and differs from it in the function that writes,
// so the gap between the two rows is the price of the atomic replace.
void BM_WriteAtomicRendered(benchmark::State& st) {
  const std::string bytes = json::to_text(big_state(), json::Layout::Pretty);
  const fs::path path = bench_dir() / "atomic.json";
  for (auto _ : st) {
    if (!store::write_atomic(path, bytes)) st.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteAtomicRendered)->Unit(benchmark::kMillisecond)->UseRealTime();

// A save as the service makes them, one rule changed since the last, and the plain write + fsync
// of the same bytes, in turn in one run: save_ms, plain_ms and their ratio.
void BM_SaveVsPlainWrite(benchmark::State& st) {
  store::FileStore store(bench_dir());
  // A copy, because the loop changes rules and big_state is shared with the other benchmarks.
  model::State state = big_state();
  // This untimed save gives the first timed one a predecessor from which it differs by one rule.
  if (!store.save_state(state)) st.SkipWithError("save failed");
  const fs::path plain = bench_dir() / "plain-side.json";
  const fs::path saved = store.data_dir() / "state.json";
  std::vector<double> save_ms, plain_ms;
  std::uint64_t round = 0;
  for (auto _ : st) {
    // Takes the rules in turn and starts over after the last; the 40 iterations touch rules 0 to
    // 39 once each. round is already raised when the description is written, so rule 0 reads
    // "changed 1".
    auto& rule = state.rules[round++ % state.rules.size()];
    ++rule.revision;
    rule.spec.description = "changed " + std::to_string(round);
    const auto t0 = std::chrono::steady_clock::now();
    if (!store.save_state(state)) st.SkipWithError("save failed");
    const auto t1 = std::chrono::steady_clock::now();
    // Reads back what was just saved, so the plain write gets exactly the same bytes. This falls
    // between t1 and t2 and so counts towards neither figure.
    const auto bytes = store::read_if_exists(saved);
    // Both levels of the result must hold a value before **bytes may be used below.
    if (!bytes || !*bytes) {
      st.SkipWithError("cannot read the save back");
      break;
    }
    const auto t2 = std::chrono::steady_clock::now();
    if (!store::write_durable(plain, **bytes)) st.SkipWithError("write failed");
    const auto t3 = std::chrono::steady_clock::now();
    save_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    plain_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  // Takes the samples by value because nth_element reorders them. For an even count it picks the
  // upper of the two middle values: with 40 samples, the one at index 20 in sorted order.
  const auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double s = median(save_ms), p = median(plain_ms);
  st.counters["save_ms"] = s;
  st.counters["plain_ms"] = p;
  // A save of 6 ms beside a plain write of 4 ms gives 1.5. The guard avoids dividing by zero when
  // there are no samples.
  st.counters["save_per_plain"] = p > 0 ? s / p : 0.0;
  st.counters["bytes"] = static_cast<double>(fs::file_size(saved));
}
BENCHMARK(BM_SaveVsPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_LoadState(benchmark::State& st) {
  store::FileStore store(bench_dir());
  // Other benchmarks write to the same folder, and one leaves a changed state there. Saving first
  // makes sure that a file exists and that it holds the shared state.
  if (!store.save_state(big_state())) st.SkipWithError("save failed");
  for (auto _ : st) {
    auto loaded = store.load_state();
    if (!loaded) st.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadState)->Unit(benchmark::kMillisecond);

}  // namespace store_bench

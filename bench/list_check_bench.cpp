// lists.check through the dispatcher against caches of realistic size: five hash lists of
// 300,000 hashes each and three address lists of 200,000 ranges each (aim: 50 us a call).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "core/api/envelope.hpp"
#include "core/dispatch/dispatch.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/lists/list_parse.hpp"

namespace list_check_bench {

using kesp::core::dispatch::handle_request;
using kesp::core::dispatch::testing::DispatchFixture;
namespace api = kesp::core::api;
namespace ipset = kesp::core::ipset;
namespace lists = kesp::core::lists;

constexpr int kHashLists = 5;
constexpr int kHashesPerList = 300'000;
constexpr int kIpLists = 3;
constexpr std::uint32_t kRangesPerList = 200'000;

// A hash that every hash list holds.
const std::string kListedHash(64, 'a');

// The fixture is made once, on the first call, and never freed. The session has to be started and
// greeted before lists.add is called, and a failure at any step aborts, so no benchmark runs on
// partial data.
DispatchFixture& fixture() {
  static DispatchFixture* f = [] {
    auto* made = new DispatchFixture();
    if (!made->start()) std::abort();
    if (made->hello(kesp::core::model::ClientKind::Cli).error) std::abort();
    std::mt19937_64 rng(11);
    for (int l = 0; l < kHashLists; ++l) {
      const std::string id = "hashes-" + std::to_string(l);
      if (made->call("lists.add",
                     R"({"name":")" + id + R"(","url":"https://example.org/h","kind":"hash"})")
              .error)
        std::abort();
      // The cache is filled directly under the name just given to lists.add, so nothing is
      // downloaded.
      auto& map = made->engine->list_hashes[id];
      for (int i = 0; i < kHashesPerList; ++i) {
        lists::Sha256 h{};
        for (std::size_t b = 0; b < h.size(); b += 8) {
          const std::uint64_t v = rng();
          for (std::size_t k = 0; k < 8; ++k) h[b + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        map.emplace(h, 20'000);
      }
      // The text of 64 letters a parses to 32 bytes of 0xAA; this gives every list one known entry
      // among the random ones.
      map.emplace(*lists::parse_sha256(kListedHash), 20'000);
    }
    for (int l = 0; l < kIpLists; ++l) {
      const std::string id = "ranges-" + std::to_string(l);
      if (made->call("lists.add",
                     R"({"name":")" + id + R"(","url":"https://example.org/r","kind":"ip"})")
              .error)
        std::abort();
      // Blocks of 8 addresses every 16 from 11.0.0.0 on, offset per list.
      auto& set = made->engine->list_ranges[id];
      // Within each 16 addresses, list 0 covers offsets 0 to 7, list 1 covers 4 to 11 and list 2
      // covers 8 to 15.
      const std::uint32_t base = 0x0B000000U + static_cast<std::uint32_t>(l) * 4;
      for (std::uint32_t i = 0; i < kRangesPerList; ++i) {
        const std::uint64_t first = base + i * 16ULL;
        set.ipv4.push_back({ipset::Uint128::from_u64(first), ipset::Uint128::from_u64(first + 7),
                            ipset::Family::V4});
      }
    }
    return made;
  }();
  return *f;
}

// The params text is pasted into the request as it stands, so it must be a complete JSON object.
// Parsing happens once, before the loop; the timed part is handle_request with its response.
void check(benchmark::State& state, const std::string& params) {
  DispatchFixture& f = fixture();
  auto request = api::RpcRequest::from_json(
      R"({"jsonrpc":"2.0","id":1,"method":"lists.check","params":)" + params + "}");
  if (!request) std::abort();
  for (auto _ : state) {
    auto response = handle_request(*f.engine, f.session, *request);
    // An error answer could be much quicker than a real check, so it ends the run instead of being
    // timed.
    if (response.error) std::abort();
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations());
}

// 11.0.30.5 lies in a block of every address list; the hash is on every hash list.
void BM_ListCheckBoth(benchmark::State& s) {
  check(s, R"({"address":"11.0.30.5","sha256":")" + kListedHash + R"("})");
}
// The fixture fills only the ipv4 side of the lists, so this IPv6 address is looked up without a
// hit.
void BM_ListCheckAddress(benchmark::State& s) { check(s, R"({"address":"2001:db8::1"})"); }
void BM_ListCheckHash(benchmark::State& s) {
  // The digest differs from kListedHash, so this measures a lookup that misses in all five hash
  // lists, barring a chance equal among the random entries.
  check(s, R"({"sha256":")" + std::string(64, 'b') + R"("})");
}

BENCHMARK(BM_ListCheckBoth)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListCheckAddress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListCheckHash)->Unit(benchmark::kMicrosecond);

}  // namespace list_check_bench

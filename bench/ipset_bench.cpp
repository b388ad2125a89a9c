// Address-range set operations at the size of the largest filter lists and beyond.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "core/ipset/ipset.hpp"

namespace ipset_bench {

using kesp::core::ipset::AddressRange;
using kesp::core::ipset::Family;
using kesp::core::ipset::Uint128;

// Random IPv4 blocks of 1 to 256 addresses, in random order; they overlap now and then.
std::vector<AddressRange> random_v4(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint32_t> start(0, 0xFFFFFF00U);
  std::uniform_int_distribution<std::uint32_t> len(0, 255);
  std::vector<AddressRange> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t first = start(rng);
    out.push_back({Uint128::from_u64(first), Uint128::from_u64(first + len(rng)), Family::V4});
  }
  return out;
}

void BM_MergeRanges(benchmark::State& state) {
  const auto input = random_v4(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) {
    // The copy of the 40 MB input is the caller's, not the merge's.
    state.PauseTiming();
    auto copy = input;
    state.ResumeTiming();
    auto merged = kesp::core::ipset::merge_ranges(std::move(copy));
    benchmark::DoNotOptimize(merged.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MergeRanges)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// IPv6 takes the general path (128-bit records sorted by comparison).
void BM_MergeRangesV6(benchmark::State& state) {
  auto input = random_v4(static_cast<std::size_t>(state.range(0)), 4);
  for (AddressRange& r : input) {
    r.first.hi = r.last.hi = 0x20010db800000000ULL;
    r.family = Family::V6;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = input;
    state.ResumeTiming();
    auto merged = kesp::core::ipset::merge_ranges(std::move(copy));
    benchmark::DoNotOptimize(merged.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MergeRangesV6)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_SubtractRanges(benchmark::State& state) {
  const auto ranges = kesp::core::ipset::merge_ranges(random_v4(1'000'000, 2));
  // Exclusions of up to 16M addresses each, so many ranges are cut or dropped.
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::uint32_t> start(0, 0xFEFFFFFFU);
  std::uniform_int_distribution<std::uint32_t> len(0, 0xFFFFFFU);
  std::vector<AddressRange> exclusions;
  for (int i = 0; i < state.range(0); ++i) {
    const std::uint32_t first = start(rng);
    exclusions.push_back(
        {Uint128::from_u64(first), Uint128::from_u64(first + len(rng)), Family::V4});
  }
  exclusions = kesp::core::ipset::merge_ranges(std::move(exclusions));
  for (auto _ : state) {
    auto left = kesp::core::ipset::subtract_ranges(ranges, exclusions);
    benchmark::DoNotOptimize(left.data());
  }
  state.counters["ranges"] = static_cast<double>(ranges.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ranges.size()));
}
BENCHMARK(BM_SubtractRanges)->Arg(1'000)->Unit(benchmark::kMillisecond);

}  // namespace ipset_bench

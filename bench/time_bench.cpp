/*
 * Times turning a timestamp into text, as a new string and into a reused buffer, and parsing RFC
 * 3339 text with and without a zone offset.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/time/timestamp.hpp"

namespace time_bench {

using kesp::core::time::Timestamp;

void BM_TimestampToString(benchmark::State& state) {
  const Timestamp t = Timestamp::from_unix(1'709'280'000, 123'456'700);
  for (auto _ : state) {
    std::string text = t.to_string();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TimestampToString);

void BM_TimestampAppendTo(benchmark::State& state) {
  const Timestamp t = Timestamp::from_unix(1'709'280'000, 120'000'000);
  std::string out;
  out.reserve(64);
  for (auto _ : state) {
    // Clearing keeps the reserved 64 bytes, so the loop measures formatting rather than
    // allocation.
    out.clear();
    t.append_to(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TimestampAppendTo);

void BM_TimestampParse(benchmark::State& state) {
  // The same instant as in BM_TimestampToString: 1'709'280'000 is 08:00:00 UTC, written here as
  // 10:00:00 at +02:00.
  const std::string text = "2024-03-01T10:00:00.123456700+02:00";
  for (auto _ : state) {
    auto parsed = Timestamp::parse_rfc3339(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_TimestampParse);

void BM_TimestampParseError(benchmark::State& state) {
  // RFC 3339 requires a zone offset, and this text has none.
  const std::string text = "2024-03-01T10:00:00";
  for (auto _ : state) {
    auto parsed = Timestamp::parse_rfc3339(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_TimestampParseError);

}  // namespace time_bench

// Text helpers on the hot paths: lower-casing program paths, decoding downloaded list text.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace text_bench {

using kesp::core::text::decode_next;
using kesp::core::text::to_lower;

// About 100 characters: mostly ASCII with a few accented and Cyrillic letters.
const std::string kMixedPath =
    "C:\\Users\\J\xC3\xBCRGEN M\xC3\x9CLLER\\AppData\\Local\\Programs\\\xD0\x9F\xD1\x80"
    "\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB0\\Bin\\Update.EXE";

// Appends whole chunks, so no multi-byte sequence is cut at the end. The result can exceed bytes
// by less than one chunk, and 0 gives an empty string.
std::string mixed_text(std::size_t bytes) {
  const std::string chunk =
      "Firewall rule 42 allows \xC3\xA9v\xC3\xA9nements \xE2\x82\xAC 10 \xE4\xB8\xAD\xE6\x96\x87 "
      "\xF0\x9F\x94\xA5 and plain ASCII text for the rest of the line.\n";
  std::string out;
  // Room for the one chunk the last append may overshoot by, so the loop does not reallocate.
  out.reserve(bytes + chunk.size());
  while (out.size() < bytes) out += chunk;
  return out;
}

void BM_ToLowerMixedPath(benchmark::State& state) {
  for (auto _ : state) {
    std::string lower = to_lower(kMixedPath);
    benchmark::DoNotOptimize(lower);
  }
}
BENCHMARK(BM_ToLowerMixedPath);

void BM_DecodeMixedText(benchmark::State& state) {
  const std::string text = mixed_text(1 << 20);
  for (auto _ : state) {
    // XOR folds each decoded code point into one value, which keeps the decoding from being
    // optimized away.
    char32_t sum = 0;
    // decode_next moves pos forward itself; the loop ends only because of that.
    std::size_t pos = 0;
    while (pos < text.size()) sum ^= decode_next(text, pos);
    benchmark::DoNotOptimize(sum);
  }
  // Uses the real text size, since mixed_text may return more than the 1 << 20 bytes asked for.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeMixedText);

}  // namespace text_bench

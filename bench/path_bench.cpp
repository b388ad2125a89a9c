// Program keys and wildcard matching: every traffic sample, notification and scan goes through
// them.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/path/path.hpp"
#include "core/path/pattern.hpp"

namespace path_bench {

using kesp::core::path::compile_pattern;
using kesp::core::path::program_key;

// A 1024-byte pattern of "*a" repeats against a 1024-byte key with one "a" too few: a
// backtracking matcher takes quadratic time here.
void BM_MatchStarRepeatsNoMatch(benchmark::State& state) {
  std::string pattern = "C:\\";
  for (int i = 0; i < 510; ++i) pattern += "*a";
  pattern += "*";
  std::string key = "c:/";
  for (int i = 0; i < 509; ++i) key += "ab";
  key.append(1024 - key.size(), 'b');
  auto compiled = compile_pattern(pattern, pattern);
  if (!compiled || pattern.size() != 1024 || key.size() != 1024 || compiled->matches_key(key)) {
    state.SkipWithError("bad setup");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(compiled->matches_key(key));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MatchStarRepeatsNoMatch)->Unit(benchmark::kMicrosecond);

// A typical wildcard against a typical key.
void BM_MatchTypical(benchmark::State& state) {
  auto compiled = compile_pattern("x", "C:\\Program Files\\Vendor\\**\\*.exe");
  const std::string key = "c:/program files/vendor/app/bin/x64/updater.exe";
  for (auto _ : state) benchmark::DoNotOptimize(compiled->matches_key(key));
}
BENCHMARK(BM_MatchTypical);

std::vector<std::string> mixed_paths(std::size_t n) {
  // Each shape is split where the number goes.
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {"C:\\Program Files\\Vendor ", "\\App\\App.exe"},
      {"\\\\?\\C:\\Windows\\System32\\svc", ".exe"},
      {"\\\\?\\UNC\\server\\share\\Tools\\x", ".EXE"},
      {"c:/users/bob/appdata/local/./temp/../programs/t", ".exe"},
      {"C:\\Users\\J\xC3\x9CRGEN\\Programme\\\xD0\x9F\xD0\xA0\xD0\x9E", ".exe"},
      {"\\\\srv\\share\\bin\\\\tool", ".exe"},
      {"D:\\Games\\Steam\\steamapps\\common\\Game ", "\\bin\\win64\\game.exe"},
  };
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [head, tail] = shapes[i % shapes.size()];
    out.push_back(head + std::to_string(i) + tail);
  }
  return out;
}

void BM_ProgramKeys(benchmark::State& state) {
  const auto paths = mixed_paths(100'000);
  for (auto _ : state) {
    for (const auto& p : paths) benchmark::DoNotOptimize(program_key(p));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}
BENCHMARK(BM_ProgramKeys)->Unit(benchmark::kMillisecond);

}  // namespace path_bench

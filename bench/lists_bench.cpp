// Reading filter-list downloads at the largest size a download may have (16 MiB): an address
// list through parsing, the effective ranges and the plausibility checks, and a hash list.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/ipset/ipset.hpp"
#include "core/lists/list_parse.hpp"

namespace lists_bench {

namespace ipset = kesp::core::ipset;
namespace lists = kesp::core::lists;

constexpr std::size_t kBodyBytes = std::size_t{16} << 20;

std::string v4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFFU) + "." +
         std::to_string((a >> 8) & 0xFFU) + "." + std::to_string(a & 0xFFU);
}

// Mostly bare IPv4 addresses, as the large netsets hold them, with blocks, IPv6 blocks, JSON
// lines, labelled lines, spaced ranges and comments mixed in: about 1.1 million lines.
std::string mixed_ip_body() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> addr(0x01000000U, 0xDFFFFFFFU);
  std::uniform_int_distribution<std::uint32_t> group(0, 0xFFFF);
  std::string out;
  out.reserve(kBodyBytes + 256);
  out += "# mixed list\n#\n";
  for (std::uint64_t i = 0; out.size() < kBodyBytes; ++i) {
    const std::uint32_t a = addr(rng);
    switch (i % 50) {
      case 0:
        out += R"({"cidr":")" + v4(a & 0xFFFFFF00U) + R"(/24","sblid":"SBL)" +
               std::to_string(a % 100000) + R"(","rir":"ripencc"})";
        break;
      case 1:
        out += "2001:db8:" + std::to_string(group(rng) % 10000) + "::/48";
        break;
      case 2:
        out += v4(a) + " ; SBL" + std::to_string(a % 100000);
        break;
      case 3:
        out += v4(a) + " - " + v4(a + 9);
        break;
      case 4:
        out += "# comment";
        break;
      case 5:
      case 6:
        out += v4(a & 0xFFFFFF00U) + "/24";
        break;
      default:
        out += v4(a);
    }
    out.push_back('\n');
  }
  return out;
}

void BM_ParseIpList(benchmark::State& state) {
  const std::string body = mixed_ip_body();
  auto protected_ranges = ipset::parse_protected_ranges(kesp::core::engine::kProtectedRanges);
  const std::vector<std::string> exception_texts{"198.51.100.0/24", "203.0.113.7", "2001:db8::/64"};
  // Taking out the protected and then the exception ranges is taking out both at once.
  std::vector<ipset::AddressRange> excluded = protected_ranges.value();
  const auto exception_ranges = ipset::parse_exception_ranges(exception_texts).value();
  excluded.insert(excluded.end(), exception_ranges.begin(), exception_ranges.end());
  const auto exclusions = ipset::RangeSet::from_ranges(excluded);
  std::uint64_t lines = 0;
  for (auto _ : state) {
    const lists::ParsedIpList parsed = lists::parse_ip_list(body, true);
    const ipset::RangeSet effective{ipset::subtract_ranges(parsed.ranges.ipv4, exclusions.ipv4),
                                    ipset::subtract_ranges(parsed.ranges.ipv6, exclusions.ipv6)};
    auto verdict = lists::check_plausible_ranges(parsed, effective, 1'000'000);
    benchmark::DoNotOptimize(verdict);
    lines = parsed.lines;
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ParseIpList)->Unit(benchmark::kMillisecond);

std::string random_hex(std::mt19937& rng, std::size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(digits, '0');
  for (char& c : out) c = kHex[rng() & 0xFU];
  return out;
}

// Half of the bytes as the CSV export of recent samples (quoted columns, a date-time first),
// half as plain hash lines.
std::string hash_body() {
  std::mt19937 rng(11);
  std::string out;
  out.reserve(kBodyBytes + 512);
  out += "# \"first_seen_utc\",\"sha256_hash\",\"md5_hash\",\"sha1_hash\",\"reporter\"\n";
  while (out.size() < kBodyBytes / 2) {
    out += "\"2024-05-01 11:58:02\", \"" + random_hex(rng, 64) + "\", \"" + random_hex(rng, 32) +
           "\", \"" + random_hex(rng, 40) +
           "\", \"abuse_ch\", \"invoice.exe\", \"exe\", \"application/x-dosexec\", "
           "\"AgentTesla\", \"n/a\", \"n/a\", \"" +
           random_hex(rng, 32) + "\", \"3072:Zk9bXq:Zk9b\", \"T1" + random_hex(rng, 70) + "\"\n";
  }
  while (out.size() < kBodyBytes) out += random_hex(rng, 64) + "\n";
  return out;
}

void BM_ParseHashList(benchmark::State& state) {
  const std::string body = hash_body();
  std::size_t entries = 0;
  for (auto _ : state) {
    const lists::ParsedHashList parsed = lists::parse_hash_list(body);
    benchmark::DoNotOptimize(parsed.entries.data());
    entries = parsed.entries.size();
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ParseHashList)->Unit(benchmark::kMillisecond);

}  // namespace lists_bench

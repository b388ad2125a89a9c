// Reading and writing a state-like document of about 5 MB with our JSON layer, measured side by
// side with nlohmann's own parse and dump of the same bytes.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace json_bench {

// The member types decide how each JSON field is read and written; the field names come from the
// RecordTraits below.
struct BenchRule {
  std::string id;
  std::string name;
  std::string program;
  bool enabled = true;
  std::uint32_t revision = 1;
  std::vector<std::uint16_t> remote_ports;
  std::vector<std::string> remote_addresses;
  std::string description;
  std::string created_at;
};

struct BenchState {
  std::uint32_t schema_version = 1;
  std::vector<BenchRule> rules;
};

}  // namespace json_bench

// A specialization must sit in a namespace that encloses the template, so json_bench is closed
// before it and opened again afterwards. It must also come before the first from_text or to_text
// that uses the type. A member added to BenchRule needs an entry here to be part of the document.
template <>
struct kesp::core::json::RecordTraits<json_bench::BenchRule> {
  static constexpr std::string_view name = "BenchRule";
  static constexpr auto fields = std::tuple{
      required("id", &json_bench::BenchRule::id),
      required("name", &json_bench::BenchRule::name),
      required("program", &json_bench::BenchRule::program),
      with_default("enabled", &json_bench::BenchRule::enabled),
      with_default("revision", &json_bench::BenchRule::revision),
      with_default("remote_ports", &json_bench::BenchRule::remote_ports, Omit::Empty),
      with_default("remote_addresses", &json_bench::BenchRule::remote_addresses, Omit::Empty),
      with_default("description", &json_bench::BenchRule::description, Omit::Empty),
      required("created_at", &json_bench::BenchRule::created_at),
  };
};

// The rules member holds BenchRule records, so this description relies on the one above.
template <>
struct kesp::core::json::RecordTraits<json_bench::BenchState> {
  static constexpr std::string_view name = "BenchState";
  static constexpr auto fields =
      std::tuple{required("schema_version", &json_bench::BenchState::schema_version),
                 with_default("rules", &json_bench::BenchState::rules)};
};

namespace json_bench {

namespace json = kesp::core::json;

// The text is built on the first call and then returned by reference, so all benchmarks work on
// the same bytes. Each calls this before its timed loop, which keeps the building out of the
// measurement.
const std::string& document() {
  static const std::string doc = [] {
    BenchState s;
    for (std::uint32_t i = 0; s.rules.size() < 10000; ++i) {
      BenchRule r;
      // Adding to a twelve-digit number keeps the last group at twelve digits without padding:
      // rule 42 ends in 100000000042.
      r.id = "5f0c6a1e-7d2b-4c39-9a51-" + std::to_string(100000000000ULL + i);
      r.name = "rule number " + std::to_string(i) + " for the browser";
      r.program = "c:\\program files\\vendor " + std::to_string(i % 97) + "\\app\\bin\\app.exe";
      // Every third rule is disabled, starting with rule 0, so both values of the flag occur.
      r.enabled = (i % 3) != 0;
      r.revision = i % 7 + 1;
      // The second port runs from 8000 to 8999 and so fits 16 bits. Ports, addresses and
      // description are filled in every rule, so the fields marked Omit::Empty are never empty
      // here.
      r.remote_ports = {443, static_cast<std::uint16_t>(8000 + i % 1000)};
      r.remote_addresses = {"10.0.0." + std::to_string(i % 255),
                            "2001:db8::" + std::to_string(i % 9999)};
      // The quotation marks must be escaped in JSON and the é is not ASCII, so each rule takes
      // string handling off the plain path.
      r.description = "Managed by kesp. kesp-id=" + r.id + "; source=manual :: \"quoted\" é";
      r.created_at = "2025-03-01T10:15:00.25" + std::to_string(i % 10) + "Z";
      s.rules.push_back(std::move(r));
    }
    return json::to_text(s, json::Layout::Pretty);
  }();
  return doc;
}

// Goes from text to typed BenchState records, with the vectors and strings of 10,000 rules built
// anew each time.
void BM_OurRecordRead(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto s = json::from_text<BenchState>(doc);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

// Stops at a generic value instead of BenchState, which makes it the closer counterpart of
// BM_NlohmannParse.
void BM_OurValueParse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // ordered_json keeps object keys in the order of the text, whereas the plain json type sorts
    // them.
    auto v = nlohmann::ordered_json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

void BM_OurRecordWritePretty(benchmark::State& state) {
  // Read once before the loop, so only the writing is timed.
  auto s = json::from_text<BenchState>(document());
  for (auto _ : state) {
    auto text = json::to_text(*s, json::Layout::Pretty);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document().size()));
}

void BM_NlohmannDumpPretty(benchmark::State& state) {
  auto v = nlohmann::ordered_json::parse(document());
  for (auto _ : state) {
    // An indent of 2 selects the multi-line form; dump() without an argument would write
    // everything on one line.
    auto text = v.dump(2);
    benchmark::DoNotOptimize(text);
  }
  // The byte count is that of the shared document, not of the text just written, so both writers
  // are rated against the same size.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document().size()));
}

BENCHMARK(BM_OurRecordRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurValueParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurRecordWritePretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDumpPretty)->Unit(benchmark::kMillisecond);

}  // namespace json_bench

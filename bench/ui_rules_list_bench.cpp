// The desktop reading a `rules.list` reply of 1,000 rules: the reply line parsed as the pipe
// client parses it, then its result read as RulesListResult; each step alone too.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/api/rule_results.hpp"
#include "core/json/codec.hpp"
#include "core/uuid/uuid.hpp"
#include "ipc/client/client.hpp"
#include "ui/wire/reply.hpp"

namespace ui_rules_list_bench {

namespace api = kesp::core::api;
namespace json = kesp::core::json;
namespace model = kesp::core::model;

// Rules as the service lists them: a mix of owners, programs, ports and optional keys.
api::RulesListResult thousand_rules() {
  api::RulesListResult r;
  r.total = 1000;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    api::RuleView v;
    v.id = kesp::core::uuid::Uuid::new_v4().to_string();
    // With i from 0 to 999 this makes 200 Foreign and 800 Kesp rules. Origin is set for the Kesp
    // ones alone: i = 3 is Kesp and Wildcard, i = 4 Kesp and Manual, and i = 5 is Foreign and
    // keeps the default origin.
    v.owner = i % 5 == 0 ? model::Owner::Foreign : model::Owner::Kesp;
    if (v.owner == model::Owner::Kesp)
      v.origin = i % 3 == 0 ? model::Origin::Wildcard : model::Origin::Manual;
    v.name = "rule number " + std::to_string(i);
    v.firewall_name = "kesp: " + v.name + " [" + v.id.substr(0, 8) + "]";
    // 40 vendor folders are shared by 25 rules each, while the app number keeps every path
    // different. JSON escapes each backslash, so parsing these paths has escapes to undo.
    v.program = "C:\\Program Files\\Vendor " + std::to_string(i % 40) + "\\bin\\app" +
                std::to_string(i) + ".exe";
    v.direction = i % 2 == 0 ? model::Direction::Out : model::Direction::In;
    v.action = i % 4 == 0 ? model::Action::Block : model::Action::Allow;
    v.protocol = model::Protocol::tcp();
    v.remote_ports = i % 2 == 0 ? "443" : "80,8080-8090";
    v.remote_addresses = i % 7 == 0 ? "203.0.113.0/24" : "";
    v.description = "created for the benchmark";
    v.grouping = "kesp";
    v.program_exists = i % 9 != 0;
    v.revision = i % 4 + 1;
    r.items.push_back(std::move(v));
  }
  return r;
}

// The static is built on the first call and shared by the three benchmarks, so they read the same
// bytes, and the random ids are not drawn again when the library calls a benchmark function anew
// with another iteration count.
const std::string& reply_line() {
  static const std::string line =
      R"({"jsonrpc":"2.0","id":42,"result":)" + json::to_text(thousand_rules()) + "}";
  return line;
}

void BM_RulesListReplyLine(benchmark::State& state) {
  const std::string& line = reply_line();
  for (auto _ : state) {
    // Each step takes over what the one before it produced, so reply and result must not be read
    // again once they are moved on.
    auto reply = kesp::ipc::RpcReply::parse_line(line);
    auto result = std::move(*reply).into_result();
    auto rules = kesp::ui::wire::read_reply<api::RulesListResult>(std::move(*result));
    if (!rules || rules->items.size() != 1000) state.SkipWithError("reply did not read");
    benchmark::DoNotOptimize(rules);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

void BM_RulesListParseLineOnly(benchmark::State& state) {
  const std::string& line = reply_line();
  for (auto _ : state) {
    auto reply = kesp::ipc::RpcReply::parse_line(line);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void BM_RulesListReadRecordOnly(benchmark::State& state) {
  // Parsed once, outside the timed loop. The value is const, so a pass cannot move the tree away
  // from the next one; BM_RulesListReplyLine hands over a tree of its own in each pass, so the
  // three times need not add up.
  const json::Value result =
      *std::move(*kesp::ipc::RpcReply::parse_line(reply_line())).into_result();
  for (auto _ : state) {
    auto rules = kesp::ui::wire::read_reply<api::RulesListResult>(result);
    benchmark::DoNotOptimize(rules);
  }
}

BENCHMARK(BM_RulesListReplyLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesListParseLineOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesListReadRecordOnly)->Unit(benchmark::kMillisecond);

}  // namespace ui_rules_list_bench

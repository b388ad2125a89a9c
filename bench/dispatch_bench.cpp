// Requests answered in-process by the dispatcher, as the engine thread answers them: the
// dispatch alone, and the whole line (read the request, dispatch, write the reply line).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/api/envelope.hpp"
#include "core/dispatch/dispatch.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"

namespace dispatch_bench {

using kesp::core::dispatch::handle_request;
using kesp::core::dispatch::testing::DispatchFixture;
namespace api = kesp::core::api;

constexpr std::string_view kHelloLine =
    R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol_version":1,"client_kind":"cli","client_name":"kesp"}})";
constexpr std::string_view kRulesListLine =
    R"({"jsonrpc":"2.0","id":2,"method":"rules.list","params":{"owner":"all","limit":100}})";

DispatchFixture& fixture() {
  static DispatchFixture* f = [] {
    auto* made = new DispatchFixture();
    if (!made->start()) std::abort();
    if (made->hello(kesp::core::model::ClientKind::Cli).error) std::abort();
    return made;
  }();
  return *f;
}

api::RpcRequest request_of(std::string_view line) {
  auto r = api::RpcRequest::from_json(line);
  if (!r) std::abort();
  return *r;
}

void dispatch_only(benchmark::State& state, std::string_view line) {
  DispatchFixture& f = fixture();
  const api::RpcRequest request = request_of(line);
  for (auto _ : state) {
    auto response = handle_request(*f.engine, f.session, request);
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations());
}

void whole_line(benchmark::State& state, std::string_view line) {
  DispatchFixture& f = fixture();
  std::string out;
  for (auto _ : state) {
    auto request = api::RpcRequest::from_json(line);
    if (!request) std::abort();
    out = api::response_line(handle_request(*f.engine, f.session, *request));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HelloDispatch(benchmark::State& s) { dispatch_only(s, kHelloLine); }
void BM_HelloLine(benchmark::State& s) { whole_line(s, kHelloLine); }
// rules.list answers whatever its route gives today (the unknown-method refusal until the
// engine lists rules); its params and checks are on the path either way.
void BM_RulesListDispatch(benchmark::State& s) { dispatch_only(s, kRulesListLine); }
void BM_RulesListLine(benchmark::State& s) { whole_line(s, kRulesListLine); }

BENCHMARK(BM_HelloDispatch);
BENCHMARK(BM_HelloLine);
BENCHMARK(BM_RulesListDispatch);
BENCHMARK(BM_RulesListLine);

}  // namespace dispatch_bench

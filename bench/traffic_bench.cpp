// The trace callback's hot path: counting one packet of a connection already in the table,
// locks included, alone and among 10,000 connections.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "windows/traffic/etw_api.hpp"
#include "windows/traffic/trace_events.hpp"

namespace traffic_bench {

namespace traffic = kesp::windows::traffic;

// Only a new key reaches the system; the fixed answers keep the table's programs set.
class QuietEtw final : public traffic::EtwApi {
 public:
  std::uint32_t stop_trace(const traffic::Session&) override { return 0; }
  std::expected<std::uint64_t, std::uint32_t> start_trace(const traffic::Session&) override {
    return 1;
  }
  std::uint32_t enable_provider(std::uint64_t, const traffic::Guid&, std::uint8_t, std::uint64_t,
                                std::uint64_t) override {
    return 0;
  }
  // No trace is opened, so the only events are the ones the benchmark passes to
  // record_network_event itself.
  std::optional<std::uint64_t> open_trace(const traffic::Session&,
                                          traffic::TrafficShared&) override {
    return std::nullopt;
  }
  void process_trace(std::uint64_t) override {}
  void close_trace(std::uint64_t) override {}
  std::optional<std::string> image_path(std::uint32_t) override {
    return std::string("C:\\Program Files\\Vendor\\app.exe");
  }
  std::chrono::steady_clock::time_point monotonic_now() override {
    return std::chrono::steady_clock::now();
  }
  kesp::core::time::Timestamp utc_now() override { return kesp::core::time::Timestamp::now(); }
  std::expected<std::thread, std::string> start_thread(std::function<void()>) override {
    return std::unexpected(std::string("no threads here"));
  }
};

traffic::NetworkEvent send_event(std::uint32_t i) {
  traffic::NetworkEvent e;
  e.local_address = traffic::IpAddress::ipv4(10, 0, 0, 2);
  e.local_port = static_cast<std::uint16_t>(49152 + (i % 16384));
  e.remote_address = traffic::IpAddress::ipv4(203, 0, static_cast<std::uint8_t>(113 + (i >> 14)),
                                              static_cast<std::uint8_t>(i & 0xFFU));
  e.remote_port = 443;
  // Connections share 50 process ids, so 10,000 keys put 200 on each.
  e.pid = 1000 + (i % 50);
  e.size = 1460;
  e.kind = traffic::EventKind::Send;
  return e;
}

// Fills the table with the given number of connections before the clock starts, then replays the
// same events, so the timed calls find their key present.
void BM_RecordKnownKey(benchmark::State& state) {
  const auto keys = static_cast<std::uint32_t>(state.range(0));
  traffic::TrafficShared shared(std::make_shared<QuietEtw>());
  std::vector<traffic::NetworkEvent> events;
  for (std::uint32_t i = 0; i < keys; ++i) {
    events.push_back(send_event(i));
    traffic::record_network_event(shared, events.back());
  }
  // If two events fell on one key, or one was not stored, the table would be smaller than the
  // benchmark's argument says and the figure would mislead.
  if (shared.connections.size() != keys) std::abort();
  std::size_t next = 0;
  for (auto _ : state) {
    traffic::record_network_event(shared, events[next]);
    // Goes round the events in order, so with 10,000 keys successive calls touch different
    // entries; with one key the index stays at 0.
    if (++next == events.size()) next = 0;
  }
  benchmark::DoNotOptimize(shared.connections.size());
}
BENCHMARK(BM_RecordKnownKey)->Arg(1)->Arg(10'000);

}  // namespace traffic_bench

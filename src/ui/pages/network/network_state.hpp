// The network page's state: the live traffic, the statistics and the connection log of the period
// chosen, their filters (a program, a text, internet only), the page's once-a-second loop while
// it shows, and the monitor's switch and history clear.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/monitor_records.hpp"
#include "ui/page_host/page_host.hpp"
#include "ui/sorting/sort_table.hpp"

namespace kesp::ui::pages::network {

class NetworkState {
 public:
  // The periods: `hours` of traffic.stats and how far back connections.list looks (30 days of
  // statistics, but the connections of 7 days).
  static constexpr std::array<std::uint32_t, 4> kPeriodHours = {1, 24, 168, 720};
  static constexpr std::array<std::int64_t, 4> kPeriodSinceSeconds = {3'600, 86'400, 604'800,
                                                                      604'800};

  struct NetworkProgram {
    std::string key;
    std::string label;
    friend bool operator==(const NetworkProgram&, const NetworkProgram&) = default;
  };

  explicit NetworkState(host::PageHost& host) : host_(host) {}

  [[nodiscard]] host::PageHost& host() const { return host_; }

  // The page shown: its reads, and the loop unless it runs already.
  void load();
  void refresh_live_traffic();
  // traffic.stats and connections.list together; asked for while both are out, once more after.
  void refresh_network();
  void set_connection_filter(std::string_view text);
  void on_network_program_click(std::string key, std::string label);
  void on_internet_only_switch(bool on);
  void set_network_period(std::uint8_t index);
  void set_live_span_hour(bool hour);
  // The stored sort of one of the page's two tables, when there is one.
  void apply_sort(sorting::SortTable table);
  void on_monitor_switch(bool on);
  // The first click arms "monitor:clear"; a second within 4 s sends monitor.clear.
  void clear_monitor();
  // "All programs": the connection log for every program again.
  void clear_network_program();

  [[nodiscard]] const std::string& connection_filter() const { return connection_filter_; }
  [[nodiscard]] const std::optional<core::api::TrafficLive>& traffic_live() const {
    return traffic_live_;
  }
  [[nodiscard]] const std::optional<core::api::TrafficStats>& traffic_stats() const {
    return traffic_stats_;
  }
  [[nodiscard]] const std::optional<core::api::ConnectionsListResult>& connections() const {
    return connections_;
  }
  [[nodiscard]] const std::optional<NetworkProgram>& network_program() const {
    return network_program_;
  }
  [[nodiscard]] const std::optional<std::string>& network_error() const { return network_error_; }
  [[nodiscard]] bool live_span_hour() const { return live_span_hour_; }
  [[nodiscard]] bool internet_only() const { return internet_only_; }
  [[nodiscard]] bool network_loop_running() const { return network_loop_running_; }
  [[nodiscard]] bool live_in_flight() const { return live_in_flight_; }
  [[nodiscard]] bool network_refresh_pending() const { return network_refresh_pending_; }
  [[nodiscard]] std::uint8_t network_period() const { return network_period_; }
  [[nodiscard]] std::uint8_t network_in_flight() const { return network_in_flight_; }

 private:
  void network_loop(std::uint32_t tick);
  void note_network_error(const bridge::CallError& e);
  void finish_network_request();

  host::PageHost& host_;
  std::string connection_filter_;
  std::optional<core::api::TrafficLive> traffic_live_;
  std::optional<core::api::TrafficStats> traffic_stats_;
  std::optional<core::api::ConnectionsListResult> connections_;
  std::optional<NetworkProgram> network_program_;
  std::optional<std::string> network_error_;
  bool live_span_hour_ = false;
  bool internet_only_ = false;
  bool network_loop_running_ = false;
  bool live_in_flight_ = false;
  bool network_refresh_pending_ = false;
  std::uint8_t network_period_ = 1;
  std::uint8_t network_in_flight_ = 0;
};

}  // namespace kesp::ui::pages::network

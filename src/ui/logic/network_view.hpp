// What the network page shows besides its charts: the monitor switch, the clear button and the
// notice; the row texts of the programs table and the connection log; the log's title and
// footer. Pure; "now" comes from the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/monitor_records.hpp"
#include "core/api/status_records.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::ui::logic {

struct NetworkHeader {
  bool monitor_on = false;       // "Record traffic" checked
  bool monitor_enabled = false;  // the switch can be used
  bool clear_enabled = false;
  bool clear_armed = false;  // "Confirm clear" in the danger style
  std::string notice;        // empty: none

  friend bool operator==(const NetworkHeader&, const NetworkHeader&) = default;
};

// The monitor's state comes from the live reply when there is one, else from the status.
// `status` is null while the window's last status is an error.
[[nodiscard]] NetworkHeader network_header(const core::api::StatusResult* status,
                                           const std::optional<core::api::TrafficLive>& live,
                                           const std::optional<std::string>& error,
                                           bool clear_armed);

struct ProgramTrafficRow {
  std::string key;
  std::string label;
  std::string path;  // empty without a program
  bool is_new = false;
  bool filtered = false;  // the connection log is narrowed to it
  std::string download;
  std::string upload;
  std::string rate;  // empty unless the live data has a non-zero rate for it

  friend bool operator==(const ProgramTrafficRow&, const ProgramTrafficRow&) = default;
};
[[nodiscard]] ProgramTrafficRow program_traffic_row(
    const core::api::ProgramTraffic& p, const std::optional<core::api::TrafficLive>& live,
    const std::optional<std::string>& filter_key);

struct ConnectionRow {
  std::string row_key;
  std::string last;
  std::string label;
  std::string path;
  std::string direction;  // "in", "out" or empty
  bool other = false;     // the folded rest: `destination` in italics
  std::string host;       // with a host: the host, then the address as a hint
  std::string address;
  std::string destination;
  std::string port;
  std::string download;
  std::string upload;
  std::string connections;

  friend bool operator==(const ConnectionRow&, const ConnectionRow&) = default;
};
[[nodiscard]] ConnectionRow connection_row(const core::model::ConnectionEntry& e,
                                           core::time::Timestamp now);

// "Connections · last 24 hours"; the 30-day period lists 7 days of connections.
[[nodiscard]] std::string connection_log_title(std::uint8_t period);
// What the connection log says while it holds no entry: "No connections in this period.", or
// what narrowed it: "No internet connection of app.exe in this period matches "x"." (each part
// only when given).
[[nodiscard]] std::string empty_connection_log_text(std::string_view filter,
                                                    std::optional<std::string_view> program,
                                                    bool internet_only);
// "Showing the 500 most recent of 1,234 entries, sorted by …; filters narrow the list.", or empty
// when every entry is held.
[[nodiscard]] std::string connection_log_footer(std::uint64_t total, std::size_t held,
                                                const std::optional<std::string>& sort_caption);

}  // namespace kesp::ui::logic

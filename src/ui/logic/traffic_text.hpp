// Texts and chart data of the monitoring pages: a filter list's status line and display name, the
// list marker of a blocked connection, byte counts and rates, the bins of the live chart, and the
// destination and protocol of a network connection. Pure; "now" comes from the caller, local
// times use the zone in force at the converted moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/list_records.hpp"
#include "core/model/blocked.hpp"
#include "core/model/monitor_records.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::ui::logic {

// The parts that apply, joined by " · ": the entries ("12,345 entries", "1 hash"), an enabled IP
// list's rules ("0 rules"), "updated {}[ (unchanged)]", "next {}"; without any, "no data yet"
// (enabled) or "every {} h".
[[nodiscard]] std::string list_status_text(const core::api::ListView& list,
                                           core::time::Timestamp now);

// The display name of a built-in filter list, or the id itself.
[[nodiscard]] std::string list_display_name(std::string_view id);

// None without ids; "list: {}" or "list: {} +{}" with the first list's name and the number of the
// others.
[[nodiscard]] std::optional<std::string> list_marker(std::span<const std::string> ids);

// "999 B", "1.0 KB", "1.5 KB", "2.5 MB": steps of 1000, one decimal from KB on, TB the largest.
[[nodiscard]] std::string byte_text(std::uint64_t bytes);
// byte_text and "/s".
[[nodiscard]] std::string byte_size(std::uint64_t bytes_per_second);

// The local "%H:%M:%S" of `t`.
[[nodiscard]] std::string clock_seconds(core::time::Timestamp t);

// One bar of the live traffic chart: the mean bytes per point of its run of points.
struct TrafficBin {
  std::string label;  // local "%H:%M:%S" of the run's last point
  std::string range;  // the label, or "{first}–{last}" for runs longer than one point
  double received = 0;
  double sent = 0;

  friend bool operator==(const TrafficBin&, const TrafficBin&) = default;
};

// Runs of `per_bin` points (0 counts as 1), oldest first, the newest point ending the last run;
// the oldest points that make no whole run are left out.
[[nodiscard]] std::vector<TrafficBin> traffic_chart_bins(
    std::span<const core::model::LivePoint> points, std::size_t per_bin);

// "other destinations" for the folded rest, "{host} ({address})", or the address.
[[nodiscard]] std::string destination_text(const core::model::ConnectionEntry& entry);
// "443 TCP", or the upper-case protocol alone for port 0 ("ICMPV4", "47").
[[nodiscard]] std::string protocol_port_text(const core::model::ConnectionEntry& entry);

// The connection as a blocked-connection record, so its row gets that record's menu: the last
// time, the count capped at 32 bits, outbound without a direction, no remote address for the
// folded rest, no port for port 0.
[[nodiscard]] core::model::BlockedConnection connection_as_blocked(
    const core::model::ConnectionEntry& entry);

}  // namespace kesp::ui::logic

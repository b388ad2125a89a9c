/*
 * Prepares what the network page shows as plain structs and strings: the header with its switches
 * and notice, the rows for programs and connections, and the texts around the connection log. The
 * functions keep no state; status, live data, filter and current time all come in as arguments, so
 * the same input gives the same output. Missing input is normal, and leaves the matching field
 * empty or its control disabled.
 */
#include "ui/logic/network_view.hpp"

#include <array>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/logic/traffic_text.hpp"

namespace kesp::ui::logic {

using core::text::format;

NetworkHeader network_header(const core::api::StatusResult* status,
                             const std::optional<core::api::TrafficLive>& live,
                             const std::optional<std::string>& error, bool clear_armed) {
  // Live data wins over the status. With neither, the monitor is unknown: it shows as off, its
  // switch is disabled and no monitor notice appears.
  std::optional<core::model::MonitorStatus> monitor;
  if (live) {
    monitor = live->monitor;
  } else if (status != nullptr && status->monitor) {
    monitor = *status->monitor;
  }
  // Depends on the status alone, so live data without a status shows the monitor but enables
  // neither control.
  const bool writes = status != nullptr && status->enabled;
  NetworkHeader h;
  h.monitor_on = monitor && monitor->enabled;
  h.monitor_enabled = monitor.has_value() && writes;
  h.clear_enabled = writes;
  h.clear_armed = clear_armed;
  // There is room for one notice, and the first match wins: an error hides the monitor's state,
  // and a monitor that is off is not also reported as unavailable.
  if (error) {
    h.notice = *error;
  } else if (monitor && !monitor->enabled) {
    h.notice =
        "The network monitor is off: no traffic is recorded. The history stays until it expires.";
  } else if (monitor && !monitor->available) {
    h.notice = format("The network monitor is not available: {}",
                      monitor->reason.value_or("unknown reason"));
  }
  return h;
}

ProgramTrafficRow program_traffic_row(const core::api::ProgramTraffic& p,
                                      const std::optional<core::api::TrafficLive>& live,
                                      const std::optional<std::string>& filter_key) {
  ProgramTrafficRow r;
  r.key = p.key;
  r.label = p.label;
  r.path = p.program.value_or("");
  r.is_new = p.is_new;
  r.filtered = filter_key && *filter_key == p.key;
  r.download = byte_text(p.received);
  r.upload = byte_text(p.sent);
  if (live) {
    for (const auto& rate : live->programs) {
      if (rate.key != p.key) continue;
      // Adds without wrapping: the test compares with the room left before the sum is made. With
      // UINT64_MAX - 5 received and 10 sent, 10 exceeds the 5 left and the result is UINT64_MAX,
      // where a plain sum would wrap to 4.
      const std::uint64_t sum = rate.sent_per_sec > UINT64_MAX - rate.received_per_sec
                                    ? UINT64_MAX
                                    : rate.sent_per_sec + rate.received_per_sec;
      // A zero rate leaves the field unset, the same as for a program with no live entry.
      if (sum != 0) r.rate = byte_size(sum);
      break;
    }
  }
  return r;
}

ConnectionRow connection_row(const core::model::ConnectionEntry& e, core::time::Timestamp now) {
  ConnectionRow r;
  r.row_key = connection_row_key(e);
  r.last = relative_time(e.last, now);
  r.label = e.label;
  r.path = e.program.value_or("");
  if (e.direction) r.direction = *e.direction == core::model::Direction::In ? "in" : "out";
  r.other = e.other;
  // An entry marked other gets no host, and its destination comes from destination_text instead of
  // the remote address.
  r.host = e.other ? std::string() : e.host.value_or("");
  r.address = e.remote_address;
  r.destination = e.other ? destination_text(e) : e.remote_address;
  r.port = protocol_port_text(e);
  r.download = byte_text(e.received);
  r.upload = byte_text(e.sent);
  r.connections = group_digits(e.connections);
  return r;
}

std::string connection_log_title(std::uint8_t period) {
  static constexpr std::array<std::string_view, 4> kEndings = {"1 hour", "24 hours", "7 days",
                                                               "7 days"};
  // An index past the table falls back to entry 1, so a period of 9 reads "24 hours".
  return format("Connections · last {}", kEndings[period < kEndings.size() ? period : 1]);
}

std::string empty_connection_log_text(std::string_view filter,
                                      std::optional<std::string_view> program, bool internet_only) {
  const std::string_view text = core::text::trim(filter);
  // The filter is trimmed first, so one made of spaces counts as no filter.
  if (text.empty() && !program && !internet_only) return "No connections in this period.";
  // Each active filter adds its own part. All three together give: No internet connection of
  // app.exe in this period matches "x".
  std::string out = format("No {}connection", internet_only ? "internet " : "");
  if (program) out += format(" of {}", safe_text(*program));
  out += " in this period";
  if (!text.empty()) out += format(" matches \"{}\"", safe_text(text));
  return out + ".";
}

std::string connection_log_footer(std::uint64_t total, std::size_t held,
                                  const std::optional<std::string>& sort_caption) {
  // Nothing was left out, so no footer is needed. With 20 held of 50 the text names both numbers,
  // and a sort caption follows "entries" after a comma.
  if (total <= held) return {};
  return format("Showing the {} most recent of {} entries{}; filters narrow the list.",
                group_digits(held), group_digits(total),
                sort_caption ? ", " + *sort_caption : std::string());
}

}  // namespace kesp::ui::logic

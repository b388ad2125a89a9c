/*
 * Formats traffic figures, connections and block lists for display, and reshapes live points and
 * connections into other records. byte_text does the scaling for sizes, and byte_size turns it
 * into a rate. traffic_chart_bins averages runs of points into bins labelled by clock_seconds.
 * connection_as_blocked copies a connection into the record of a blocked one and leaves empty what
 * a connection does not supply.
 */
#include "ui/logic/traffic_text.hpp"

#include <array>
#include <limits>

#include "core/model/builtin_lists.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/time/local_date.hpp"
#include "ui/logic/line_dot.hpp"
#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {

namespace {

using core::text::format;
using core::time::Timestamp;

}  // namespace

std::string clock_seconds(Timestamp t) {
  const auto local = core::time::detail::local_civil_time(t.unix_seconds());
  // If the local time cannot be worked out, the timestamp's own civil time is shown instead.
  const core::time::CivilDateTime c = local ? *local : t.to_civil();
  return format("{:02}:{:02}:{:02}", c.hour, c.minute, c.second);
}

std::string list_status_text(const core::api::ListView& list, Timestamp now) {
  const bool hash = list.kind == core::model::ListKind::Hash;
  std::vector<std::string> parts;
  if (list.status.entries > 0) {
    const bool one = list.status.entries == 1;
    const std::string_view noun = hash ? (one ? "hash" : "hashes") : (one ? "entry" : "entries");
    parts.push_back(format("{} {}", group_digits(list.status.entries), noun));
  }
  // Unlike entries, a count of zero is shown here as "0 rules". An enabled list that is not a hash
  // list thus always has a part, and "no data yet" is left to enabled hash lists.
  if (!hash && list.enabled) {
    parts.push_back(format("{} {}", group_digits(list.rules), list.rules == 1 ? "rule" : "rules"));
  }
  if (list.status.last_success) {
    parts.push_back(format("updated {}{}", relative_time(*list.status.last_success, now),
                           list.status.unchanged ? " (unchanged)" : ""));
  }
  if (list.next_update) parts.push_back(format("next {}", time_until(*list.next_update, now)));
  if (parts.empty()) {
    return list.enabled ? std::string("no data yet") : format("every {} h", list.interval_hours);
  }
  std::string out = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    out += kDot;
    out += parts[i];
  }
  return out;
}

std::string list_display_name(std::string_view id) {
  if (const auto list = core::model::builtin_list(id)) return std::string(list->name);
  return std::string(id);
}

// Only the first id is named and the rest are counted, so three ids end in "+2".
std::optional<std::string> list_marker(std::span<const std::string> ids) {
  if (ids.empty()) return std::nullopt;
  if (ids.size() == 1) return format("list: {}", list_display_name(ids.front()));
  return format("list: {} +{}", list_display_name(ids.front()), ids.size() - 1);
}

std::string byte_text(std::uint64_t bytes) {
  if (bytes < 1000) return format("{} B", bytes);
  static constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // Stops at the last unit, so values past 1000 TB stay in TB. For 1,500,000 bytes x goes from
  // 1500.0 to 1.5 in one step, giving "1.5 MB".
  while (x >= 1000.0 && unit + 1 < kUnits.size()) {
    x /= 1000.0;
    ++unit;
  }
  return format("{:.1f} {}", x, kUnits[unit]);
}

std::string byte_size(std::uint64_t bytes_per_second) { return byte_text(bytes_per_second) + "/s"; }

std::vector<TrafficBin> traffic_chart_bins(std::span<const core::model::LivePoint> points,
                                           std::size_t per_bin) {
  // Zero is taken as one, since k serves as divisor and modulus below.
  const std::size_t k = per_bin == 0 ? 1 : per_bin;
  std::vector<TrafficBin> bins;
  if (points.size() < k) return bins;
  bins.reserve(points.size() / k);
  const double divisor = static_cast<double>(k);
  // Skips the leftover points at the front, so each bin is full and the last one ends on the final
  // point: 10 points by 4 start at index 2 and give 2 to 5 and 6 to 9. This also keeps subspan
  // within range.
  for (std::size_t start = points.size() % k; start < points.size(); start += k) {
    const auto run = points.subspan(start, k);
    TrafficBin bin;
    bin.label = clock_seconds(run.back().time);
    bin.range =
        k == 1 ? bin.label : format("{}\u2013{}", clock_seconds(run.front().time), bin.label);
    for (const core::model::LivePoint& p : run) {
      bin.received += static_cast<double>(p.received);
      bin.sent += static_cast<double>(p.sent);
    }
    // A bin holds the mean of its points and not the sum, so its height does not grow with the bin
    // size.
    bin.received /= divisor;
    bin.sent /= divisor;
    bins.push_back(std::move(bin));
  }
  return bins;
}

// The order matters: a collected entry gives the general words even if it has a host or an
// address.
std::string destination_text(const core::model::ConnectionEntry& entry) {
  if (entry.other) return "other destinations";
  if (entry.host) return format("{} ({})", *entry.host, entry.remote_address);
  return entry.remote_address;
}

std::string protocol_port_text(const core::model::ConnectionEntry& entry) {
  std::string word = core::text::ascii_upper(entry.protocol.to_string());
  // Port 0 stands for no port, so the result is "443 TCP" with one and just "TCP" without.
  if (entry.port != 0) return format("{} {}", entry.port, word);
  return word;
}

core::model::BlockedConnection connection_as_blocked(const core::model::ConnectionEntry& entry) {
  constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
  core::model::BlockedConnection b;
  b.time = entry.last;
  b.first_time = entry.first;
  // Limited before the cast, so a count above 4,294,967,295 stays at that maximum instead of
  // wrapping round to a small number.
  b.count =
      static_cast<std::uint32_t>(entry.connections < kMaxCount ? entry.connections : kMaxCount);
  b.program = entry.program;
  b.pid = std::nullopt;
  // A connection without a direction is taken as outgoing.
  b.direction = entry.direction.value_or(core::model::Direction::Out);
  b.protocol = entry.protocol;
  b.local_address.clear();
  b.local_port = std::nullopt;
  // A collected entry has no single destination, so its address is left empty.
  b.remote_address = entry.other ? std::string() : entry.remote_address;
  if (entry.port != 0) b.remote_port = entry.port;
  b.matched_wildcard_id = std::nullopt;
  b.lists.clear();
  b.learned = std::nullopt;
  b.host = entry.host;
  return b;
}

}  // namespace kesp::ui::logic

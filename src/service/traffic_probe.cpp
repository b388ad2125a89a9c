/*
 * Adds up traffic samples per program, protocol and endpoint pair and prints the largest sums as a
 * table. The probe switches the source on, drains it once per pass into a map of rows and a map of
 * address names, switches it off, and only then sorts and prints. Texts from samples are escaped
 * when the row key is built, names when they are printed. All state is local to one call, so a
 * second probe starts from nothing.
 */
#include "service/traffic_probe.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::service {

namespace {

using core::backend::TrafficSample;
using core::model::Protocol;
using core::text::format;

struct RowKey {
  std::string label;
  std::string protocol;
  std::string local;
  std::string remote;

  // Compares in the order of declaration, label first. The ports are part of the texts, so ":10"
  // sorts before ":9".
  friend auto operator<=>(const RowKey&, const RowKey&) = default;
};

struct RowSums {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint32_t opened = 0;
  std::uint32_t accepted = 0;
};

// A long probe of a busy machine must not wrap a sum into a small number.
template <typename T>
T saturating_add(T a, T b) {
  // The room left is computed by subtraction, because a + b could already have wrapped. With 32
  // bits, a = 4294967290 and b = 10 leave room for 5, so the result is 4294967295.
  return b > std::numeric_limits<T>::max() - a ? std::numeric_limits<T>::max()
                                               : static_cast<T>(a + b);
}

std::string protocol_text(const Protocol& p) {
  switch (p.kind()) {
    case Protocol::Kind::Any:
      return "any";
    case Protocol::Kind::Tcp:
      return "tcp";
    case Protocol::Kind::Udp:
      return "udp";
    case Protocol::Kind::Icmpv4:
      return "icmpv4";
    case Protocol::Kind::Icmpv6:
      return "icmpv6";
    case Protocol::Kind::Other:
      break;
  }
  return format("other({})", p.number());
}

// Program paths and DNS names come from other processes and from the network: escaped where they
// could drive the terminal, unchanged otherwise.
std::string shown(std::string_view s) {
  if (core::text::needs_escaping(s) || !core::text::is_valid_utf8(s))
    return core::text::escape_controls(s);
  return std::string(s);
}

RowKey key_of(const TrafficSample& s) {
  // Processes of one program share a row; a sample without a program is told apart by its pid
  // instead.
  return RowKey{
      .label = s.program ? shown(*s.program) : format("pid {}", s.pid),
      .protocol = protocol_text(s.protocol),
      .local = format("{}:{}", shown(s.local_address), s.local_port),
      .remote = format("{}:{}", shown(s.remote_address), s.remote_port),
  };
}

// The address part of an endpoint text: everything before the last ":", so that an IPv6
// address, whose text holds colons itself, is looked up whole.
std::string_view address_of(std::string_view endpoint) {
  // "2001:db8::1:443" gives "2001:db8::1". This relies on key_of putting a port behind each
  // address; a bare IPv6 address would lose its last group.
  const auto colon = endpoint.rfind(':');
  return colon == std::string_view::npos ? endpoint : endpoint.substr(0, colon);
}

template <typename Sent, typename Received, typename Open, typename Acc>
std::string table_line(const Sent& sent, const Received& received, const Open& open, const Acc& acc,
                       std::string_view protocol, std::string_view local, std::string_view remote,
                       std::string_view program) {
  // The header's texts and the rows' numbers go through the same format, so the columns line up.
  // Widths are minimums.
  return format("{:>10} {:>10} {:>4} {:>4} {:<5} {:<24} {:<40} {}\n", sent, received, open, acc,
                protocol, local, remote, program);
}

}  // namespace

core::Status traffic_probe(core::backend::TrafficSource& source, std::uint64_t seconds,
                           std::string_view session, std::ostream& out, const SleepFn& sleep) {
  // Nothing has been written yet, and the source is not switched off again after a failed start.
  if (auto on = source.set_enabled(true); !on) return on;
  out << format("listening for {} s (session '{}')\u2026\n", seconds, session) << std::flush;

  std::map<RowKey, RowSums> rows;
  std::unordered_map<std::string, std::string> names;
  const std::uint64_t passes = std::max<std::uint64_t>(seconds, 1);
  for (std::uint64_t pass = 0; pass < passes; ++pass) {
    // The wait comes before the take, so even the single pass of a 0 second probe gives traffic a
    // second to gather.
    sleep(std::chrono::seconds(1));
    auto batch = source.take_samples();
    for (const auto& s : batch.samples) {
      auto& row = rows[key_of(s)];
      row.sent = saturating_add(row.sent, s.sent);
      row.received = saturating_add(row.received, s.received);
      row.opened = saturating_add(row.opened, s.opened);
      row.accepted = saturating_add(row.accepted, s.accepted);
    }
    // The latest answer for an address wins. Names are joined to rows only when printing, so an
    // answer may arrive passes after the traffic it belongs to.
    for (const auto& answer : batch.dns)
      for (const auto& address : answer.addresses) names.insert_or_assign(address, answer.name);
  }
  // Switching off only stops the session; nothing it could report changes the table.
  static_cast<void>(source.set_enabled(false));

  using Row = std::pair<const RowKey, RowSums>;
  // Pointers into the map avoid copying the keys; they stay valid because rows is not changed from
  // here on.
  std::vector<const Row*> sorted;
  sorted.reserve(rows.size());
  for (const auto& row : rows) sorted.push_back(&row);
  const auto total = [](const Row* r) {
    return saturating_add(r->second.sent, r->second.received);
  };
  // Rows with equal totals keep the map's key order, so the output does not depend on the order of
  // the samples.
  std::ranges::stable_sort(sorted, [&](const Row* a, const Row* b) { return total(a) > total(b); });

  out << table_line("SENT", "RECEIVED", "OPEN", "ACC", "PROTO", "LOCAL", "REMOTE (NAME)",
                    "PROGRAM");
  const auto printed = std::min(sorted.size(), kProbeRowLimit);
  for (std::size_t i = 0; i < printed; ++i) {
    const auto& [key, sums] = *sorted[i];
    std::string remote = key.remote;
    if (auto name = names.find(std::string(address_of(key.remote))); name != names.end())
      remote += " (" + shown(name->second) + ")";
    out << table_line(sums.sent, sums.received, sums.opened, sums.accepted, key.protocol, key.local,
                      remote, key.label);
  }
  // Counts the rows beyond the limit too, and addresses that match no row.
  out << format("{} endpoint pairs, {} resolved addresses\n", rows.size(), names.size())
      << std::flush;
  return {};
}

}  // namespace kesp::service

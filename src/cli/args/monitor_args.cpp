/*
 * Declares the arguments of the traffic, connections and monitor commands and reads them back into
 * their records. Each add_args or add_subcommands has a from_matches that looks values up by the
 * same ids, so the two must change together. Defaults are declared in the tree, and the readers
 * report an error when such a value is missing instead of putting in a default of their own.
 */
#include "cli/args/monitor_args.hpp"

#include <limits>
#include <utility>

#include "core/api/monitor_records.hpp"
#include "core/text/format.hpp"

namespace kesp::cli {

using args::whole_number_from;

void Traffic::add_args(args::Command& traffic) {
  traffic.arg(args::Arg::option("hours", args::Kind::U32, "Period in hours (1\u2013720)")
                  .checked(whole_number_from(1, 720))
                  .defaults_to("24"));
  // The help text and the check use the same constant, so the range shown and the range enforced
  // cannot drift apart.
  traffic.arg(
      args::Arg::option("top", args::Kind::Usize,
                        core::text::format("Number of programs (1\u2013{})", kTrafficMaxTop))
          .checked(whole_number_from(1, kTrafficMaxTop))
          .defaults_to("20"));
}

// The range of 1 to 720 was checked while parsing. The 32-bit limit passed here is what keeps the
// cast of hours below from losing bits. Hours is read first, so it is the one named when both are
// missing.
std::expected<Traffic, args::ReadError> Traffic::from_matches(const args::Matches& m) {
  auto hours = m.required_unsigned("hours", std::numeric_limits<std::uint32_t>::max());
  if (!hours) return std::unexpected(std::move(hours.error()));
  auto top = m.required_unsigned("top", std::numeric_limits<std::uint64_t>::max());
  if (!top) return std::unexpected(std::move(top.error()));
  return Traffic{static_cast<std::uint32_t>(*hours), *top};
}

void Connections::add_args(args::Command& connections) {
  connections.arg(
      args::Arg::option("program", args::Kind::Text, "Program name or part of its path"));
  // The division turns seconds into whole days for the help: 604,800 seconds give 7d. The period
  // itself stays text here and is not checked by this reader.
  connections.arg(
      args::time_option("since", "Only connections active since this time",
                        core::text::format("default 24h back, at most {}d",
                                           core::api::kConnectionsMaxWindowSecs / 86'400)));
  connections.arg(args::Arg::option("text", args::Kind::Text,
                                    "Filter over program, address, host name and port"));
  connections.arg(args::Arg::flag(
      "internet", "Hide the local network (private ranges, link-local, multicast, broadcast)"));
  connections.arg(
      args::Arg::option("limit", args::Kind::Usize,
                        core::text::format("Most connections to show (1\u2013{}, default 50)",
                                           core::api::kConnectionsMaxLimit))
          .checked(whole_number_from(1, core::api::kConnectionsMaxLimit))
          .defaults_to("50"));
}

// The three texts may be absent without error, while internet and limit must be present in the
// matches.
std::expected<Connections, args::ReadError> Connections::from_matches(const args::Matches& m) {
  Connections out;
  out.program = m.value("program");
  out.since = m.value("since");
  out.text = m.value("text");
  // An unset flag still has to be recorded as false; matches without any entry for it are an
  // error, not a false.
  auto internet = m.required_flag("internet");
  if (!internet) return std::unexpected(std::move(internet.error()));
  out.internet = *internet;
  auto limit = m.required_unsigned("limit", std::numeric_limits<std::uint64_t>::max());
  if (!limit) return std::unexpected(std::move(limit.error()));
  out.limit = *limit;
  return out;
}

void MonitorArgs::add_subcommands(args::Command& monitor) {
  monitor.sub(args::Command("on", "Record traffic per program and the connection log (default)"));
  monitor.sub(args::Command("off", "Stop recording; the history stays until it expires"));
  monitor.sub(args::Command("clear", "Delete everything the monitor recorded"));
}

std::expected<MonitorArgs, args::ReadError> MonitorArgs::from_matches(const args::Matches& m) {
  const std::string* name = m.subcommand_name();
  // No subcommand is a valid line and leaves the command absent, which asks for the monitor's
  // state.
  if (name == nullptr) return MonitorArgs{};
  if (*name == "on") return MonitorArgs{MonitorCommand::On};
  if (*name == "off") return MonitorArgs{MonitorCommand::Off};
  if (*name == "clear") return MonitorArgs{MonitorCommand::Clear};
  // A word the tree does not declare must not fall back to showing the state.
  return std::unexpected(
      args::ReadError{core::text::format("the subcommand '{}' wasn't recognized", *name)});
}

}  // namespace kesp::cli

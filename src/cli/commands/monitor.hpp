// `kesp traffic`, `kesp connections` and `kesp monitor …`: what the service's network monitor
// recorded, and switching it on, off or clearing it.
#pragma once

#include <string>
#include <vector>

#include "cli/args/monitor_args.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/lists.hpp"
#include "cli/commands/shared.hpp"
#include "core/json/value.hpp"

namespace kesp::cli::commands::monitor {

// The traffic table: five headers and one row per element of a `programs` array.
[[nodiscard]] const std::vector<std::string>& traffic_headers();
[[nodiscard]] std::vector<std::vector<std::string>> fill_traffic_rows(
    const core::json::Value& programs);

// The connection table: nine headers and one row per connection entry.
[[nodiscard]] const std::vector<std::string>& connection_headers();
[[nodiscard]] std::vector<std::vector<std::string>> fill_connection_rows(
    const std::vector<core::json::Value>& items);

// The DNS answers dev traffic reports: with a host, one naming the address; else none.
[[nodiscard]] core::json::Value dns_answers(const std::optional<std::string>& host,
                                            const std::string& address);

// The params of traffic.stats, and of connections.list (Usage for a --since that is no period;
// nothing is sent then).
[[nodiscard]] core::json::Value traffic_params(const Traffic& args);
[[nodiscard]] CliResult<core::json::Value> connections_params(const Connections& args,
                                                              core::time::Timestamp now);

CliStatus run_traffic(const CliContext& ctx, const Traffic& args, const lists::Caller& call);
CliStatus run_connections(const CliContext& ctx, const Connections& args, const lists::Caller& call,
                          const Clock& now);
CliStatus run_monitor(const CliContext& ctx, const MonitorArgs& args, const lists::Caller& call);

// Read their level of the parse and run against the service.
CliStatus run_traffic(const CliContext& ctx, const args::Matches& traffic);
CliStatus run_connections(const CliContext& ctx, const args::Matches& connections);
CliStatus run_monitor(const CliContext& ctx, const args::Matches& monitor);

}  // namespace kesp::cli::commands::monitor

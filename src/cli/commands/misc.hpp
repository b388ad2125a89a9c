// `kesp alerts [ack]`, `kesp audit`, `kesp settings`, `kesp mcp …` and `kesp enable`: the
// service's alerts and change log, and its service-wide switches.
#pragma once

#include <string>
#include <vector>

#include "cli/args/admin_args.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/lists.hpp"
#include "cli/commands/shared.hpp"
#include "core/json/value.hpp"
#include "windows/mcp_setup/mcp_setup.hpp"

namespace kesp::cli::commands::misc {

// The alert table: ID, TIME, KIND, STATE, MESSAGE; one row per element.
[[nodiscard]] const std::vector<std::string>& alert_headers();
[[nodiscard]] std::vector<std::vector<std::string>> fill_alert_rows(
    const std::vector<core::json::Value>& items);

// The audit table: TIME, CLIENT, ACTION, OBJECT, REASON; one row per element.
[[nodiscard]] const std::vector<std::string>& audit_headers();
[[nodiscard]] std::vector<std::vector<std::string>> fill_audit_rows(
    const std::vector<core::json::Value>& items);

// The params of audit.list; Usage for a date that is neither RFC 3339 nor YYYY-MM-DD (--since
// is read first).
[[nodiscard]] CliResult<core::json::Value> audit_params(const AuditArgs& args,
                                                        core::time::Timestamp now);

CliStatus alerts(const CliContext& ctx, const AlertsArgs& args, const lists::Caller& call);
CliStatus audit(const CliContext& ctx, const AuditArgs& args, const lists::Caller& call,
                const Clock& now);
CliStatus settings(const CliContext& ctx, const lists::Caller& call);
CliStatus mcp(const CliContext& ctx, const McpCommand& command, const lists::Caller& call);
CliStatus enable(const CliContext& ctx, const lists::Caller& call);

// `kesp mcp setup CLIENT [--remove]`, locally: registers kesp-mcp (beside this program) with
// Claude Code or Claude Desktop, removes it, or shows where it is registered.
CliStatus mcp_setup(const CliContext& ctx, const McpCommand::Setup& setup);
// The same with the server path and the host given (none: the server cannot be located).
CliStatus mcp_setup_with(const CliContext& ctx, const McpCommand::Setup& setup,
                         const std::optional<std::string>& server_path,
                         const windows::mcp_setup::Host& host);

// Read their level of the parse and run against the service.
CliStatus run_alerts(const CliContext& ctx, const args::Matches& alerts);
CliStatus run_audit(const CliContext& ctx, const args::Matches& audit);
CliStatus run_settings(const CliContext& ctx);
CliStatus run_mcp(const CliContext& ctx, const args::Matches& mcp);
CliStatus run_enable(const CliContext& ctx);

}  // namespace kesp::cli::commands::misc

// `kesp reset`: takes kesp's rules off the firewall and leaves kesp disabled, through the service
// when it answers and with the local operations whether it does or not.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/args/reset_args.hpp"
#include "cli/commands/commands.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/backend/profile_restore.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::cli::commands::reset {

// Each call of the reset to the service must be answered within this; a service that does not
// answer is left alone and the reset goes on as without one.
inline constexpr std::chrono::seconds kServiceCallLimit{10};

// What the reset reaches besides its arguments: this machine's in `run`, others in tests.
struct ResetEnv {
  std::function<core::Result<std::unique_ptr<core::backend::FirewallBackend>>()> open_firewall;
  // One service call on its own connection, answered within kServiceCallLimit.
  std::function<CliResult<core::json::Value>(std::string_view method,
                                             const core::json::Value& params)>
      call;
  core::backend::profile::SetAuditPolicy set_audit_policy;
  std::filesystem::path default_data_dir;
  std::function<core::time::Timestamp()> now;
  std::uint32_t pid = 0;
  // Whether a reset that disabled nothing (no state file, no service that disabled itself) is a
  // failure. Not before an uninstall: the service goes, and one that never saved kept no rules.
  bool needs_state = true;
};

[[nodiscard]] ResetEnv system_env(const CliContext& ctx);

// The error as the notes show it: its kind and, in parentheses, the quoted message, or for a
// service error `KespError { code: NotFound, message: "…", details: None }`.
[[nodiscard]] std::string diagnostic(const CliError& error);

// The reset itself (the question already answered); prints the report. A service that runs on
// the data directory and cannot be disabled is an error before anything changes; every later
// failure ends the reset with an error after the report.
CliStatus run_with(const CliContext& ctx, const ResetArgs& args, const ResetEnv& env);
CliStatus run(const CliContext& ctx, const ResetArgs& args);
// The reset that `kesp service uninstall` runs first, in the default data directory.
CliStatus run_before_uninstall(const CliContext& ctx);

// The dispatcher's branch: administrator rights, the question unless --yes, the reset.
CliStatus run_command(const CliContext& ctx, const args::Matches& reset);

}  // namespace kesp::cli::commands::reset

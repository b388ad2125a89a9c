// `kesp service …`: installing, controlling and querying the Windows service through the service
// manager, without the service's pipe.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cli/args/service_args.hpp"
#include "cli/commands/commands.hpp"
#include "windows/service/manager.hpp"

namespace kesp::cli::commands::service {

namespace ws = windows::service;

// What the handlers use of the machine; the real one in `run`, others in tests.
struct Machine {
  ws::ServiceSystem* sys = nullptr;
  std::function<CliStatus(std::string_view command)> require_admin;
  std::function<bool(std::string_view question)> confirm;
  std::function<std::optional<std::string>()> current_exe;
  std::filesystem::path data_dir;
  // The reset that uninstall runs first (group kesp, the default data directory).
  std::function<CliStatus(const CliContext& ctx)> reset;
};

// "service started" or "service is already running"; Local with the manager's text.
CliResult<std::string> start(ws::ServiceSystem& sys);
// "service stopped" or "service is not running".
CliResult<std::string> stop(ws::ServiceSystem& sys);
// The status lines (labels padded to column 13) or, with `json`, the status with "installed".
CliStatus print_status(bool json, ws::ServiceSystem& sys);

// Why the resolved file cannot be the service's program: not a regular file, or not one this
// system runs (Windows: no "MZ" image header; elsewhere: no execute permission). None when it
// can be.
[[nodiscard]] std::optional<std::string> not_a_program(const std::filesystem::path& resolved);

// Installs the program `binary` (else kesp-service beside the running program), resolved to its
// final path: "installed service 'kesp' ({}); start it with 'kesp service start'". A path that
// cannot be resolved or is no program (`not_a_program`) is Usage, before anything is made.
CliResult<std::string> install(const std::optional<std::string>& binary, const Machine& machine);
// Stops and deletes the service and its event-log source: "service removed; data stays in {}".
// A stop that failed still deletes, but the outcome is a Local error that names it.
CliResult<std::string> uninstall(const Machine& machine);

CliStatus run_command(const CliContext& ctx, const ServiceCommand& command, const Machine& machine);
// Reads its level of the parse and runs against this machine's service manager.
CliStatus run(const CliContext& ctx, const args::Matches& service);

}  // namespace kesp::cli::commands::service

// The root command of kesp, its 21 top-level commands, and the reading of a parse into the
// command to run.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args/tree.hpp"
#include "core/api/version.hpp"

namespace kesp::cli {

// The top-level commands in declaration order, which is also their help order.
enum class TopCommand : std::uint8_t {
  Status,
  Rules,
  Wildcards,
  Blocked,
  Program,
  Profile,
  Lists,
  Hashes,
  Notifications,
  Guard,
  Traffic,
  Connections,
  Monitor,
  Dev,
  Alerts,
  Audit,
  Settings,
  Mcp,
  Enable,
  Reset,
  Service,
};
inline constexpr std::size_t kTopCommandCount = 21;

[[nodiscard]] std::string_view top_command_name(TopCommand c);

// The global values and the chosen command. The command's own record is read from `matches` by
// its family's reader.
struct Cli {
  bool json = false;
  std::string pipe = std::string(core::api::kDefaultPipeName);
  std::optional<std::string> reason;
  std::optional<std::string> result_pipe;
  TopCommand command = TopCommand::Status;
  args::Matches matches;  // the chosen command's level
};

// The root with its global options and the command tree. Building has no side effects, so the
// root can be built again to render a reader error.
[[nodiscard]] args::Command build_command();

// Appends the 21 top-level commands to `root`.
void add_subcommands(args::Command& root);

// The `Cli` record of a successful parse.
[[nodiscard]] std::expected<Cli, args::ReadError> read_cli(const args::Matches& root);

}  // namespace kesp::cli

// The arguments of the network monitor's commands: `kesp traffic`, `kesp connections` and
// `kesp monitor [on|off|clear]`. The ranges the help texts name are the service's to judge.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/args/tree.hpp"

namespace kesp::cli {

// The most programs traffic.stats gives.
inline constexpr std::size_t kTrafficMaxTop = 200;

struct Traffic {
  std::uint32_t hours = 24;
  std::uint64_t top = 20;

  static void add_args(args::Command& traffic);
  [[nodiscard]] static std::expected<Traffic, args::ReadError> from_matches(
      const args::Matches& traffic);

  friend bool operator==(const Traffic&, const Traffic&) = default;
};

struct Connections {
  std::optional<std::string> program;
  std::optional<std::string> since;  // a period as typed (15m, 2h); the handler reads it
  std::optional<std::string> text;
  bool internet = false;
  std::uint64_t limit = 50;

  static void add_args(args::Command& connections);
  [[nodiscard]] static std::expected<Connections, args::ReadError> from_matches(
      const args::Matches& connections);

  friend bool operator==(const Connections&, const Connections&) = default;
};

enum class MonitorCommand : std::uint8_t { On, Off, Clear };

struct MonitorArgs {
  std::optional<MonitorCommand> command;  // absent: the monitor's state

  static void add_subcommands(args::Command& monitor);
  [[nodiscard]] static std::expected<MonitorArgs, args::ReadError> from_matches(
      const args::Matches& monitor);

  friend bool operator==(const MonitorArgs&, const MonitorArgs&) = default;
};

}  // namespace kesp::cli

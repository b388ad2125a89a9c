// The arguments of `kesp alerts [ack]`, `kesp audit` and `kesp mcp …`. Date texts and the MCP
// words stay as typed: the handlers read them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "cli/args/tree.hpp"

namespace kesp::cli {

struct AlertsCommand {
  struct Ack {
    std::optional<std::string> id;
    bool all = false;  // its own switch, not the one of `alerts`
    friend bool operator==(const Ack&, const Ack&) = default;
  };
};

struct AlertsArgs {
  bool all = false;
  std::optional<AlertsCommand::Ack> command;  // absent: the alert list

  static void add_subcommands(args::Command& alerts);
  [[nodiscard]] static std::expected<AlertsArgs, args::ReadError> from_matches(
      const args::Matches& alerts);

  friend bool operator==(const AlertsArgs&, const AlertsArgs&) = default;
};

struct AuditArgs {
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> action;
  std::optional<std::string> client;  // cli, mcp, gui, service or test

  static void add_args(args::Command& audit);
  [[nodiscard]] static std::expected<AuditArgs, args::ReadError> from_matches(
      const args::Matches& audit);

  friend bool operator==(const AuditArgs&, const AuditArgs&) = default;
};

struct McpCommand {
  // Without the word, the current setting is shown.
  struct Write {
    std::optional<std::string> state;  // on or off
    friend bool operator==(const Write&, const Write&) = default;
  };
  struct Access {
    std::optional<std::string> level;  // off, read or write
    friend bool operator==(const Access&, const Access&) = default;
  };
  struct Setup {
    std::string client;  // status, claude-code or claude-desktop
    bool remove = false;
    friend bool operator==(const Setup&, const Setup&) = default;
  };

  // In declaration order, which is also the help order.
  std::variant<Write, Access, Setup> value;

  static void add_subcommands(args::Command& mcp);
  [[nodiscard]] static std::expected<McpCommand, args::ReadError> from_matches(
      const args::Matches& mcp);

  friend bool operator==(const McpCommand&, const McpCommand&) = default;
};

}  // namespace kesp::cli

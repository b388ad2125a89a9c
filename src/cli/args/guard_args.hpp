// The arguments of `kesp guard …`: on, off, the decisions on reviews and the trusted groups.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/args/tree.hpp"

namespace kesp::cli {

struct GuardCommand {
  struct On {
    friend bool operator==(const On&, const On&) = default;
  };
  struct Off {
    friend bool operator==(const Off&, const Off&) = default;
  };
  struct Accept {
    std::vector<std::string> ids;  // empty with --all
    bool all = false;
    friend bool operator==(const Accept&, const Accept&) = default;
  };
  struct Disable {
    std::vector<std::string> ids;
    friend bool operator==(const Disable&, const Disable&) = default;
  };
  struct Enable {
    std::vector<std::string> ids;
    friend bool operator==(const Enable&, const Enable&) = default;
  };
  struct Trust {
    std::string group;
    friend bool operator==(const Trust&, const Trust&) = default;
  };
  struct Untrust {
    std::string group;
    friend bool operator==(const Untrust&, const Untrust&) = default;
  };

  // In declaration order, which is also the help order.
  std::variant<On, Off, Accept, Disable, Enable, Trust, Untrust> value;

  friend bool operator==(const GuardCommand&, const GuardCommand&) = default;
};

struct GuardArgs {
  std::optional<GuardCommand> command;  // absent: the guard report

  // Adds on, off, accept, disable, enable, trust and untrust to the `guard` command.
  static void add_subcommands(args::Command& guard);
  // Reads the level of the `guard` command.
  [[nodiscard]] static std::expected<GuardArgs, args::ReadError> from_matches(
      const args::Matches& guard);

  friend bool operator==(const GuardArgs&, const GuardArgs&) = default;
};

}  // namespace kesp::cli

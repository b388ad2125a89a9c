// The arguments of `kesp service …`: the nine subcommands that install, control and query the
// Windows service. The start type word stays as typed: the handler reads it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "cli/args/tree.hpp"

namespace kesp::cli {

struct ServiceCommand {
  struct Install {
    std::optional<std::string> binary;  // as typed; relative paths stay relative
    friend bool operator==(const Install&, const Install&) = default;
  };
  struct Uninstall {
    bool yes = false;
    friend bool operator==(const Uninstall&, const Uninstall&) = default;
  };
  struct Start {
    friend bool operator==(const Start&, const Start&) = default;
  };
  struct Stop {
    friend bool operator==(const Stop&, const Stop&) = default;
  };
  struct Restart {
    friend bool operator==(const Restart&, const Restart&) = default;
  };
  struct Enable {
    friend bool operator==(const Enable&, const Enable&) = default;
  };
  struct Disable {
    friend bool operator==(const Disable&, const Disable&) = default;
  };
  struct Startup {
    std::string kind;  // auto, manual or disabled
    friend bool operator==(const Startup&, const Startup&) = default;
  };
  struct Status {
    friend bool operator==(const Status&, const Status&) = default;
  };

  // In declaration order, which is also the help order.
  std::variant<Install, Uninstall, Start, Stop, Restart, Enable, Disable, Startup, Status> value;

  static void add_subcommands(args::Command& service);
  [[nodiscard]] static std::expected<ServiceCommand, args::ReadError> from_matches(
      const args::Matches& service);

  friend bool operator==(const ServiceCommand&, const ServiceCommand&) = default;
};

}  // namespace kesp::cli

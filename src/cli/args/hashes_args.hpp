// The arguments of `kesp hashes …`: the programs a malware hash list matched, and the hash
// exceptions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "cli/args/tree.hpp"

namespace kesp::cli {

// The value as typed: a SHA-256 or a file, told apart when the command runs.
struct HashesCommand {
  struct Allow {
    std::string value;
    friend bool operator==(const Allow&, const Allow&) = default;
  };
  struct Disallow {
    std::string value;
    friend bool operator==(const Disallow&, const Disallow&) = default;
  };

  // In declaration order, which is also the help order.
  std::variant<Allow, Disallow> value;

  friend bool operator==(const HashesCommand&, const HashesCommand&) = default;
};

struct HashesArgs {
  std::optional<HashesCommand> command;  // absent: the hash report

  // Adds allow and disallow to the `hashes` command.
  static void add_subcommands(args::Command& hashes);
  // Reads the level of the `hashes` command.
  [[nodiscard]] static std::expected<HashesArgs, args::ReadError> from_matches(
      const args::Matches& hashes);

  friend bool operator==(const HashesArgs&, const HashesArgs&) = default;
};

}  // namespace kesp::cli

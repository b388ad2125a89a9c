// The arguments of `kesp profile`: show (no subcommand), set PROFILE [--for DURATION], release.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "cli/args/tree.hpp"

namespace kesp::cli {

struct ProfileArgs {
  // `profile` is one of the four words as typed; `duration` the --for text, read by the handler.
  struct Set {
    std::string profile;
    std::optional<std::string> duration;

    friend bool operator==(const Set&, const Set&) = default;
  };
  struct Release {
    friend bool operator==(const Release&, const Release&) = default;
  };
  using Command = std::variant<Set, Release>;

  std::optional<Command> command;  // absent: kesp profile alone

  static void add_subcommands(args::Command& profile);
  [[nodiscard]] static std::expected<ProfileArgs, args::ReadError> from_matches(
      const args::Matches& profile);

  friend bool operator==(const ProfileArgs&, const ProfileArgs&) = default;
};

}  // namespace kesp::cli

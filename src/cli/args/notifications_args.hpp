// The arguments of `kesp notifications …`: on and off, the decisions (allow, block, ignore),
// learning mode and the notification exceptions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/args/tree.hpp"

namespace kesp::cli {

// The arguments of allow and block, which take the same ones.
struct DecideArgs {
  std::string id;                       // as typed; the service judges it
  std::optional<std::string> duration;  // "5m" or "1h"
  bool until_restart = false;
  std::optional<std::string> service;

  // Adds ID, --for, --until-restart and --service to `cmd`.
  static args::Command& add_args(args::Command& cmd);
  [[nodiscard]] static std::expected<DecideArgs, args::ReadError> from_matches(
      const args::Matches& m);

  friend bool operator==(const DecideArgs&, const DecideArgs&) = default;
};

struct LearnCommand {
  struct On {
    std::optional<std::uint32_t> hours;  // the service sets the range and the default
    friend bool operator==(const On&, const On&) = default;
  };
  struct Off {
    friend bool operator==(const Off&, const Off&) = default;
  };
  struct Include {
    std::vector<std::string> programs;
    friend bool operator==(const Include&, const Include&) = default;
  };

  std::variant<On, Off, Include> value;

  friend bool operator==(const LearnCommand&, const LearnCommand&) = default;
};

struct LearnArgs {
  std::optional<LearnCommand> command;  // absent: the learning state and the learned rules

  friend bool operator==(const LearnArgs&, const LearnArgs&) = default;
};

struct NotifyExceptionsCommand {
  struct Add {
    std::vector<std::string> entries;
    friend bool operator==(const Add&, const Add&) = default;
  };
  struct Remove {
    std::vector<std::string> entries;
    friend bool operator==(const Remove&, const Remove&) = default;
  };

  std::variant<Add, Remove> value;

  friend bool operator==(const NotifyExceptionsCommand&, const NotifyExceptionsCommand&) = default;
};

struct NotifyExceptionsArgs {
  std::optional<NotifyExceptionsCommand> command;  // absent: the list

  friend bool operator==(const NotifyExceptionsArgs&, const NotifyExceptionsArgs&) = default;
};

struct NotificationsCommand {
  struct On {
    friend bool operator==(const On&, const On&) = default;
  };
  struct Off {
    friend bool operator==(const Off&, const Off&) = default;
  };
  struct Allow {
    DecideArgs args;
    friend bool operator==(const Allow&, const Allow&) = default;
  };
  struct Block {
    DecideArgs args;
    friend bool operator==(const Block&, const Block&) = default;
  };
  struct Ignore {
    std::string id;
    friend bool operator==(const Ignore&, const Ignore&) = default;
  };
  struct Learn {
    LearnArgs args;
    friend bool operator==(const Learn&, const Learn&) = default;
  };
  struct Exceptions {
    NotifyExceptionsArgs args;
    friend bool operator==(const Exceptions&, const Exceptions&) = default;
  };

  // In declaration order, which is also the help order.
  std::variant<On, Off, Allow, Block, Ignore, Learn, Exceptions> value;

  // Adds the seven subcommands, with those of learn and exceptions, to `notifications`.
  static args::Command& add_subcommands(args::Command& notifications);

  friend bool operator==(const NotificationsCommand&, const NotificationsCommand&) = default;
};

struct NotificationsArgs {
  std::optional<NotificationsCommand> command;  // absent: the open notifications

  // Reads the level of the `notifications` command.
  [[nodiscard]] static std::expected<NotificationsArgs, args::ReadError> from_matches(
      const args::Matches& notifications);

  friend bool operator==(const NotificationsArgs&, const NotificationsArgs&) = default;
};

}  // namespace kesp::cli

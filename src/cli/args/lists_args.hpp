// The arguments of `kesp lists …`: the filter lists, own sources and the exception list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/args/tree.hpp"

namespace kesp::cli {

// Every text as typed; numbers as given (the service applies ranges and defaults).
struct ListsCommand {
  struct Enable {
    std::string id;
    friend bool operator==(const Enable&, const Enable&) = default;
  };
  struct Disable {
    std::string id;
    friend bool operator==(const Disable&, const Disable&) = default;
  };
  struct Update {
    std::optional<std::string> id;  // absent: every enabled list
    friend bool operator==(const Update&, const Update&) = default;
  };
  struct Add {
    std::string name;
    std::string url;
    std::string kind = "ip";
    std::optional<std::uint32_t> interval;  // hours
    std::optional<std::uint32_t> keep_days;
    std::optional<std::string> auth_key;  // "-": read from standard input when the command runs
    bool disabled = false;
    friend bool operator==(const Add&, const Add&) = default;
  };
  struct Remove {
    std::string id;
    friend bool operator==(const Remove&, const Remove&) = default;
  };
  struct Configure {
    std::string id;
    std::optional<std::uint32_t> interval;
    std::optional<std::uint32_t> keep_days;
    std::optional<std::string> auth_key;  // as for Add
    bool clear_auth_key = false;
    friend bool operator==(const Configure&, const Configure&) = default;
  };
  struct Exceptions {
    friend bool operator==(const Exceptions&, const Exceptions&) = default;
  };
  struct Except {
    std::vector<std::string> items;
    friend bool operator==(const Except&, const Except&) = default;
  };
  struct Unexcept {
    std::vector<std::string> items;
    friend bool operator==(const Unexcept&, const Unexcept&) = default;
  };
  struct Check {
    std::string value;  // an address, a SHA-256 or a file
    friend bool operator==(const Check&, const Check&) = default;
  };

  // In declaration order, which is also the help order.
  std::variant<Enable, Disable, Update, Add, Remove, Configure, Exceptions, Except, Unexcept, Check>
      value;

  // Adds enable, disable, update, add, remove, configure, exceptions, except, unexcept and check
  // to the `lists` command.
  static void add_subcommands(args::Command& lists);

  friend bool operator==(const ListsCommand&, const ListsCommand&) = default;
};

struct ListsArgs {
  std::optional<ListsCommand> command;  // absent: the list table

  // Reads the level of the `lists` command.
  [[nodiscard]] static std::expected<ListsArgs, args::ReadError> from_matches(
      const args::Matches& lists);

  friend bool operator==(const ListsArgs&, const ListsArgs&) = default;
};

// The text option `--auth-key` stands for the key typed on standard input when it is this.
inline constexpr std::string_view kAuthKeyFromStdin = "-";

}  // namespace kesp::cli

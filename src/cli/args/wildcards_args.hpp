// The arguments of `kesp wildcards …`: the subcommands, their options and the records a parse
// yields, with the firewall-side options that `add` and `set` share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "cli/args/tree.hpp"
#include "core/json/value.hpp"
#include "core/model/enums.hpp"
#include "core/model/rule.hpp"

namespace kesp::cli {

// The firewall side of a wildcard; absent when not given.
struct WildcardFields {
  std::optional<core::model::Direction> direction;
  std::optional<core::model::Action> action;
  std::optional<std::int32_t> priority;
  std::optional<core::model::Protocol> protocol;
  std::optional<std::string> local_ports;
  std::optional<std::string> remote_ports;
  std::optional<std::string> remote_addresses;
  std::optional<std::string> description;
  bool confirm_broad = false;

  // Declares --direction, --action, --priority, --protocol, --local-ports, --remote-ports,
  // --remote-addresses, --description and --confirm-broad on `cmd`, in this order.
  static void add_args(args::Command& cmd);
  [[nodiscard]] static std::expected<WildcardFields, args::ReadError> from_matches(
      const args::Matches& m);

  // Appends the given fields but `confirm_broad` to a params object in declaration order
  // (commands/wildcards.cpp).
  void put_params(core::json::Value& params) const;

  friend bool operator==(const WildcardFields&, const WildcardFields&) = default;
};

struct WildcardAddArgs {
  std::string name;
  std::string pattern;
  WildcardFields fields;
  bool disabled = false;

  friend bool operator==(const WildcardAddArgs&, const WildcardAddArgs&) = default;
};

struct WildcardSetArgs {
  std::string id;  // an id or a name
  std::optional<std::string> name;
  std::optional<std::string> pattern;
  WildcardFields fields;
  std::optional<std::uint64_t> revision;

  friend bool operator==(const WildcardSetArgs&, const WildcardSetArgs&) = default;
};

struct WildcardsCommand {
  struct List {
    friend bool operator==(const List&, const List&) = default;
  };
  struct Show {
    std::string id;  // an id or a name
    friend bool operator==(const Show&, const Show&) = default;
  };
  struct Preview {
    std::string pattern;
    std::optional<std::uint64_t> limit;
    friend bool operator==(const Preview&, const Preview&) = default;
  };
  struct Enable {
    std::string id;
    friend bool operator==(const Enable&, const Enable&) = default;
  };
  struct Disable {
    std::string id;
    friend bool operator==(const Disable&, const Disable&) = default;
  };
  struct Rm {
    std::string id;
    friend bool operator==(const Rm&, const Rm&) = default;
  };

  // In declaration order, which is also the help order.
  std::variant<List, Show, Preview, WildcardAddArgs, WildcardSetArgs, Enable, Disable, Rm> value;

  // Adds list, show, preview, add, set, enable, disable and rm to the `wildcards` command.
  static void add_subcommands(args::Command& wildcards);
  // Reads the level of the `wildcards` command.
  [[nodiscard]] static std::expected<WildcardsCommand, args::ReadError> from_matches(
      const args::Matches& wildcards);

  friend bool operator==(const WildcardsCommand&, const WildcardsCommand&) = default;
};

}  // namespace kesp::cli

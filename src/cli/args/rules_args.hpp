// The arguments of `kesp rules …`: the subcommands and their options, the records a parse
// yields, and the readers, value checks and options shared with the other rule-like commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/args/tree.hpp"
#include "core/json/value.hpp"
#include "core/model/enums.hpp"
#include "core/model/rule.hpp"

namespace kesp::cli {

// "in"/"inbound" and "out"/"outbound", ASCII case ignored; else "invalid direction '{}'
// (expected in|out)" with the lower-cased text.
[[nodiscard]] std::expected<core::model::Direction, std::string> parse_direction_arg(
    std::string_view text);
// "allow" or "block", ASCII case ignored; else "invalid action '{}' (expected allow|block)".
[[nodiscard]] std::expected<core::model::Action, std::string> parse_action_arg(
    std::string_view text);

// Value checks for the parser, so a bad value is refused with the reader's own message.
[[nodiscard]] args::ValueCheck direction_check();
[[nodiscard]] args::ValueCheck action_check();
[[nodiscard]] args::ValueCheck protocol_check();

// A text option, and the required positional `id`.
[[nodiscard]] args::Arg text_option(std::string id, std::string help);
[[nodiscard]] args::Arg id_positional(std::string help);

// --direction and --action with their readers and the values they take, as rules and wildcards
// declare them.
[[nodiscard]] args::Arg direction_option();
[[nodiscard]] args::Arg action_option();

// Declares the match conditions a rule and a wildcard share on `cmd`: --protocol,
// --local-ports, --remote-ports, --remote-addresses and --description, in this order, each with
// the values it takes.
void add_match_options(args::Command& cmd);

// The value of option `id` read by `reader`, absent when not given. The parser has checked every
// value against its reader already; a value that fails here would mean the declaration and the
// reader disagree.
template <class T, class Reader>
[[nodiscard]] std::expected<std::optional<T>, args::ReadError> read_with(const args::Matches& m,
                                                                         std::string_view id,
                                                                         Reader reader) {
  auto v = m.value(id);
  if (!v) return std::optional<T>{};
  auto r = reader(*v);
  if (!r) return std::unexpected(args::ReadError{std::string(r.error())});
  return std::optional<T>{*r};
}

// The match conditions of a rule, shared by `rules add` and `rules set`; absent when not given.
struct RuleFields {
  std::optional<std::string> program;
  std::optional<std::string> service;
  std::optional<core::model::Protocol> protocol;
  std::optional<std::string> local_ports;
  std::optional<std::string> remote_ports;
  std::optional<std::string> remote_addresses;
  std::optional<std::string> description;

  // Declares --program, --service, --protocol, --local-ports, --remote-ports,
  // --remote-addresses and --description on `cmd`, in this order; `change` for a command that
  // changes a rule rather than making one.
  static void add_args(args::Command& cmd, bool change);
  [[nodiscard]] static RuleFields from_matches(const args::Matches& m);

  // Appends the given fields to a params object in declaration order (commands/rules.cpp).
  void put_params(core::json::Value& params) const;

  friend bool operator==(const RuleFields&, const RuleFields&) = default;
};

struct RulesListArgs {
  std::optional<std::string> owner;  // all, kesp or foreign, as typed
  std::optional<std::string> program;
  std::optional<std::string> text;
  std::optional<core::model::Direction> direction;
  std::optional<core::model::Action> action;
  std::optional<std::string> origin;  // one of the seven origins, as typed
  std::optional<std::uint64_t> limit;
  std::optional<bool> enabled;
  std::optional<std::uint64_t> offset;

  friend bool operator==(const RulesListArgs&, const RulesListArgs&) = default;
};

struct RuleAddArgs {
  std::string name;
  core::model::Direction direction = core::model::Direction::Out;
  core::model::Action action = core::model::Action::Allow;
  RuleFields fields;
  bool disabled = false;
  std::optional<std::string> expires;  // the text of --for, converted by the handler
  bool until_restart = false;

  friend bool operator==(const RuleAddArgs&, const RuleAddArgs&) = default;
};

struct RuleSetArgs {
  std::string id;
  std::optional<std::string> name;
  std::optional<core::model::Direction> direction;
  std::optional<core::model::Action> action;
  RuleFields fields;
  std::optional<std::uint64_t> revision;

  friend bool operator==(const RuleSetArgs&, const RuleSetArgs&) = default;
};

struct RulesCommand {
  struct Show {
    std::string id;
    friend bool operator==(const Show&, const Show&) = default;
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
  struct Orphans {
    bool cleanup = false;
    friend bool operator==(const Orphans&, const Orphans&) = default;
  };

  // In declaration order, which is also the help order.
  std::variant<RulesListArgs, Show, RuleAddArgs, RuleSetArgs, Enable, Disable, Rm, Orphans> value;

  // Adds list, show, add, set, enable, disable, rm and orphans to the `rules` command.
  static void add_subcommands(args::Command& rules);
  // Reads the level of the `rules` command.
  [[nodiscard]] static std::expected<RulesCommand, args::ReadError> from_matches(
      const args::Matches& rules);

  friend bool operator==(const RulesCommand&, const RulesCommand&) = default;
};

}  // namespace kesp::cli

// The command tree of kesp as plain data, and the parse result read back by argument id.
//
// Commands declare what they accept here; args/parser.cpp turns the tree into CLI11 and applies,
// once for every command, the rules CLI11 does not enforce by itself (exit codes, a subcommand
// given alone, one subcommand per level, flags given twice, strict decimal numbers, UTF-8).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/decimal.hpp"

namespace kesp::cli::args {

// What a value must look like; the parser refuses anything else before any command runs.
enum class Kind : std::uint8_t {
  Flag,  // no value
  Text,  // any valid UTF-8 text
  U64,   // decimal digits, optional leading '+'
  U32,
  U16,
  Usize,   // machine word (64-bit here)
  I32,     // decimal, optional sign
  Choice,  // one of `choices`, exact and with case
  Custom,  // `check` decides
};

// Gives the reason a value is refused, or nothing when it is accepted.
using ValueCheck = std::function<std::optional<std::string>(std::string_view)>;

struct Arg {
  std::string id;
  std::string long_name;   // "--" + this; empty means the id with '_' as '-'
  std::string value_name;  // empty means the id in capitals
  std::string help;
  Kind kind = Kind::Text;
  bool positional = false;
  bool required = false;
  bool multiple = false;  // a positional list of one or more values
  bool hidden = false;
  bool global = false;  // root options only: accepted after any subcommand
  std::vector<std::string> choices;
  ValueCheck check;
  std::optional<std::string> default_value;
  std::vector<std::string> conflicts_with;
  std::vector<std::string> requires_ids;
  std::optional<std::string> required_unless;

  static Arg flag(std::string id, std::string help);
  static Arg option(std::string id, Kind kind, std::string help);
  static Arg positional_arg(std::string id, Kind kind, std::string help);

  Arg&& with_long(std::string name) && {
    long_name = std::move(name);
    return std::move(*this);
  }
  Arg&& with_value_name(std::string n) && {
    value_name = std::move(n);
    return std::move(*this);
  }
  Arg&& required_arg() && {
    required = true;
    return std::move(*this);
  }
  Arg&& list() && {
    multiple = true;
    return std::move(*this);
  }
  Arg&& hide() && {
    hidden = true;
    return std::move(*this);
  }
  Arg&& everywhere() && {
    global = true;
    return std::move(*this);
  }
  Arg&& one_of(std::vector<std::string> words) && {
    kind = Kind::Choice;
    choices = std::move(words);
    return std::move(*this);
  }
  Arg&& checked(ValueCheck c) && {
    kind = Kind::Custom;
    check = std::move(c);
    return std::move(*this);
  }
  Arg&& defaults_to(std::string v) && {
    default_value = std::move(v);
    return std::move(*this);
  }
  Arg&& conflicts(std::vector<std::string> ids) && {
    conflicts_with = std::move(ids);
    return std::move(*this);
  }
  Arg&& needs(std::vector<std::string> ids) && {
    requires_ids = std::move(ids);
    return std::move(*this);
  }
  Arg&& required_unless_present(std::string other) && {
    required_unless = std::move(other);
    return std::move(*this);
  }

  [[nodiscard]] std::string flag_name() const;  // "--local-ports"
  [[nodiscard]] std::string shown_value_name() const;
};

struct Command {
  std::string name;
  std::string about;
  bool subcommand_required = false;  // and its help is shown when it is given alone
  bool hidden = false;
  std::optional<std::string> version;  // root only
  std::vector<Arg> args;
  std::vector<Command> subcommands;

  Command() = default;
  Command(std::string n, std::string a) : name(std::move(n)), about(std::move(a)) {}
  Command& arg(Arg a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& sub(Command c) {
    subcommands.push_back(std::move(c));
    return *this;
  }
};

// A refusal of the readers that turn matches into command values (the parser's own refusals never
// get this far). The entry shows it like a parse error.
struct ReadError {
  std::string message;
};

// The values of one level of the parse, keyed by argument id, and the chosen subcommand.
class Matches {
 public:
  [[nodiscard]] bool flag(std::string_view id) const;
  [[nodiscard]] bool present(std::string_view id) const;
  // The value of a single-value argument (its default when it has one), or nothing.
  [[nodiscard]] std::optional<std::string> value(std::string_view id) const;
  // Every value of a list argument in command-line order; empty when not given.
  [[nodiscard]] std::vector<std::string> values(std::string_view id) const;

  // Typed reads of values the parser already checked against their kind.
  [[nodiscard]] std::optional<std::uint64_t> u64(std::string_view id) const;
  [[nodiscard]] std::optional<std::int64_t> i64(std::string_view id) const;
  // A value that must be there: "the following required argument was not provided: {id}".
  [[nodiscard]] std::expected<std::string, ReadError> required(std::string_view id) const;
  // A switch the parser recorded (it records every declared one), with the same error when it
  // is not known at this level.
  [[nodiscard]] std::expected<bool, ReadError> required_flag(std::string_view id) const;
  // A whole number the parser checked against its kind: at most `max`, with the error above when
  // it is not there. Optional: absent when not given.
  [[nodiscard]] std::expected<std::uint64_t, ReadError> required_unsigned(std::string_view id,
                                                                          std::uint64_t max) const;
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, ReadError> optional_unsigned(
      std::string_view id, std::uint64_t max) const;

  [[nodiscard]] const std::string* subcommand_name() const;
  [[nodiscard]] const Matches* subcommand() const;

  // Filled by the parser.
  void set_flag(std::string id, bool v) { flags_[std::move(id)] = v; }
  void set_values(std::string id, std::vector<std::string> v) {
    values_[std::move(id)] = std::move(v);
  }
  void set_subcommand(std::string name, Matches m);

 private:
  std::map<std::string, bool, std::less<>> flags_;
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::optional<std::string> sub_name_;
  std::shared_ptr<Matches> sub_;
};

// The parser stopped the run: what to print and the exit code (0 for help and version, 2 for
// every refusal).
struct ParseExit {
  int code = 2;
  std::string out;
  std::string err;
  // A refusal's reason alone, without "error: " and the advice around it; empty after a help or
  // version request.
  std::string message;
};

struct ParseResult {
  std::optional<Matches> matches;
  ParseExit exit;  // used when `matches` is empty
};

// `args` excludes the program name.
[[nodiscard]] ParseResult parse(const Command& root, const std::vector<std::string>& args);

// A reader error rendered like a parse error with the root command's usage (exit code 2).
[[nodiscard]] ParseExit usage_exit(const Command& root, std::string_view message);

// Strict decimal readers; also the value checks of the matching kinds.
using core::text::parse_signed;
using core::text::parse_unsigned;

// The check of an option whose help names a range: a whole number from `low` to `high`, else
// "expected a whole number from {low} to {high}" (a sign included). The service would take a value
// outside its range as the nearest bound without a word.
[[nodiscard]] ValueCheck whole_number_from(std::uint64_t low, std::uint64_t high);

// An option that takes a time (core::time::read_time_arg), its help "{what} ({forms}{; more})".
[[nodiscard]] Arg time_option(std::string id, std::string_view what, std::string_view more = {});

}  // namespace kesp::cli::args

/*
 * Declares allow and disallow, which take the same single value, and reads the typed one back into
 * a HashesArgs. The value stays text, whether it is a hash or a path.
 */
#include "cli/args/hashes_args.hpp"

#include <utility>

namespace kesp::cli {

namespace {

args::Command with_value(std::string name, std::string about) {
  args::Command c(std::move(name), std::move(about));
  c.arg(args::Arg::positional_arg("value", args::Kind::Text,
                                  "A SHA-256, or the path of the program file to hash")
            .required_arg());
  return c;
}

}  // namespace

void HashesArgs::add_subcommands(args::Command& hashes) {
  hashes.sub(with_value(
      "allow",
      "Exception for exactly this hash (SHA-256 or file): the program is no longer blocked"));
  hashes.sub(with_value("disallow", "Remove a hash exception"));
}

std::expected<HashesArgs, args::ReadError> HashesArgs::from_matches(const args::Matches& hashes) {
  const std::string* name = hashes.subcommand_name();
  if (name == nullptr || hashes.subcommand() == nullptr) return HashesArgs{};
  // Tested before the value is read, so an unknown name gives the empty record and not an error
  // about a missing value.
  if (*name != "allow" && *name != "disallow") return HashesArgs{};
  auto value = hashes.subcommand()->required("value");
  if (!value) return std::unexpected(value.error());
  if (*name == "allow") return HashesArgs{HashesCommand{HashesCommand::Allow{std::move(*value)}}};
  return HashesArgs{HashesCommand{HashesCommand::Disallow{std::move(*value)}}};
}

}  // namespace kesp::cli

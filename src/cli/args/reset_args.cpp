/*
 * Declares the arguments of reset and reads them back by the same ids into a ResetArgs, stopping
 * at the first flag that the matches do not hold.
 */
#include "cli/args/reset_args.hpp"

#include <string_view>
#include <utility>

namespace kesp::cli {

void ResetArgs::add_args(args::Command& reset) {
  reset.arg(args::Arg::flag("test", "Only remove the test group `kesp-test`"));
  reset.arg(args::Arg::flag("yes", "Do not ask for confirmation"));
  // An empty path is refused while parsing. hide() leaves the option out of the help, yet it can
  // still be typed.
  reset.arg(args::Arg::option("data_dir", args::Kind::Text,
                              "Data directory (default `%ProgramData%\\kesp`)")
                .checked([](std::string_view v) -> std::optional<std::string> {
                  if (v.empty()) return std::string("an empty path is not allowed");
                  return std::nullopt;
                })
                .hide());
}

std::expected<ResetArgs, args::ReadError> ResetArgs::from_matches(const args::Matches& reset) {
  ResetArgs a;
  // required_flag() tells a flag absent from the matches apart from one that is false.
  auto test = reset.required_flag("test");
  if (!test) return std::unexpected(std::move(test.error()));
  auto yes = reset.required_flag("yes");
  if (!yes) return std::unexpected(std::move(yes.error()));
  a.test = *test;
  a.yes = *yes;
  a.data_dir = reset.value("data_dir");
  return a;
}

}  // namespace kesp::cli

// The arguments of `kesp reset`: the test group, the question, and the hidden data directory.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cli/args/tree.hpp"

namespace kesp::cli {

struct ResetArgs {
  bool test = false;
  bool yes = false;
  std::optional<std::string> data_dir;  // as typed; not made absolute

  static void add_args(args::Command& reset);
  [[nodiscard]] static std::expected<ResetArgs, args::ReadError> from_matches(
      const args::Matches& reset);

  friend bool operator==(const ResetArgs&, const ResetArgs&) = default;
};

}  // namespace kesp::cli

// The command line of kesp-ui.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/version.hpp"
#include "ui/args/page.hpp"

namespace kesp::ui {

inline constexpr std::string_view kProgramName = "kesp-ui";
inline constexpr std::string_view kAbout = "kesp desktop interface";

struct Args {
  std::string pipe = std::string(core::api::kDefaultPipeName);
  std::optional<Page> page;
  bool background = false;
};

// What the command line came to: the arguments, or an exit with its output (0 after --help or
// --version, 2 for a usage error).
struct ParseOutcome {
  std::optional<Args> args;
  int exit_code = 0;
  std::string out;  // standard output (help, version)
  std::string err;  // standard error (usage errors)
};

[[nodiscard]] ParseOutcome parse_args(const std::vector<std::string>& argv);

}  // namespace kesp::ui

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/api/version.hpp"
#include "service/run_config.hpp"

namespace kesp::service {

inline constexpr std::string_view kProgramName = "kesp-service";

struct RunArgs {
  bool console = false;
  BackendKind backend = BackendKind::Memory;
  std::string pipe = std::string(core::api::kDefaultPipeName);
  std::optional<std::filesystem::path> data_dir;
  bool test_group = false;
  bool dev_trust_admin = false;
  bool no_block_events = false;
  bool no_downloads = false;
};

struct TrafficProbe {
  std::uint64_t seconds = 10;
};

// The command line ended in text to print instead of a command: help or version (status 0, on
// standard output) or a command-line error (status 2, on standard error).
struct CliExit {
  int status = 0;
  std::string text;
};

using Command = std::variant<RunArgs, TrafficProbe>;
using ParseOutcome = std::variant<Command, CliExit>;

// Parses the arguments after the program name. Never throws.
[[nodiscard]] ParseOutcome parse_command_line(std::span<const std::string> args);

// The console run's options from `run --console`: the data directory as given, else the standard
// one for the windows backend, else none; `standard_data_dir` and `elevated` come from the
// platform layer.
[[nodiscard]] RunConfig console_run_config(const RunArgs& args,
                                           const std::filesystem::path& standard_data_dir,
                                           bool elevated);

}  // namespace kesp::service

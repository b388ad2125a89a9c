// CLI11 stays in this file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>

#include "core/api/version.hpp"
#include "ipc/pipe_name.hpp"
#include "mcp/entry.hpp"

namespace kesp::mcp {

ParseOutcome parse_args(const std::vector<std::string>& argv) {
  ParseOutcome outcome;
  Args args;
  try {
    CLI::App app{std::string(kAbout), std::string(kProgramName)};
    if (!argv.empty()) app.name(std::filesystem::path(argv[0]).filename().string());
    app.set_version_flag("-V,--version",
                         std::string(kProgramName) + " " + std::string(core::api::kServerVersion));
    app.add_option("--pipe", args.pipe, "Pipe name of the kesp service")
        ->type_name("PIPE")
        ->default_str(std::string(core::api::kDefaultPipeName))
        ->capture_default_str()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    std::vector<std::string> rest(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    std::reverse(rest.begin(), rest.end());  // CLI11 takes them last first
    try {
      app.parse(rest);
    } catch (const CLI::CallForHelp&) {
      outcome.out = app.help();
      return outcome;
    } catch (const CLI::CallForVersion&) {
      outcome.out = std::string(kProgramName) + " " + std::string(core::api::kServerVersion) + "\n";
      return outcome;
    } catch (const CLI::ParseError& e) {
      outcome.exit_code = 2;
      outcome.err = "error: " + std::string(e.what()) + "\n\nUsage: " + app.get_display_name() +
                    " [OPTIONS]\n\nFor more information, try '--help'.\n";
      return outcome;
    }
  } catch (const std::exception& e) {
    outcome.exit_code = 2;
    outcome.err = std::string("error: ") + e.what() + "\n";
    return outcome;
  }
  // The name becomes part of a path; one that is no plain name ends the start, as it does for
  // kesp and kesp-service, instead of failing every tool call later.
  if (!ipc::validate_pipe_name(args.pipe)) {
    outcome.exit_code = 2;
    outcome.err = "error: " + ipc::invalid_pipe_name_text(args.pipe) + "\n";
    return outcome;
  }
  outcome.args = std::move(args);
  return outcome;
}

}  // namespace kesp::mcp

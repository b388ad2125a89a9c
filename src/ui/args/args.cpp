// CLI11 stays in this file.
#include "ui/args/args.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>

#include "ipc/pipe_name.hpp"

namespace kesp::ui {

namespace {

std::string version_text() {
  return std::string(kProgramName) + " " + std::string(core::api::kServerVersion);
}

// The page names with their help texts, from the one page table.
std::string pages_footer() {
  // The help texts start in one column, two spaces past the longest name. With "wildcards" at 9
  // characters, "network" at 7 is followed by 9 - 7 + 2 = 4 spaces.
  std::size_t width = 0;
  for (Page p : kPages) width = std::max(width, page_name(p).size());
  std::string text = "Pages:\n";
  for (Page p : kPages) {
    const PossibleValue v = possible_value(p);
    text += "  ";
    text += v.name;
    if (!v.help.empty()) {
      text.append(width - v.name.size() + 2, ' ');
      text += v.help;
    }
    text += '\n';
  }
  return text;
}

std::string usage_error(const CLI::App& app, std::string_view what) {
  return "error: " + std::string(what) + "\n\nUsage: " + app.get_display_name() +
         " [OPTIONS]\n\nFor more information, try '--help'.\n";
}

}  // namespace

ParseOutcome parse_args(const std::vector<std::string>& argv) {
  ParseOutcome outcome;
  Args args;
  std::string page_text;
  try {
    CLI::App app{std::string(kAbout), std::string(kProgramName)};
    // Only the file name of the first argument appears in the usage text; with no arguments at
    // all, kProgramName stays.
    if (!argv.empty()) app.name(std::filesystem::path(argv[0]).filename().string());
    app.set_version_flag("-V,--version", version_text());
    // The option writes straight into args.pipe, which keeps its default when the option is
    // absent. A second --pipe is an error, so neither value silently wins.
    app.add_option("--pipe", args.pipe, "Pipe name of the kesp service")
        ->type_name("PIPE")
        ->default_str(std::string(core::api::kDefaultPipeName))
        ->capture_default_str()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    std::vector<std::string> names(kPages.size());
    std::transform(kPages.begin(), kPages.end(), names.begin(),
                   [](Page p) { return std::string(page_name(p)); });
    app.add_option("--page", page_text, "Page to show first (default: overview)")
        ->type_name("PAGE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->check(CLI::IsMember(names));
    app.add_flag("--background", args.background,
                 "Start without a window: tray icon and notifications only (used at logon)");
    app.footer(pages_footer());
    // The program name is skipped; the test for an empty argv keeps the iterator from stepping
    // past the end.
    std::vector<std::string> rest(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    std::reverse(rest.begin(), rest.end());  // CLI11 takes them last first
    // This inner try exists because the usage text needs app, which is out of scope in the outer
    // handler. Help and version requests are themselves ParseError types in CLI11, so they must be
    // caught before it or they would exit with 2.
    try {
      app.parse(rest);
    } catch (const CLI::CallForHelp&) {
      outcome.out = app.help();
      return outcome;
    } catch (const CLI::CallForVersion&) {
      outcome.out = version_text() + "\n";
      return outcome;
    } catch (const CLI::ParseError& e) {
      outcome.exit_code = 2;
      outcome.err = usage_error(app, e.what());
      return outcome;
    }
  } catch (const std::exception& e) {
    outcome.exit_code = 2;
    outcome.err = std::string("error: ") + e.what() + "\n";
    return outcome;
  }
  // A name that got this far passed the IsMember check against the same table, so the lookup finds
  // it. Without --page the text is empty and args.page stays unset.
  if (!page_text.empty()) args.page = page_named(page_text);
  // The name becomes part of the instance pipe's and the service pipe's paths; one that is no
  // plain name ends the start, as it does for kesp, kesp-mcp and kesp-service.
  if (!ipc::validate_pipe_name(args.pipe)) {
    outcome.exit_code = 2;
    outcome.err = "error: " + ipc::invalid_pipe_name_text(args.pipe) + "\n";
    return outcome;
  }
  // Set only here, so every earlier return leaves args empty and the caller can tell a start from
  // an exit.
  outcome.args = std::move(args);
  return outcome;
}

}  // namespace kesp::ui

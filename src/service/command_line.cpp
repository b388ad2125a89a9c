/*
 * Turns the arguments into a command, or into a text and an exit status, and maps the run options
 * to a RunConfig. CLI11 writes into local variables that are read only after the parse has
 * succeeded, so the validators have already refused bad values and the final conversions need no
 * error path. What CLI11 would print is collected in string streams, and exceptions derived from
 * std::exception end as status 2.
 */
#include "service/command_line.hpp"

#include <CLI/CLI.hpp>
#include <exception>
#include <limits>
#include <sstream>
#include <vector>

#include "core/text/decimal.hpp"

namespace kesp::service {

namespace {

constexpr std::string_view kBackendHelp = "Firewall backend (console mode only)";

// CLI11 shows no default beside a fixed value name, so the help text carries it.
std::string with_default(std::string_view help, std::string_view value) {
  return std::string(help) + " [default: " + std::string(value) + "]";
}

std::string backend_description() {
  std::string text = with_default(kBackendHelp, backend_name(BackendKind::Memory));
  // One line for each backend below the option's help, as in `memory: ...`.
  for (auto kind : {BackendKind::Memory, BackendKind::Windows}) {
    text += "\n  ";
    text += backend_name(kind);
    text += ": ";
    text += backend_help(kind);
  }
  return text;
}

}  // namespace

ParseOutcome parse_command_line(std::span<const std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  try {
    CLI::App app("kesp background service", std::string(kProgramName));
    app.set_version_flag("-V,--version",
                         std::string(kProgramName) + " " + std::string(core::api::kServerVersion));
    // Exactly one subcommand: `run traffic-probe` is an error, just like none at all.
    app.require_subcommand(1, 1);
    // Set before the subcommands are added, because CLI11 copies these defaults into a subcommand
    // when it is created. An option given twice is then an error instead of one value quietly
    // winning.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    RunArgs run_args;
    // Held as text while parsing and turned into the enum at the end; the start value has to agree
    // with the default shown in the help.
    std::string backend = "memory";
    std::string data_dir;
    auto* run = app.add_subcommand(
        "run",
        "Run the engine. Without --console the process expects to be started as Windows service");
    // Giving `--console` twice is refused by the policy, and `--console=false` by the ban on flag
    // overrides. The flags below follow the same rule.
    run->add_flag("--console", run_args.console,
                  "Run in the foreground with logs on stderr (stop with Ctrl+C)")
        ->disable_flag_override()
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // IsMember compares case-sensitively here, so `Memory` is refused.
    run->add_option("--backend", backend, backend_description())
        ->option_text("BACKEND")
        ->default_str(std::string(backend_name(BackendKind::Memory)))
        ->check(CLI::IsMember({"memory", "windows"}));
    run->add_option("--pipe", run_args.pipe,
                    with_default("Pipe name (console mode only)", run_args.pipe))
        ->option_text("PIPE")
        ->default_str(std::string(core::api::kDefaultPipeName));
    auto* data_dir_opt =
        run->add_option("--data-dir", data_dir,
                        "Data directory; memory backend without it keeps everything in memory")
            ->option_text("DATA_DIR");
    run->add_flag("--test-group", run_args.test_group,
                  "Use the rule group `kesp-test` instead of `kesp`")
        ->disable_flag_override()
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    run->add_flag("--dev-trust-admin", run_args.dev_trust_admin,
                  "Treat every client as administrator (memory backend only)")
        ->disable_flag_override()
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    run->add_flag("--no-block-events", run_args.no_block_events,
                  "Do not subscribe to blocked-connection events")
        ->disable_flag_override()
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    run->add_flag("--no-downloads", run_args.no_downloads,
                  "Do not download filter lists (with the memory backend `kesp dev list-content` "
                  "supplies a list's content)")
        ->disable_flag_override()
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    // Kept as text so that parse_unsigned decides what counts as a number, both in the validator
    // and in the conversion after the parse.
    std::string seconds = "10";
    auto* probe = app.add_subcommand(
        "traffic-probe",
        "Read the network monitor's ETW events for a few seconds and print what they show. "
        "Read-only; needs an elevated shell");
    // A validator answers with an empty string to accept; other text becomes the error message.
    probe->add_option("--seconds", seconds, "How long to listen")
        ->option_text("SECONDS")
        ->default_str("10")
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
              return core::text::parse_unsigned(v) ? std::string()
                                                   : "invalid digit found in string";
            },
            "", "u64"));

    // Answered before the parse, which would report only the missing subcommand; this way the user
    // sees the whole help, still with status 2.
    if (args.empty()) return CliExit{2, app.help()};

    std::vector<const char*> argv;
    // argv holds bare pointers, so this string and `args` must stay alive until the parse is over.
    // The first entry stands for the program name and is not parsed as an argument.
    const std::string program(kProgramName);
    argv.push_back(program.c_str());
    for (const auto& a : args) argv.push_back(a.c_str());
    try {
      app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
      // CLI11 throws for help and version too. Its exit function writes those to `out` with code 0
      // and real errors to `err` with various codes, which all become 2.
      const int code = app.exit(e, out, err);
      if (code == static_cast<int>(CLI::ExitCodes::Success)) return CliExit{0, out.str()};
      return CliExit{2, err.str()};
    }

    // The dereference cannot hit an empty result: the text is either the initial `10` or one the
    // validator parsed the same way.
    if (*probe) return Command{TrafficProbe{*core::text::parse_unsigned(seconds)}};
    run_args.backend = backend == "windows" ? BackendKind::Windows : BackendKind::Memory;
    // Whether the option was given decides, not whether the text is empty.
    if (*data_dir_opt) run_args.data_dir = std::filesystem::path(data_dir);
    return Command{run_args};
  } catch (const std::exception& e) {
    return CliExit{2, std::string("error: ") + e.what() + "\n"};
  }
}

RunConfig console_run_config(const RunArgs& args, const std::filesystem::path& standard_data_dir,
                             bool elevated) {
  RunConfig cfg;
  cfg.pipe = args.pipe;
  if (args.data_dir) {
    cfg.data_dir = args.data_dir;
  } else if (args.backend == BackendKind::Windows) {
    cfg.data_dir = standard_data_dir;
  }
  cfg.backend = args.backend;
  cfg.test_group = args.test_group;
  cfg.dev_trust_admin = args.dev_trust_admin;
  cfg.elevated = elevated;
  // The command line names what to switch off and the config what is on, hence the negation:
  // `--no-downloads` gives downloads = false.
  cfg.block_events = !args.no_block_events;
  cfg.downloads = !args.no_downloads;
  return cfg;
}

}  // namespace kesp::service

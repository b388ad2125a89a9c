// kesp-service: `run --console` serves the engine in the foreground until Ctrl+C; `run` alone is
// the service manager's entry; `traffic-probe` reads the network trace.

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "service/app.hpp"
#include "service/command_line.hpp"
#include "service/logging.hpp"
#include "service/service_entry.hpp"
#include "service/traffic_probe.hpp"
#include "windows/misc/misc.hpp"

namespace {

using kesp::service::RunError;

int fail(const RunError& error) {
  std::fputs(("error: " + error.text() + "\n").c_str(), stderr);
  return 1;
}

int run_service_mode() {
  auto outcome = kesp::service::service::run_dispatcher();
  if (!outcome) {
    // The dispatcher's own text only: the system error's code is not for this message.
    return fail(RunError(outcome.error().message +
                         ". Not started by the service manager? Use 'run --console' instead."));
  }
  return 0;
}

int probe_traffic(const kesp::service::TrafficProbe& probe) {
  auto done = kesp::service::run_traffic_probe(probe);
  if (!done) return fail(RunError(done.error().message));
  return 0;
}

int run_console(const kesp::service::RunArgs& args) {
  namespace app = kesp::service::app;
  namespace misc = kesp::windows::misc;
  auto config = kesp::service::console_run_config(args, misc::data_dir(),
                                                  misc::is_elevated(misc::current_process_id()));
  // The folder is the service's before its log goes in it; the engine tells what was moved.
  if (config.data_dir) {
    if (auto made = misc::create_data_dir(*config.data_dir); !made)
      return fail(RunError(made.error().message));
  }
  kesp::service::logging::init(
      config.data_dir ? std::optional(*config.data_dir / "logs") : std::nullopt, true);

  auto stop = std::make_shared<app::StopSignal>();
  auto signals = app::ConsoleSignals::install(stop);
  if (!signals) return fail(signals.error());
  auto outcome = app::run(std::move(config), stop);
  if (!outcome) return fail(outcome.error());
  return 0;
}

int entry(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto parsed = kesp::service::parse_command_line(args);
  if (auto* exit = std::get_if<kesp::service::CliExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  auto& command = std::get<kesp::service::Command>(parsed);
  if (auto* probe = std::get_if<kesp::service::TrafficProbe>(&command))
    return probe_traffic(*probe);
  const auto& run = std::get<kesp::service::RunArgs>(command);
  if (!run.console) return run_service_mode();
  return run_console(run);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return entry(argc, argv);
  } catch (const std::exception& e) {
    return fail(RunError(e.what()));
  } catch (...) {
    return fail(RunError("unexpected failure"));
  }
}

/*
 * Builds the arguments for an elevated kesp run, carries the run out and turns its end into an
 * AdminOutcome. run_elevated calls the functions of a RunPorts in a fixed order: vet, create the
 * pipe, start and await the program, take the report, stop the pipe. The pipe has to exist before
 * the start, because its name travels to the program as an argument. spawn_run puts the same
 * blocking call on a detached thread, which owns its copies of program, arguments and ports.
 */
#include "ui/admin/admin.hpp"

#include <exception>
#include <iostream>
#include <thread>

#include "core/api/result_pipe.hpp"
#include "core/os/thread_name.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/bridge/write_reason.hpp"
#include "ui/cli/locate.hpp"

namespace kesp::ui::admin {

namespace {

using core::text::format;

// The folder part of the program's path: where it is started.
std::string folder_of(std::string_view program) {
#if defined(_WIN32)
  const std::size_t cut = program.find_last_of("\\/");
#else
  const std::size_t cut = program.find_last_of('/');
#endif
  if (cut == std::string_view::npos) return {};
  // A cut at 0 keeps the separator itself: "/kesp" gives "/", while "/opt/kesp/bin/kesp" gives
  // "/opt/kesp/bin".
  return std::string(program.substr(0, cut == 0 ? 1 : cut));
}

}  // namespace

std::vector<std::string> command_args(std::string_view service_pipe,
                                      std::span<const std::string> action_words) {
  std::vector<std::string> args{"--reason", std::string(bridge::kWriteReason)};
  if (service_pipe != "kesp") {
    args.emplace_back("--pipe");
    args.emplace_back(service_pipe);
  }
  args.insert(args.end(), action_words.begin(), action_words.end());
  return args;
}

std::string result_pipe_name() {
  return std::string(core::api::kResultPipePrefix) + core::uuid::Uuid::new_v4().to_string();
}

std::optional<std::string> result_text(std::string_view bytes) {
  std::string text = core::text::to_valid_utf8(bytes);
  if (core::text::trim(text).empty()) return std::nullopt;
  return text;
}

RunPorts system_ports(void* owner_window) {
  RunPorts ports;
  ports.vet_program = cli::program_for_run;
  ports.create_pipe = ResultPipe::create;
  // The lambda holds the bare pointer and does nothing to keep the window alive until `start` is
  // called, which under spawn_run happens on another thread.
  ports.start = [owner_window](const std::string& program, const std::vector<std::string>& args,
                               const std::string& folder) {
    return elevation::run_elevated_process(program, args, folder, owner_window);
  };
  ports.report = [](std::string_view line) { std::cerr << line << std::flush; };
  return ports;
}

AdminOutcome run_elevated(const std::string& program, std::vector<std::string> args,
                          const RunPorts& ports) {
  // Looked up again for every run: what the window found earlier may have been replaced.
  auto vetted = ports.vet_program(program);
  if (!vetted) return AdminOutcome::failed(format("cannot start {}: {}", program, vetted.error()));

  const std::string name = result_pipe_name();
  std::unique_ptr<ResultPipe> pipe;
  if (auto created = ports.create_pipe(name)) {
    pipe = std::move(*created);
    args.emplace_back("--result-pipe");
    args.push_back(name);
  } else {
    // Not fatal: the run goes on without --result-pipe, and `text` stays empty for admin_outcome.
    ports.report(format("kesp-ui: cannot create the result pipe ({}); using the exit code\n",
                        created.error()));
  }

  const elevation::ElevatedRun started = ports.start(*vetted, args, folder_of(*vetted));

  std::optional<std::string> text;
  if (pipe) {
    // A refused or failed start has no report to wait for, so it skips the wait of up to two
    // seconds.
    if (started.result && std::holds_alternative<logic::Exited>(*started.result)) {
      // The program has ended: its report is there by now or comes within the wait, and only
      // the started process's own report counts.
      if (auto report = pipe->wait(kReportWait)) {
        // Two empty optionals compare equal, so without the check of started.pid a report from an
        // unknown writer would match a run with an unknown pid.
        if (started.pid && report->writer_pid == started.pid) text = std::move(report->text);
      }
    }
    pipe->stop();
  }
  return logic::admin_outcome(started.result, text);
}

void spawn_run(std::string program, std::vector<std::string> args, RunPorts ports,
               const std::function<void(AdminOutcome)>& done) {
  auto body = [program = std::move(program), args = std::move(args), ports = std::move(ports),
               done]() mutable {
    core::os::name_current_thread("kesp-ui-ipc");
    AdminOutcome outcome;
    // An exception leaving a thread's function would call std::terminate, so both handlers turn it
    // into an outcome.
    try {
      outcome = run_elevated(program, std::move(args), ports);
    } catch (const std::exception& e) {
      outcome = AdminOutcome::failed(format("the elevated run failed: {}", e.what()));
    } catch (...) {
      outcome = AdminOutcome::failed("the elevated run failed");
    }
    // This call is outside the try, so `done` must not throw.
    done(std::move(outcome));
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    // When no thread can be created, `done` runs on the caller's thread, before spawn_run returns.
    // It is still usable here because `body` took a copy.
    done(AdminOutcome::failed(format("the elevated run failed: {}", e.what())));
  }
}

}  // namespace kesp::ui::admin

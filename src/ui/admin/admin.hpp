// Administrator tasks: kesp run elevated with the words of its command, its outcome read from a
// one-off result pipe and its exit code.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/elevation/elevation.hpp"
#include "ui/logic/admin_outcome.hpp"

namespace kesp::ui::admin {

using logic::AdminOutcome;

// "--reason", "via kesp-ui", then "--pipe" and the name unless it is "kesp", then the words.
[[nodiscard]] std::vector<std::string> command_args(std::string_view service_pipe,
                                                    std::span<const std::string> action_words);

// "\\.\pipe\kesp-ui-result-" and a new random UUID (version 4): 60 characters, new for every run.
[[nodiscard]] std::string result_pipe_name();

// The reader stops once more than this has come (the last piece may take it past).
inline constexpr std::size_t kMaxReport = 65535;
inline constexpr std::size_t kReadPiece = 4096;
// How long after the program's end its report may still come.
inline constexpr std::chrono::milliseconds kReportWait{2000};

// The bytes read as UTF-8 (invalid sequences as U+FFFD); none when that is empty or only white
// space, else the whole text, untrimmed.
[[nodiscard]] std::optional<std::string> result_text(std::string_view bytes);

// The result pipe's server: one instance that the elevated program may write to and this
// program reads, on a thread of its own, from the moment it is created.
class ResultPipe {
 public:
  // What the reader got: the text (result_text of the bytes) and the writer's process id.
  struct Report {
    std::optional<std::string> text;
    std::optional<std::uint32_t> writer_pid;
  };

  // Creates the pipe `name` (it must not exist yet) and starts reading; the system's text when
  // it cannot be made.
  [[nodiscard]] static std::expected<std::unique_ptr<ResultPipe>, std::string> create(
      const std::string& name);
  virtual ~ResultPipe() = default;

  // The report, when the reader ends within `limit`.
  [[nodiscard]] virtual std::optional<Report> wait(std::chrono::milliseconds limit) = 0;
  // Ends the reader at once and closes the pipe.
  virtual void stop() = 0;
};

// What a run uses of the system; tests replace parts.
struct RunPorts {
  // The program as it may be started (cli::program_for_run), or why not.
  std::function<std::expected<std::string, std::string>(std::string_view)> vet_program;
  // Creates the result pipe (ResultPipe::create).
  std::function<std::expected<std::unique_ptr<ResultPipe>, std::string>(const std::string&)>
      create_pipe;
  // Starts the program elevated in its folder and waits for it.
  std::function<elevation::ElevatedRun(
      const std::string& program, const std::vector<std::string>& args, const std::string& folder)>
      start;
  // Lines for standard error.
  std::function<void(std::string_view)> report;
};

// The system's: kesp beside kesp-ui, the platform's result pipe, the elevated start owned by
// `owner_window` (an HWND, or null), standard error.
[[nodiscard]] RunPorts system_ports(void* owner_window = nullptr);

// One run: the program vetted again ("cannot start {}: {}" when it may not be started), the
// result pipe created before the start and its name appended to the arguments ("kesp-ui: cannot
// create the result pipe ({}); using the exit code" when it cannot be made), the start awaited,
// the report taken within 2 seconds of the end and only from the started process, the outcome
// formed by logic::admin_outcome. Blocking.
[[nodiscard]] AdminOutcome run_elevated(const std::string& program, std::vector<std::string> args,
                                        const RunPorts& ports);

// Runs run_elevated on a thread of its own ("kesp-ui-ipc") and hands the outcome to `done` on
// that thread; a run that ends abnormally gives Failed with its description. Returns at once.
void spawn_run(std::string program, std::vector<std::string> args, RunPorts ports,
               const std::function<void(AdminOutcome)>& done);

}  // namespace kesp::ui::admin

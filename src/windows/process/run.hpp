// Running another program: to its end with both outputs collected, or started and left to run.
// The error texts name the step that failed and the system's reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesp::windows::process {

struct RunOptions {
  // The working folder; the caller's own when none.
  std::optional<std::string> working_dir;
  // Past this the program (and what it started) is ended; none: as long as it runs.
  std::optional<std::chrono::milliseconds> limit;
  // The program's name in the error texts ("waiting for claude failed: ...").
  std::string name = "the program";
};

struct ProgramRun {
  std::string out;  // raw bytes of standard output
  std::string err;  // and of standard error
  // The exit code (here 128 + the signal's number for a program ended by a signal).
  std::uint32_t exit_code = 0;
  std::uint32_t pid = 0;  // the started process's id
  bool success = false;   // ended by itself with exit code 0
};

// Retained bytes per output stream; more is read and dropped, so the program never stalls.
inline constexpr std::size_t kMaxOutput = std::size_t{16} << 20;

// Runs `program` (a full path) with `args`: standard input from nothing, both outputs drained
// while it runs, no console window, the environment inherited. A ".cmd"/".bat" program runs
// through cmd.exe. The error is the whole message: "cannot run {}: {}", "waiting for {} failed:
// {}", "reading the output of {} failed: {}", or the time limit's text.
[[nodiscard]] std::expected<ProgramRun, std::string> run_program(
    const std::string& program, const std::vector<std::string>& args, const RunOptions& options);

// "{name} did not finish within 60 seconds" (or "within 300 ms").
[[nodiscard]] std::string timed_out_text(std::string_view name, std::chrono::milliseconds limit);

// Starts `program` with `args` and does not wait for it: no input, outputs to nothing, no
// console window; nothing of it is kept. A name without a folder is looked up on the PATH
// here. The error is the system's text of the failed start.
[[nodiscard]] std::expected<void, std::string> start_program(const std::string& program,
                                                             const std::vector<std::string>& args);

}  // namespace kesp::windows::process

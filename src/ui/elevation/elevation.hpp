// Starting a program with administrator rights and waiting for its end: through the Windows
// elevation prompt ("runas"); here the program is started directly (elevated means root).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/logic/admin_outcome.hpp"

namespace kesp::ui::elevation {

// One argument as the C runtime splits a command line back: unchanged when it is not empty and
// holds no blank, tab, line feed, vertical tab or double quote; else in double quotes, with the
// backslashes before a quote or the closing quote doubled and a quote escaped.
[[nodiscard]] std::string quote_arg(std::string_view arg);
[[nodiscard]] std::vector<std::string> quote_args(std::span<const std::string> args);
// The quoted arguments joined by single blanks: the parameters of the elevated start.
[[nodiscard]] std::string parameters(std::span<const std::string> args);

struct ElevatedRun {
  logic::StartResult result;
  // The started process's id, when it was started.
  std::optional<std::uint32_t> pid;
};

// Starts `program` elevated in `folder` (the program's own) with `args`, and waits for it
// without a time limit. `owner_window` (an HWND, or null) owns the prompt. Failures: "cannot
// start {}: {}", "{} started without a process handle", "waiting for the elevated program
// failed", "cannot read the exit code: {}". Blocking.
[[nodiscard]] ElevatedRun run_elevated_process(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::string& folder,
                                               void* owner_window = nullptr);

// The start result of run_elevated_process.
[[nodiscard]] logic::StartResult run_elevated(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::string& folder,
                                              void* owner_window = nullptr);

}  // namespace kesp::ui::elevation

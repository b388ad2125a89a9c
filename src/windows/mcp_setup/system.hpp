// The system calls behind the registration operations: running a program with its outputs
// collected, and the file steps of the configuration edit. Error codes are the platform's
// (GetLastError on Windows, errno elsewhere); the callers word them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "windows/process/run.hpp"

namespace kesp::windows::mcp_setup::sys {

using process::ProgramRun;

// Runs claude (a full path) with `args` as process::run_program does, in the folder
// `working_dir` when given; past `limit` the program (and what it started) is ended.
[[nodiscard]] std::expected<ProgramRun, std::string> run_program(
    const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::string>& working_dir, std::chrono::milliseconds limit);

// "claude did not finish within 60 seconds".
[[nodiscard]] std::string timed_out_text(std::chrono::milliseconds limit);

// The file's bytes; none when it does not exist.
[[nodiscard]] std::expected<std::optional<std::string>, std::int64_t> read_file(
    const std::filesystem::path& path);
// Creates or truncates the file, writes the text and flushes it to the disk (written through on
// Windows) before it returns.
[[nodiscard]] std::expected<void, std::int64_t> write_flushed(const std::filesystem::path& path,
                                                              std::string_view text);
// Renames `from` over `to`, replacing it.
[[nodiscard]] std::expected<void, std::int64_t> replace(const std::filesystem::path& from,
                                                        const std::filesystem::path& to);
void remove_quietly(const std::filesystem::path& path);

}  // namespace kesp::windows::mcp_setup::sys

// Windows command lines for a program and for a script run through cmd.exe. Portable, so the
// rules are tested everywhere; only the Windows glue uses them.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kesp::windows::process {

// Appends `arg` so that CommandLineToArgvW (and the C runtime) read it back as one argument.
void append_argument(std::string& line, std::string_view arg);

// The quoted program, then each argument; an error text for a program path holding a quote.
[[nodiscard]] std::expected<std::string, std::string> program_command_line(
    std::string_view program, const std::vector<std::string>& args);

// Whether the program is a script that only cmd.exe runs (".cmd" or ".bat", any case).
[[nodiscard]] bool is_script(std::string_view program);

// "cmd.exe /e:ON /v:OFF /d /c " and the quoted script with its arguments in one more pair of
// quotes (which cmd.exe takes off). cmd.exe reads variables and quotes before any argument rule,
// so a script path or argument holding '%', '"', CR, LF or NUL is refused (the error text).
[[nodiscard]] std::expected<std::string, std::string> script_command_line(
    std::string_view script, const std::vector<std::string>& args);

}  // namespace kesp::windows::process

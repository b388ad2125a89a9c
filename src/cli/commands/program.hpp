// `kesp program PATH`: a program file's details, read in this process without the service.
#pragma once

#include <string>
#include <string_view>

#include "cli/args/blocked_args.hpp"
#include "cli/commands/commands.hpp"
#include "windows/details/details.hpp"

namespace kesp::cli::commands::program {

inline constexpr std::string_view kEmptyPath = "cannot make an empty path absolute";
// Labels are padded on the right to this width.
inline constexpr std::size_t kLabelWidth = 18;

// What the system's full-path function gives for a path in Windows form (a drive, share or
// device path): slashes become backslashes and "." and ".." are resolved on the text, never
// above the root; a verbatim "\\?\" path is unchanged.
[[nodiscard]] std::string windows_full_path(std::string_view path);

// The absolute form of PATH as typed, resolved against the current folder `cwd` here ("." and
// ".." resolved on the text, links not followed); the failure's text otherwise.
[[nodiscard]] std::expected<std::string, std::string> absolute_path(std::string_view path,
                                                                    std::string_view cwd);
// The same against this process's current folder (GetFullPathNameW on Windows).
[[nodiscard]] std::expected<std::string, std::string> absolute_path(std::string_view path);

// The text lines: each label padded to kLabelWidth, then its value.
[[nodiscard]] std::string text_lines(const windows::details::ProgramDetails& d);

CliStatus program(const CliContext& ctx, const Program& args);
CliStatus run(const CliContext& ctx, const args::Matches& program);

}  // namespace kesp::cli::commands::program

// Where the command-line program kesp is: beside the running kesp-ui.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kesp::ui::cli {

// "kesp.exe" on Windows, "kesp" here.
[[nodiscard]] std::string_view program_file_name();

// The path of the running program; none when the system cannot tell.
[[nodiscard]] std::optional<std::string> own_program_path();

// The command-line program beside `own_path`, when that entry leads to a file (links followed);
// none when it is missing or not a file (a folder so named).
[[nodiscard]] std::optional<std::string> locate_beside(std::string_view own_path);

// locate_beside for the running program, found once per run and kept.
[[nodiscard]] const std::optional<std::string>& locate();

// The program an elevated run may start, looked up anew: `program` must be the command-line
// program beside the running one and a regular file itself, no link or other reparse point (so a
// link swapped in after the window looked cannot send the run elsewhere). The error says why not.
[[nodiscard]] std::expected<std::string, std::string> program_for_run(std::string_view program);

// ---- the platform's file probes (used by the functions above)

enum class EntryKind : unsigned char { Missing, File, Folder, Other };

// What the path leads to, links followed.
[[nodiscard]] EntryKind followed_kind(std::string_view path);
// Whether the entry itself is a regular file: no link, junction or other reparse point.
[[nodiscard]] bool is_plain_file(std::string_view path);

}  // namespace kesp::ui::cli

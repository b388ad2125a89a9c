// The line kesp-ui reads to learn how an elevated kesp run ended.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/error.hpp"
#include "core/api/result_pipe.hpp"

namespace kesp::cli {

using core::api::kResultPipePrefix;
using core::api::valid_result_pipe_name;

// What kesp says it is in its hello when it runs for kesp-ui (with a result pipe), so that the
// change log names the window whose task it carried out.
inline constexpr std::string_view kForWindowClientName = "kesp for kesp-ui";

// {"ok":true} or {"ok":false,"exit_code":N,"error":{"code":C,"message":M}} and a line feed.
[[nodiscard]] std::string result_line(const CliStatus& outcome);

// Writes the outcome to the pipe; only warnings on standard error, never a change of outcome.
void report_result_pipe(std::string_view name, const CliStatus& outcome);

// Opens the named pipe for writing and writes the line (a write failure is ignored); the error
// is the system's text of a failed open. Here the pipe is a Unix socket in the client folders.
[[nodiscard]] std::expected<void, std::string> write_result_pipe(std::string_view name,
                                                                 std::string_view line);

}  // namespace kesp::cli

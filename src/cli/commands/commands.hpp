// The frame every command of kesp runs in: the context, one service call per connection, the
// reason of writes, and the value conversions that turn typed text into params.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "cli/error.hpp"
#include "core/api/version.hpp"
#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "core/time/timestamp.hpp"
#include "ipc/client/client.hpp"

namespace kesp::cli {

// The global options every handler reads; fixed for the run.
struct CliContext {
  std::string pipe = std::string(core::api::kDefaultPipeName);
  std::optional<std::string> reason;
  bool json = false;
  // The name the service records for this caller: kesp-ui runs kesp elevated for its
  // administrator tasks, with a result pipe, and the change log then names the window too.
  std::string_view client_name = "kesp";

  // Without --json: a note on standard error when the reply's `monitor` says the network monitor
  // is off or not available (commands/shared.cpp).
  void monitor_note(const core::json::Value& reply) const;
};

namespace commands {

// Runs the one command of this process.
CliStatus run(const CliContext& ctx, TopCommand command, const args::Matches& matches);

// One call on a fresh connection: connect, hello as "cli" and the context's client name, the
// request, close.
CliResult<core::json::Value> call(const CliContext& ctx, std::string_view method,
                                  const core::json::Value& params);
// The same over a caller-supplied way of opening the pipe. With a limit, the hello and the
// request must each be answered within it (else a transport error "kesp service did not answer
// within {}").
CliResult<core::json::Value> call_with(
    const CliContext& ctx, std::string_view method, const core::json::Value& params,
    const ipc::PipeOpener& open, const ipc::Sleeper& sleep,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);
// `call` whose exchanges each end within `limit`.
CliResult<core::json::Value> call_within(const CliContext& ctx, std::string_view method,
                                         const core::json::Value& params,
                                         std::chrono::milliseconds limit);

// The params with "reason" appended when --reason was given (writes only).
[[nodiscard]] core::json::Value with_reason(core::json::Value params, const CliContext& ctx);

// A failed opening of the pipe becomes Unavailable "kesp service is not reachable on pipe
// '{}': {}" with the hint of how to start a service on it (none while it is only busy); an open
// connection passes through.
CliResult<ipc::Client> unreachable_error(std::expected<ipc::Client, ipc::ConnectError> opened);

// A service's refusal of a field of `method` in the command line's words, where an option set
// that field: a message that begins with the field's wire name begins with the option instead,
// and the details name it as "option" beside the "field" ("local_ports" is --local-ports,
// "minutes" of profile.set is --for).
[[nodiscard]] core::api::KespError in_option_words(std::string_view method, core::api::KespError e);

// A reply that does not read as the record the command needs: Local "unexpected response: {}".
[[nodiscard]] CliError unexpected_response(const core::json::Error& error);

// The reply of `status` as its text form shows it: its times in the time text of every table
// (2024-05-01 12:00:00), the rest unchanged.
[[nodiscard]] core::json::Value status_for_text(core::json::Value reply);

// The examples of the usage error of a duration that does not read.
inline constexpr std::string_view kDurationExamples = "90s, 5m, 1h, 2d";
// Profile switches for a time last at most a day, so their examples stay below it.
inline constexpr std::string_view kProfileDurationExamples = "90s, 5m, 1h, 24h";

// "90s", "5m", "1h", "2d" (optional leading '+', not zero) in seconds; a text that does not read
// is refused with "invalid duration '{}' (use e.g. {examples})".
CliResult<std::uint64_t> parse_duration(std::string_view text,
                                        std::string_view examples = kDurationExamples);

// The text of a time option such as "--since": an RFC 3339 time, a date YYYY-MM-DD meaning the
// start of that UTC day (its last nanosecond with `end_of_day`), or a period back from `now`
// (core::time::read_time_arg). Usage "invalid time '{}' for {option} (use {forms})" for any other
// text, and "{option} must be at most {N}d (got '{}')" for a period longer than the `kept_secs`
// (whole days) that the service keeps, which it would take as that without a word.
CliResult<core::time::Timestamp> parse_time_arg(std::string_view option, std::string_view text,
                                                bool end_of_day, core::time::Timestamp now,
                                                std::optional<std::int64_t> kept_secs);

}  // namespace commands
}  // namespace kesp::cli
